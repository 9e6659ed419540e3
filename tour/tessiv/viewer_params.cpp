/*
 * Builds the applet viewer's parameter text for a whole tour, or, under the Flash viewer with a
 * TourNorvik document, the matching calls on that document. WriteViewerPrms appends the tour-level
 * groups and leaves a "{preload=" group open. WriteVistaPrms makes each vista's published images
 * and passes them to WriteVistaGroups. That function decides the values once in DecideVista,
 * writes them as text (WriteVistaText) or as document calls (AddVistaElements), then adds preload
 * names and hot spots. SaveAppletPrmFile runs both writers in that order and joins tour text,
 * first files, other files and vista groups, so the last vista closes the preload group the first
 * writer opened.
 */
#include "tour/tessiv/viewer_params.h"

#include "core/logger.h"
#include "core/safe_save.h"
#include "platform/webviewer/script_form.h"
#include "platform/win/services/file_system.h"
#include "platform/win/window/wnd.h"
#include "tour/norvik/tour_norvik.h"
#include "tour/tessiv/file_utils.h"
#include "tour/tessiv/hotspot_params.h"
#include "tour/tessiv/param_text.h"
#include "tour/tessiv/text_style.h"
#include "tour/tessiv/tour_colors.h"
#include "tour/tessiv/tour_library.h"
#include "tour/tessiv/tour_project.h"
#include "tour/tessiv/vista.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

// Joined under the publish folder and data folder by SaveAppletPrmFile to give the saved file's
// path.
const char* const g_appletPrmFile = "QuorvaneTour_applet_prms";

namespace {

using tessiv::Format;
using tessiv::TrueFalse;

// Replaces the project's horizontal field of view, in degrees, for every kind 4 vista in
// DecideVista.
constexpr double kFlatPictureAngle = 2.4;  // kind 4: a picture shown nearly unzoomed

// The font values of a style; a style without a face gives "MS Serif" at
// `plainSize` in plain style.
struct FontValues {
    std::string name;
    // Bit flags tested against TextStyle::kBold and TextStyle::kItalic when written.
    int style = 0;
    // Divided by 20 when written, so the plain sizes 200 and 160 become 10 and 8.
    int size = 0;
    // Hex strings from ViewerColorHex, written as they are.
    std::string textColor;
    std::string bgColor;
    int transparency = 0;
};

// Without a face name, the style bits are dropped as well and plainSize replaces the style's size.
// The colours and opacity come from the style in both cases.
FontValues FontOf(const TextStyle& style, int plainSize)
{
    FontValues f;
    const bool hasFace = style.GetFaceName() != nullptr;
    f.name = hasFace ? style.GetFaceName() : "MS Serif";
    f.style = hasFace ? style.GetStyle() : 0;
    f.size = hasFace ? style.GetSize() : plainSize;
    f.textColor = ViewerColorHex(style.GetTextColor());
    f.bgColor = ViewerColorHex(style.GetBgColor());
    f.transparency = style.GetOpacity();
    return f;
}

// Appends seven groups keyed by `prefix`, e.g. prefix "vistaLabel" and size 200 give
// {vistaLabelFontSize=10}. Only the name passes through BraceText. The fontElements lambda in
// WriteViewerPrms adds the same seven keys to the document and must stay in step with this.
void WriteFontGroups(const FontValues& font, const char* prefix, std::string& text)
{
    text += Format("{%sFontName=%s}\n", prefix, BraceText(font.name).c_str());
    text += Format("{%sFontBold=%s}\n", prefix, TrueFalse(font.style & TextStyle::kBold));
    text += Format("{%sFontItalic=%s}\n", prefix, TrueFalse(font.style & TextStyle::kItalic));
    text += Format("{%sFontSize=%d}\n", prefix, font.size / 20);
    text += Format("{%sTextColor=%s}\n", prefix, font.textColor.c_str());
    text += Format("{%sBgColor=%s}\n", prefix, font.bgColor.c_str());
    text += Format("{%sBgTransparency=%d}\n", prefix, font.transparency);
}

// Appends the names of files [from, count) separated by ", ".
void AppendNames(const std::vector<std::string>& names, size_t from, std::string& list)
{
    // Appends nothing when `from` is at or past the end; the separator goes only between names, so
    // the list neither starts nor ends with ", ".
    for (size_t k = from; k < names.size(); ++k) {
        if (k > from) list += ", ";
        list += names[k];
    }
}

}  // namespace

// A name the publisher stored in dataNames is returned exactly as stored; only names not in that
// map get the blank replacement below.
std::string PublishedDataName(const PublishSettings& settings, const char* source)
{
    if (source) {
        const auto chosen = settings.dataNames.find(source);
        if (chosen != settings.dataNames.end()) return chosen->second;
    }
    // A null source skips the lookup and takes the file name part of the empty string.
    std::string name = FileNamePart(source ? source : "");
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
}

std::string PublishedDataPath(const PublishSettings& settings, const char* source)
{
    return settings.publishFolder + "/" + settings.dataFolder + "/" + PublishedDataName(settings, source);
}

bool IsFlashViewer(const PublishSettings& settings) { return settings.flashViewer; }

// Examples: "tour.html" gives "tour" and "a.b.html" gives "a"; ".html" (dot first) and "index" (no
// dot) both give "URL".
std::string TourBaseName(const std::string& pageName)
{
    const size_t dot = pageName.find('.');
    return dot != std::string::npos && dot >= 1 ? pageName.substr(0, dot) : std::string("URL");
}

// Keeps only the file name of the published path, dropping the publish folder, so the reference is
// relative to the page.
std::string PageFileReference(const PublishSettings& settings, const std::string& publishedPath)
{
    std::string name = FileNamePart(publishedPath.c_str());
    return "./" + settings.dataFolder + "/" + name;
}

bool IsUsablePanorama(const VistaImageSet& set)
{
    const int P = set.equatorWidth;
    return P >= 4 && set.column >= 0 && set.column < P && set.row >= 0 && set.row < P / 2;
}

// The column argument is not read: the picture is centred horizontally instead.
PanoramaGeometry ComputePanoramaGeometry(int w, int h, int P, int /*column: centred instead*/, int Y)
{
    PanoramaGeometry g;
    // Example: P = 1000 and w = 998 gives P - w = 2, so P becomes 998 and the picture counts as a
    // full turn. A w larger than P also lands here.
    if (P - w < 3) P = w;  // within two pixels of a full turn counts as full
    g.equatorWidth = P;
    // The 64-bit product keeps w * 360 from overflowing; e.g. w = 500 and P = 1000 give 180
    // degrees, and a full turn gives 360.
    g.panRange = static_cast<int>(static_cast<int64_t>(w) * 360 / P);
    // A full turn at least half as tall as wide covers the whole sphere: tilt runs from -90 to 90
    // and the view height is the picture's own.
    if (P == w && h >= w / 2) {
        g.tiltmin = -90.0;
        g.tiltmax = 90.0;
        g.pheight = h;
        return g;
    }
    // Centres the picture horizontally in the view, e.g. P = 1000 and w = 500 give 250.
    g.x0File = (P - w) / 2;
    const int q = P / 4;  // the equator row of a full-height map
    // Tilt is measured from the equator row q at 360/P degrees per pixel, with up positive;
    // tiltmax comes from the top row Y, tiltmin from the bottom row Y + h - 1.
    g.tiltmax = -((Y - q) + 0.5) * 360 / P;
    // Integer division makes tiltmin a whole number of degrees, truncated toward zero. Example: P
    // = 1000, Y = 100, h = 200 give tiltmax 53.82 and tiltmin -17.
    g.tiltmin = static_cast<double>(-static_cast<int64_t>((Y + h - 1) - q) * 360 / P);
    const double m = std::max(std::fabs(g.tiltmin), std::fabs(g.tiltmax));
    // Stretches the height so the view is symmetric about the equator out to the larger tilt m. In
    // the example above, 2 * 200 * 53.82 / 70.82 + 0.5 gives 304.
    g.pheight = static_cast<int>(2.0 * h * m / (g.tiltmax - g.tiltmin) + 0.5);
    // The picture's top in that symmetric view, never above 0; in the example, 100 - (250 - 152)
    // gives 2.
    g.y0File = std::max(0, Y - (q - g.pheight / 2));
    // Keeps the whole picture inside the view when rounding left pheight short of its offset plus
    // height.
    if (g.pheight < g.y0File + h) g.pheight = g.y0File + h;
    return g;
}

bool WriteViewerPrms(const TourProject& project, const PublishSettings& settings, std::string& text,
                     TourNorvik* document)
{
    const int W = settings.pageWidth, H = settings.pageHeight;
    // Example with the default 640 x 480: d = 146, barX = 195 (centring the 250-pixel bar) and
    // barY = 334 + 68 = 402. When d is 10 or less, e.g. H = 200, the bar sits at H - 12.
    const int d = (H - 187) / 2;
    const int barX = (W - 250) / 2;
    const int barY = d > 10 ? (H - d) + (d - 10) / 2 : H - 12;
    // The label groups are written only for a positive setting; the per-vista isShowVistaLabel0
    // tests for non-zero instead.
    const bool showLabel = project.GetVistaLabelInViewer() > 0;
    const FontValues label = FontOf(project.GetViewerLabelStyle(), 200);
    const FontValues legend = FontOf(TourLibrary().vistaLabelStyle, 160);
    // The project value times 1000, written as milliseconds.
    const int labelMs = project.GetViewerLabelValue() * 1000;

    // The document form needs both the Flash flag and a document. SaveAppletPrmFile passes null
    // and so always gets the text form.
    if (IsFlashViewer(settings) && document) {
        TourNorvik& doc = *document;
        const TourListIndex list = kTourListViewer;
        // Each later call puts the call before "&& ok", so every element is still added after a
        // refusal and only the result records it.
        bool ok = doc.AddListInt(list, "numVista", project.GetVistaCount());
        ok = doc.AddListInt(list, "file", 0) && ok;
        ok = doc.AddListText(list, "wait", "deng.classs") && ok;
        ok = doc.AddListInt(list, "waittime", 1000) && ok;
        ok = doc.AddListInt(list, "bar_x", barX) && ok;
        ok = doc.AddListInt(list, "bar_y", barY) && ok;
        ok = doc.AddListInt(list, "bar_width", 250) && ok;
        ok = doc.AddListInt(list, "bar_height", 10) && ok;
        ok = doc.AddListText(list, "barcolor", "900032") && ok;
        ok = doc.AddListText(list, "bgcolor", "ffffff") && ok;
        ok = doc.AddListText(list, "cursor", "CROSSHAIR") && ok;
        ok = doc.AddListInt(list, "quality", 1) && ok;
        ok = doc.AddListInt(list, "mapStep", 5) && ok;
        ok = doc.AddListInt(list, "vistaTransitionMs", 1300) && ok;
        auto fontElements = [&](const char* prefix, const FontValues& font) {
            const std::string p = prefix;
            ok = doc.AddListText(list, (p + "FontName").c_str(), font.name.c_str()) && ok;
            ok = doc.AddListText(list, (p + "FontBold").c_str(), TrueFalse(font.style & TextStyle::kBold)) && ok;
            ok = doc.AddListText(list, (p + "FontItalic").c_str(), TrueFalse(font.style & TextStyle::kItalic)) && ok;
            ok = doc.AddListInt(list, (p + "FontSize").c_str(), font.size / 20) && ok;
            ok = doc.AddListText(list, (p + "TextColor").c_str(), font.textColor.c_str()) && ok;
            ok = doc.AddListText(list, (p + "BgColor").c_str(), font.bgColor.c_str()) && ok;
            ok = doc.AddListInt(list, (p + "BgTransparency").c_str(), font.transparency) && ok;
        };
        if (showLabel) {
            fontElements("vistaLabel", label);
            ok = doc.AddListInt(list, "vistaLabelDurationMs", labelMs) && ok;
        }
        fontElements("vistaLegend", legend);
        // Only the document form sets hotspotIconTransparency; only the text form writes vistaZoom
        // and the edge pan hot spots.
        ok = doc.AddListInt(list, "hotspotIconTransparency", 40) && ok;
        return ok;
    }

    text += Format("{numVista=%d}\n", project.GetVistaCount());
    // The text form names the file as "QuorvaneTour:0" where the document form adds the integer 0.
    text += "{file=QuorvaneTour:0}\n{wait=deng.classs}\n{waittime=1000}\n";
    text += Format("{bar_x=%d}\n{bar_y=%d}\n", barX, barY);
    text += "{bar_width=250}\n{bar_height=10}\n{barcolor=900032}\n{bgcolor=ffffff}\n{cursor=CROSSHAIR}\n"
            "{quality=1}\n{mapStep=5}\n{vistaZoom=2}\n{vistaTransitionMs=1300}\n";
    if (showLabel) {
        WriteFontGroups(label, "vistaLabel", text);
        text += Format("{vistaLabelDurationMs=%d}\n", labelMs);
    }
    WriteFontGroups(legend, "vistaLegend", text);
    // Four hot spots, each an 18-pixel strip along one edge (from coordinate 2 to 19 on the left
    // and top). With W = 640 the right strip spans x 620 to 637. The "%%" writes a literal percent
    // sign.
    if (settings.edgePan == 1) {
        text += Format("{ghotspot0= x2 y0 a19 b%d u'QuorvaneTour:PanPc(-30,30)' s'E_RESIZE' n'Pan left 40%%'}\n",
                       H - 1);
        text += Format("{ghotspot1= x%d y0 a%d b%d u'QuorvaneTour:PanPc(30,30)' s'W_RESIZE' n'Pan right 40%%'}\n",
                       W - 20, W - 3, H - 1);
        text += Format("{ghotspot2= x0 y2 a%d b19 u'QuorvaneTour:TiltPc(20,30)' s'S_RESIZE' n'Pan down 40%%'}\n",
                       W - 1);
        text += Format("{ghotspot3= x0 y%d a%d b%d u'QuorvaneTour:TiltPc(-20,30)' s'N_RESIZE' n'Pan up 40%%'}\n",
                       H - 20, W - 1, H - 3);
    }
    // Left open on purpose: the preload names follow this text directly, and the last vista's text
    // form closes the group.
    text += "{preload=";
    return true;
}

namespace {

// The values of one vista's groups, decided once for both forms.
struct VistaValues {
    bool flat = false;
    // 1 and 4 are the flat kinds; DecideVista turns an unusable panorama into kind 1.
    int kind = 0;
    int w = 0, h = 0;
    std::vector<std::string> files;  // as the page refers to them
    // Parallel to files. Index 0 is the main picture; each later index becomes a region of
    // interest numbered from 0.
    std::vector<TileRect> rects;
    // Flat vistas.
    double hfov = 0.0;
    // Half the vertical angle, in degrees, that matches hfov at the picture's aspect ratio.
    double tiltLimit = 0.0;
    int animateMs = 0;
    // Panoramas.
    PanoramaGeometry geometry;
    int pan = 0, tilt = 0;
    // fov values are in degrees; autoSpin is in radians per second.
    double fov = 0.0, fovmax = 0.0, fovmin = 0.0, autoSpin = 0.0;
};

VistaValues DecideVista(const TourProject& project, const PublishSettings& settings, const Vista& vista, int index,
                        const VistaImageSet& set)
{
    VistaValues v;
    v.kind = set.kind;
    v.w = set.width;
    v.h = set.height;
    for (int k = 0; k < set.GetFileCount(); ++k) {
        v.files.push_back(PageFileReference(settings, set.files.GetName(k)));
        v.rects.push_back(set.files.GetRect(k));
    }
    float fovH = 0.0f, fovV = 0.0f;
    // Only the horizontal value is used here; WriteVistaPrms reads the same pair again to size the
    // images.
    project.GetViewerFov(&vista, fovH, fovV);
    v.flat = set.kind == 1 || set.kind == 4;
    // A panorama whose map fails IsUsablePanorama is logged and then written as a plain flat
    // picture of kind 1.
    if (!v.flat && !IsUsablePanorama(set)) {
        Logger::log("ERROR WriteVistaPrms: vista %d has an unusable map (equator width %d, column %d, row %d); "
                    "written as a flat picture",
                    1, index, set.equatorWidth, set.column, set.row);
        v.flat = true;
        v.kind = 1;
    }
    if (v.flat) {
        v.hfov = v.kind == 4 ? kFlatPictureAngle : static_cast<double>(fovH);
        // Example: hfov 60, w = 800, h = 600 give atan(tan 30 degrees * 0.75), about 23.4 degrees.
        // The constants convert degrees to radians and back; a zero width yields 0 instead of
        // dividing.
        v.tiltLimit = v.w > 0 ? std::atan(std::tan(v.hfov * 0.0174533 / 2) * v.h / v.w) * 57.29578 : 0.0;
        // The movie time is asked for with 1 for kind 4 and 0 otherwise, and multiplied by 1000.
        v.animateMs = project.GetPhotoSlideMovieTime(v.kind == 4 ? 1 : 0) * 1000;
        return v;
    }
    v.geometry = ComputePanoramaGeometry(v.w, v.h, set.equatorWidth, set.column, set.row);
    const PanoramaGeometry& g = v.geometry;
    const int P = g.equatorWidth;
    // Maps an initial view value a to (a + 1) / 2 of the picture, so -1, 0 and 1 give pixel 0, w/2
    // and w.
    const int px = static_cast<int>(std::trunc((vista.GetInitialViewH() + 1.0) * 0.5 * v.w));
    const int py = static_cast<int>(std::trunc((vista.GetInitialViewV() + 1.0) * 0.5 * v.h));
    // Pan in degrees from the map centre P/2; tilt from the equator row P/4, sign flipped so up is
    // positive. Example: P = 1000, column 250, px 250 gives pan 0.
    v.pan = static_cast<int>(static_cast<int64_t>((px + set.column) - P / 2) * 360 / P);
    v.tilt = -static_cast<int>(static_cast<int64_t>((py + set.row) - P / 4) * 360 / P);
    // Truncated to one decimal, e.g. 65.37 becomes 65.3.
    v.fov = std::trunc(static_cast<double>(fovH) * 10) * 0.1;
    // A vertical panorama's fov may not exceed the tilt span it covers.
    if (vista.IsVerticalPano() && g.tiltmax - g.tiltmin < v.fov) v.fov = g.tiltmax - g.tiltmin;
    const int rounded = static_cast<int>(std::trunc(static_cast<double>(fovH) + 0.5));
    // Capped at 120 degrees, or less when the picture spans a smaller pan range.
    v.fovmax = g.panRange < 120 ? g.panRange : 120.0;
    // Below 10, the rounded fov is halved by integer division (7 gives 3); otherwise the minimum
    // is 10.
    v.fovmin = rounded < 10 ? rounded / 2 : 10.0;
    // spinSpeed in degrees per second, converted to radians per second.
    v.autoSpin = settings.spinSpeed * 3.14159 / 180.0;
    return v;
}

// A flat vista puts its first name plus "," in firstFiles; a panorama puts up to two names, each
// followed by ", ". The remaining names go to otherFiles. `flash` here is the Flash flag alone, so
// a Flash publish without a document does not close the group.
void AddPreloadNames(const VistaValues& v, bool flash, bool last, std::string& firstFiles, std::string& otherFiles)
{
    std::vector<std::string> names;
    for (const std::string& file : v.files) names.push_back(ViewerFileName(file, flash));
    const size_t n = names.size();
    if (v.flat) {
        if (n > 0) firstFiles += names[0] + ",";
        AppendNames(names, 1, otherFiles);
    } else {
        for (size_t k = 0; k < std::min<size_t>(n, 2); ++k) firstFiles += names[k] + ", ";
        AppendNames(names, 2, otherFiles);
    }
    // The last vista closes the preload group in the text form. Earlier ones add "," unless they
    // are flat with a single file.
    if (last) {
        if (!flash) otherFiles += "}\n";
    } else if (!v.flat || n > 1) {
        otherFiles += ",";
    }
}

// A flat vista first writes an applet group numbered by appletCounter, then a pano group whose
// inits start that applet, so the counter advances once per flat vista. Both forms leave the pano
// group open for the hot spots that WriteVistaGroups appends and then closes.
void WriteVistaText(const TourProject& project, const Vista& vista, int index, const VistaValues& v,
                    int& appletCounter, std::string& groups)
{
    std::vector<std::string> files;
    for (const std::string& file : v.files) files.push_back(BraceText(file));
    const std::string file0 = files.empty() ? std::string() : files[0];
    auto roiGroups = [&] {
        // The region of interest numbered k - 1 uses file k and its rectangle, so roi0 is the
        // second file.
        for (size_t k = 1; k < files.size(); ++k)
            groups += Format("{roi%d=i'%s' x%d y%d}\n", static_cast<int>(k - 1), files[k].c_str(), v.rects[k].x,
                             v.rects[k].y);
    };
    if (v.flat) {
        const double hfov = v.hfov;
        groups += Format("{applet%d=\"\n{code=PhotoEx.class}\n", appletCounter);
        groups += Format("{vwidth=%d}\n{vheight=%d}\n", v.w, v.h);
        groups += Format("{file=%s}\n", file0.c_str());
        roiGroups();
        groups += "{pan=0}\n{tilt=0}\n{rot=0}\n";
        groups += Format("{fov=%.1f}\n\"}\n", hfov);
        groups += Format("{pano%d=\"\n", index);
        groups += Format("{inits=QuorvaneTour:startApplet(%d)}\n", appletCounter++);
        groups += Format("{vistaType=%d}\n", v.kind == 4 ? 2 : 1);
        // Flat vistas use a fixed 1000 x 500 view. Example: hfov 60 gives pan -30..30, initial pan
        // 6 and tilt 4, fov 20, fovmax 60 and fovmin 20.
        groups += "{pwidth=1000}\n{pheight=500}\n";
        groups += Format("{panmin=%.1f}\n{panmax=%.1f}\n", -hfov / 2, hfov / 2);
        groups += Format("{tiltmin=%.1f}\n{tiltmax=%.1f}\n", -v.tiltLimit, v.tiltLimit);
        groups += Format("{pan=%.1f}\n{tilt=%.1f}\n", hfov / 10, hfov / 15);
        groups += Format("{fov=%.1f}\n", hfov / 3);
        groups += Format("{fovmax=%.1f}\n{fovmin=%.1f}\n", hfov, hfov / 3);
        groups += Format("{animateTimeMs=%d}\n", v.animateMs);
    } else {
        const PanoramaGeometry& g = v.geometry;
        groups += Format("{pano%d=\"\n", index);
        groups += Format("{file=%s}\n", file0.c_str());
        groups += Format("{x0File=%d}\n{y0File=%d}\n", g.x0File, g.y0File);
        groups += Format("{wdFile=%d}\n{htFile=%d}\n", v.w, v.h);
        groups += Format("{pwidth=%d}\n{pheight=%d}\n", g.equatorWidth, g.pheight);
        roiGroups();
        groups += Format("{panmin=%d}\n{panmax=%d}\n", -g.panRange / 2, g.panRange / 2);
        groups += Format("{tiltmin=%.2f}\n{tiltmax=%.2f}\n", g.tiltmin, g.tiltmax);
        groups += Format("{pan=%d}\n{tilt=%d}\n", v.pan, v.tilt);
        groups += Format("{fov=%.1f}\n", v.fov);
        groups += Format("{fovmax=%.1f}\n{fovmin=%.1f}\n", v.fovmax, v.fovmin);
        groups += Format("{auto=%f}\n", v.autoSpin);
        if (vista.IsVerticalPano())
            groups += Format("{isVPano=true}\n{panVPanoTop=%d}\n", vista.IsVerticalFlipped() ? -180 : 180);
    }
    const char* label = vista.GetLabelText();
    // An empty or null label is written as a single blank and hidden, whatever the project's label
    // setting.
    if (!label || !*label) {
        groups += "{vistaLabel= }\n{isShowVistaLabel0=false}\n";
    } else {
        groups += Format("{vistaLabel=%s}\n", BraceText(label).c_str());
        groups += Format("{isShowVistaLabel0=%s}\n", TrueFalse(project.GetVistaLabelInViewer() != 0));
    }
    // The legend group is written only for a non-empty legend text.
    if (const char* legend = vista.GetLabelStyleText(); legend && *legend)
        groups += Format("{vistaLegend=%s}\n", BraceText(legend).c_str());
}

// Document form of WriteVistaText: the same decided values become AddPano, AddRoi and typed
// element calls on vista i. A kind 4 picture gets a fixed offset and zoom instead of hfov, pan,
// tilt and fov.
bool AddVistaElements(const TourProject& project, const Vista& vista, int i, const VistaValues& v, TourNorvik& doc)
{
    const bool flatView = !vista.IsFlatView();
    const char* file0 = v.files.empty() ? "" : v.files[0].c_str();
    bool ok = true;
    auto rois = [&] {
        for (size_t k = 1; k < v.files.size(); ++k)
            ok = doc.AddRoi(i, static_cast<int>(k - 1), v.files[k].c_str(), v.rects[k].x, v.rects[k].y) && ok;
    };
    // Narrows the decided doubles to the float that AddPanoFloat takes.
    auto f = [](double value) { return static_cast<float>(value); };
    if (v.flat) {
        ok = doc.AddPano(i, v.kind == 4 ? 2 : 1, flatView) && ok;
        ok = doc.AddPanoInt(i, "vwidth", v.w) && ok;
        ok = doc.AddPanoInt(i, "vheight", v.h) && ok;
        ok = doc.AddPanoText(i, "file", file0) && ok;
        rois();
        if (v.kind == 4) {
            ok = doc.AddPanoFloat(i, "offsetX", 0.1f) && ok;
            ok = doc.AddPanoFloat(i, "offsetY", f(1.0 / 15)) && ok;
            ok = doc.AddPanoFloat(i, "zoom", 0.8f) && ok;
        } else {
            ok = doc.AddPanoFloat(i, "hfov", f(v.hfov)) && ok;
            ok = doc.AddPanoFloat(i, "pan", f(v.hfov / 10)) && ok;
            ok = doc.AddPanoFloat(i, "tilt", f(v.hfov / 15)) && ok;
            ok = doc.AddPanoFloat(i, "fov", f(v.hfov / 3)) && ok;
        }
        ok = doc.AddPanoInt(i, "animateTimeMs", v.animateMs) && ok;
    } else {
        const PanoramaGeometry& g = v.geometry;
        ok = doc.AddPano(i, 0, flatView) && ok;
        ok = doc.AddPanoText(i, "file", file0) && ok;
        ok = doc.AddPanoInt(i, "x0File", g.x0File) && ok;
        ok = doc.AddPanoInt(i, "y0File", g.y0File) && ok;
        ok = doc.AddPanoInt(i, "wdFile", v.w) && ok;
        ok = doc.AddPanoInt(i, "htFile", v.h) && ok;
        ok = doc.AddPanoInt(i, "pwidth", g.equatorWidth) && ok;
        ok = doc.AddPanoInt(i, "pheight", g.pheight) && ok;
        rois();
        ok = doc.AddPanoInt(i, "panmin", -g.panRange / 2) && ok;
        ok = doc.AddPanoInt(i, "panmax", g.panRange / 2) && ok;
        ok = doc.AddPanoFloat(i, "tiltmin", f(g.tiltmin)) && ok;
        ok = doc.AddPanoFloat(i, "tiltmax", f(g.tiltmax)) && ok;
        ok = doc.AddPanoInt(i, "pan", v.pan) && ok;
        ok = doc.AddPanoInt(i, "tilt", v.tilt) && ok;
        ok = doc.AddPanoFloat(i, "fov", f(v.fov)) && ok;
        ok = doc.AddPanoFloat(i, "fovmax", f(v.fovmax)) && ok;
        ok = doc.AddPanoFloat(i, "fovmin", f(v.fovmin)) && ok;
        ok = doc.AddPanoFloat(i, "auto", f(v.autoSpin)) && ok;
        if (vista.IsVerticalPano()) {
            ok = doc.AddPanoText(i, "isVPano", "true") && ok;
            ok = doc.AddPanoInt(i, "panVPanoTop", vista.IsVerticalFlipped() ? -180 : 180) && ok;
        }
    }
    const char* label = vista.GetLabelText();
    const bool hasLabel = label && *label;
    // Unlike the text form, an empty label is added as "" and its flag as false.
    ok = doc.AddPanoText(i, "vistaLabel", hasLabel ? label : "") && ok;
    ok = doc.AddPanoText(i, "isShowVistaLabel0", TrueFalse(hasLabel && project.GetVistaLabelInViewer() != 0)) && ok;
    if (const char* legend = vista.GetLabelStyleText(); legend && *legend)
        ok = doc.AddPanoText(i, "vistaLegend", legend) && ok;
    return ok;
}

}  // namespace

// The text or document form is chosen once by the flag plus document; preload names and the
// hot-spot frame use the flag alone. Hot spots are written into the still open pano group, which
// the text form then closes. The text form returns true, since only document calls can fail.
bool WriteVistaGroups(const TourProject& project, const PublishSettings& settings, const Vista& vista, int index,
                      const VistaImageSet& set, bool last, int& appletCounter, std::string& groups,
                      std::string& firstFiles, std::string& otherFiles, std::string& hotSpotImages,
                      TourNorvik* document)
{
    const bool flash = IsFlashViewer(settings) && document;
    const VistaValues values = DecideVista(project, settings, vista, index, set);
    bool ok = true;
    if (flash) {
        ok = AddVistaElements(project, vista, index, values, *document);
    } else {
        WriteVistaText(project, vista, index, values, appletCounter, groups);
    }
    AddPreloadNames(values, IsFlashViewer(settings), last, firstFiles, otherFiles);

    HotSpotFrame frame;
    frame.vistaIndex = index;
    frame.imageWidth = values.w;
    frame.imageHeight = values.h;
    frame.publishFolder = settings.publishFolder.c_str();
    frame.dataFolder = settings.dataFolder;
    frame.tourBaseName = TourBaseName(settings.pageName);
    frame.flash = IsFlashViewer(settings);
    HotSpotDrops drops;
    if (flash) {
        ok = AddHotSpotEntries(project, vista, frame, *document, hotSpotImages, drops) && ok;
    } else {
        WriteHotSpotEntries(project, vista, frame, groups, hotSpotImages, drops);
        groups += "\"}\n";
    }
    // Shown once per vista, after its groups and hot spots.
    ShowDroppedActionWarning(drops);
    return ok;
}

bool WriteVistaPrms(const TourProject& project, const PublishSettings& settings, std::string& groups,
                    std::string& firstFiles, std::string& otherFiles, TourNorvik* document)
{
    // The limits the published images were made with (PublishMedia): the
    // publish's field of view, not the one the project was saved with.
    const TourImageSizes sizes =
        TourImageSizes::Compute(settings.fieldOfView, IsFlashViewer(settings), settings.pageWidth);
    std::string hotSpotImages;
    int appletCounter = 0;
    bool ok = true;
    const int count = project.GetVistaCount();
    // The loop index is also the vista's pano number, so a skipped vista leaves a gap in the
    // numbering.
    for (int i = 0; i < count; ++i) {
        const Vista* vista = project.GetVista(i);
        const std::string published = PublishedDataPath(settings, vista->GetFileName());
        const bool picture = vista->IsPhotograph();
        VistaImageSet set;
        float fovH = 0.0f, fovV = 0.0f;
        project.GetViewerFov(vista, fovH, fovV);
        // Pictures and panoramas get different width limits. A failure or an empty set skips the
        // vista, marks the result false and leaves appletCounter unchanged.
        if (!MakeVistaImages(vista->GetFileName(), published.c_str(), fovH, fovV,
                             picture ? sizes.pictureWidthLimit : sizes.panoramaWidthLimit, sizes.pixelBudget,
                             settings.quality, vista, settings.spinSpeed >= 0, &set) ||
            set.GetFileCount() == 0) {
            Logger::log("ERROR WriteVistaPrms: no published images for vista %d (%s)", 1, i,
                        vista->GetFileName() ? vista->GetFileName() : "(null)");
            ok = false;
            continue;
        }
        // `last` is true only for the final vista in tour order, which closes the preload group.
        ok = WriteVistaGroups(project, settings, *vista, i, set, i == count - 1, appletCounter, groups, firstFiles,
                              otherFiles, hotSpotImages, document) &&
             ok;
    }
    // Hot-spot image names are collected across all vistas and end the first-files list.
    firstFiles += hotSpotImages;
    return ok;
}

bool WriteParamFile(const std::string& path, const std::string& text)
{
    // The resolved path is used both for the saved file and for its script form.
    const std::string file = win::ResolvePath(path);
    SafeSave save(file);
    // The chain stops at the first failure, so the script form is written only after the file
    // itself was committed.
    return save.Begin() && save.Write(text.data(), text.size()) && save.Commit() && webviewer::WriteScriptForm(file);
}

bool SaveAppletPrmFile(const TourProject& project, const PublishSettings& settings)
{
    std::string text, groups, firstFiles, otherFiles;
    // Both writers get a null document, so the text form is always used; their results are not
    // checked here, and only the write failure is reported.
    WriteViewerPrms(project, settings, text, nullptr);
    WriteVistaPrms(project, settings, groups, firstFiles, otherFiles, nullptr);
    // The tour text ends with "{preload=", so firstFiles and otherFiles must follow it directly
    // and the vista groups come last.
    const std::string content = text + firstFiles + otherFiles + groups;
    const std::string path = settings.publishFolder + "/" + settings.dataFolder + "/" + g_appletPrmFile;
    const bool written = WriteParamFile(path, content);
    if (!written) {
        Logger::log("ERROR SaveAppletPrmFile: cannot write %s", 1, path.c_str());
        AfxMessageBox("Cannot save tour prm file!\nPlease close if opened & try again\n", MB_OK);
    }
    return written;
}
