/*
 * Builds a panorama web page from an HTML template in the program's WebLinks folder and either
 * writes it under the chosen name (OK) or writes a preview into the program's private temporary
 * folder and opens it (Preview). MakeWebPage sets m_pageFolder first; WriteAppletBlock then calls
 * CopyAppletFiles and PlaceBeside, which copy the viewer files and the panorama beside that page
 * and fill m_panoramaName. Every file a call creates is recorded in m_made, and pages are flagged
 * through ForgetWritten, so Cancel removes only the copies this dialog made. m_pageFiles lists the
 * files beside a preview page, which PreviewFiles hands to the local folder server.
 */
#include "app/publish/web_page_dlg.h"

#include "core/logger.h"
#include "core/private_temp_folder.h"
#include "core/regular_file.h"
#include "core/safe_save.h"
#include "platform/httpserver/folder_server.h"
#include "platform/utilkit/log_base.h"
#include "platform/webviewer/script_form.h"
#include "platform/win/controls/controls.h"
#include "platform/win/dialogs/data_exchange.h"
#include "platform/win/dialogs/file_dialog.h"
#include "platform/win/services/file_system.h"
#include "platform/win/window/resources.h"
#include "platform/win/services/shell.h"
#include "worldmap/image_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// Applet files, taken from the program folder itself (not WebLinks), copied beside the page and
// listed among the files a preview serves.
constexpr const char* kSupportFiles[] = {"wait.gif", "ptviewer.jar", "ptviewer.class"};
// The page script and the browser runtime it shows the panorama with, beside
// the templates in "WebLinks"; they go beside the page as the applet's files do.
constexpr const char* kRuntimeFiles[] = {"QuorvanePanoPage.js", "QuorvaneViewer.js", "pannellum.js", "pannellum.css",
                                         "pannellum_COPYING.txt"};

// Longest template line read in one piece; the buffer below holds it plus the terminator, and
// fgets returns a longer line in several pieces.
constexpr int kLineLength = 355;

// Compares only the last three characters, lowered, so "clip.MOV" counts; a path shorter than
// three characters is never a movie.
bool EndsWithMov(const std::string& path)
{
    if (path.size() < 3) return false;
    std::string tail = path.substr(path.size() - 3);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == "mov";
}

// The folder part of a path, up to and including its last separator.
std::string FolderOf(const std::string& path)
{
    // Either separator counts; with none the result is empty, i.e. the current folder.
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The text after the last separator, or the whole path when there is none.
std::string NameOf(const std::string& path)
{
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ProgramFolder() { return LogBase::GetAppDir0(); }

// A file name as a relative address: every byte but letters, digits and
// "-._~" percent-encoded (a blank, "#" or "%" in a name would cut or bend
// the address).
std::string AddressOfName(const std::string& name)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High nibble then low nibble: a blank (0x20) becomes "%20".
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// True only when both sizes are read, they match, and every byte matches; any error gives false.
bool SameBytes(const std::filesystem::path& a, const std::filesystem::path& b)
{
    std::error_code ec1, ec2;
    // Sizes are compared first, so files of different length are never read.
    if (std::filesystem::file_size(a, ec1) != std::filesystem::file_size(b, ec2) || ec1 || ec2) return false;
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    return x && y && std::equal(std::istreambuf_iterator<char>(x), std::istreambuf_iterator<char>(),
                                std::istreambuf_iterator<char>(y));
}

// The folder the previews are written to: the program's own inside the
// shared temporary folder (core/private_temp_folder.h), where nobody else
// can plant a link or a file under a preview page's fixed name and nothing
// lands beside the user's panorama; with a separator at the end, empty
// when it cannot be made.
std::string PreviewFolder()
{
    const std::string own = PrivateTempFolder();
    // The separator lets callers append a file name directly.
    return own.empty() ? std::string() : own + "/";
}

}  // namespace

// Adds the dialog's template to the application's resources; the constructor needs it under
// kTemplateId.
void CWebPageDlg::RegisterTemplate()
{
    using win::ControlKind;
    using win::ControlTemplate;
    // Registered once; later calls keep the first template.
    if (win::Resources::App().FindDialog(kTemplateId)) return;
    win::DialogTemplate dialog;
    dialog.id = kTemplateId;
    dialog.caption = "Create Panoramic Web Page";
    dialog.size = SIZE{480, 320};
    // WS_GROUP starts each radio group, and the next WS_GROUP control (the Width label, the
    // Preview button) ends it; DDX_Radio reads the buttons of a group in this order.
    dialog.controls = {
        ControlTemplate(0xFFFF, ControlKind::Static, RECT{10, 12, 110, 28}, "Panorama File:"),
        ControlTemplate(kPanoramaEdit, ControlKind::Edit, RECT{110, 10, 420, 30}, "", WS_GROUP),
        ControlTemplate(kBrowsePanorama, ControlKind::PushButton, RECT{426, 10, 466, 30}, "..."),
        ControlTemplate(0xFFFF, ControlKind::Static, RECT{10, 42, 110, 58}, "Title:"),
        ControlTemplate(kTitleEdit, ControlKind::Edit, RECT{110, 40, 466, 60}),
        ControlTemplate(0xFFFF, ControlKind::GroupBox, RECT{10, 68, 230, 116}, "Viewer"),
        ControlTemplate(kAppletRadio, ControlKind::RadioButton, RECT{20, 86, 110, 106}, "Applet", WS_GROUP),
        ControlTemplate(kActiveXRadio, ControlKind::RadioButton, RECT{120, 86, 220, 106}, "ActiveX"),
        ControlTemplate(0xFFFF, ControlKind::GroupBox, RECT{240, 68, 466, 116}, "View mode"),
        ControlTemplate(kWorldMapRadio, ControlKind::RadioButton, RECT{250, 86, 350, 106}, "World-map", WS_GROUP),
        ControlTemplate(kPerspectiveRadio, ControlKind::RadioButton, RECT{356, 86, 460, 106}, "Perspective"),
        ControlTemplate(0xFFFF, ControlKind::Static, RECT{10, 128, 60, 144}, "Width:", WS_GROUP),
        ControlTemplate(kWidthEdit, ControlKind::Edit, RECT{60, 126, 120, 146}),
        ControlTemplate(0xFFFF, ControlKind::Static, RECT{140, 128, 190, 144}, "Height:"),
        ControlTemplate(kHeightEdit, ControlKind::Edit, RECT{190, 126, 250, 146}),
        ControlTemplate(0xFFFF, ControlKind::Static, RECT{10, 158, 250, 174}, "Horizontal Field of View (degree)"),
        ControlTemplate(kFovEdit, ControlKind::Edit, RECT{260, 156, 320, 176}),
        ControlTemplate(kAutoSpinCheck, ControlKind::CheckBox, RECT{10, 188, 110, 206}, "Auto spin"),
        ControlTemplate(0xFFFF, ControlKind::Static, RECT{130, 188, 180, 204}, "Speed"),
        ControlTemplate(kSpeedEdit, ControlKind::Edit, RECT{190, 186, 250, 206}),
        ControlTemplate(0xFFFF, ControlKind::Static, RECT{10, 220, 300, 236}, "Save web page (HTML) file as:"),
        ControlTemplate(kHtmlEdit, ControlKind::Edit, RECT{10, 240, 420, 260}),
        ControlTemplate(kBrowseHtml, ControlKind::PushButton, RECT{426, 240, 466, 260}, "..."),
        ControlTemplate(kPreviewButton, ControlKind::PushButton, RECT{10, 282, 100, 308}, "Preview", WS_GROUP),
        ControlTemplate(IDOK, ControlKind::DefPushButton, RECT{280, 282, 370, 308}, "OK"),
        ControlTemplate(IDCANCEL, ControlKind::PushButton, RECT{376, 282, 466, 308}, "Cancel"),
    };
    win::Resources::App().AddDialog(std::move(dialog));
}

CWebPageDlg::CWebPageDlg(const char* panoramaFile, CWnd* parent) : CDialog(kTemplateId, parent)
{
    // A null name is taken as empty.
    m_panoramaFile = panoramaFile ? panoramaFile : "";
    if (!m_panoramaFile.empty()) {
        size_t dot = m_panoramaFile.rfind('.');
        // Default page name: the panorama path with its extension replaced, "C:/p/pano.jpg"
        // becomes "C:/p/pano.htm"; a name without a dot leaves the page name as it was.
        if (dot != std::string::npos) m_htmlName = m_panoramaFile.substr(0, dot + 1) + "htm";
    }
    m_panoramaMode = !EndsWithMov(m_panoramaFile);
}

CWebPageDlg::~CWebPageDlg() = default;

// Fixes the mode so the panorama browse dialog offers .mov files when the mode is false;
// CheckQuickTime still recomputes the mode from a non-empty file name.
void CWebPageDlg::SetQuickTimeMode(bool panoramaMode)
{
    m_panoramaMode = panoramaMode;
    m_modeFixed = true;
}

// Escapes the five characters that would end element text or a quoted attribute, so the title and
// file names can go into either.
std::string CWebPageDlg::HtmlEscape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string CWebPageDlg::PanoramaFolder() const { return FolderOf(m_panoramaFile); }

// Derives applet bounds from a panorama whose equator width spans 360 degrees; pixel offsets
// become degrees as offset * 360 / equatorWidth, in 64-bit to avoid overflow.
CWebPageDlg::GeometryResult CWebPageDlg::ComputeAppletGeometry(int width, int height, int equatorWidth, int row,
                                                               AppletGeometry& out)
{
    if (equatorWidth <= 0 || width <= 0 || height <= 0) return kNotKestova;
    AppletGeometry g;
    // Horizontal degrees covered: width 4000 of equator 8000 gives 180; under 100 the applet is
    // refused.
    g.range = static_cast<int>(static_cast<int64_t>(width) * 360 / equatorWidth);
    if (g.range < 100) return kTooSmall;
    // Pixels of a quarter turn (90 degrees); row - e is the row's offset in that scale.
    const int e = equatorWidth / 4;
    g.x = (equatorWidth - width) / 2;
    g.tiltTop = static_cast<int>(static_cast<int64_t>(row - e) * 360 / equatorWidth);
    g.tiltBottom = static_cast<int>(static_cast<int64_t>(row + height - 1 - e) * 360 / equatorWidth);
    // A strip near enough to symmetric is shown centred: equator 8000, row 1000, height 2000 gives
    // tilts -45 and 44, sum -1, so the tilts become -45 and 45 and pheight 2000.
    if (g.tiltTop >= -69 && g.tiltBottom < 70 && std::abs(g.tiltTop + g.tiltBottom) < 40) {
        g.pheight = height;
        g.y = 0;
        g.tiltTop = static_cast<int>(static_cast<int64_t>(height / 2 - e) * 360 / equatorWidth);
        g.tiltBottom = -g.tiltTop;
    } else {
        // Equal tilts leave no span to scale the height by.
        if (g.tiltBottom == g.tiltTop) return kNotKestova;
        // Otherwise the height is stretched to the larger tilt on both sides: equator 8000, row
        // 500, height 1000 gives tilts -67 and -22, so pheight = 1000*2*67/45 = 2977 and y =
        // max(0, 500-512) = 0.
        int m = std::max(std::abs(g.tiltTop), std::abs(g.tiltBottom));
        g.pheight = static_cast<int>(static_cast<int64_t>(height) * 2 * m / (g.tiltBottom - g.tiltTop));
        g.y = std::max(0, row - (e - g.pheight / 2));
    }
    out = g;
    return kGeometryOk;
}

// Writes the applet element; returns false, after a message box, when the panorama cannot be shown
// so the caller makes no page.
bool CWebPageDlg::WriteAppletBlock(FILE* file)
{
    int width = 0, height = 0, equatorWidth = 0, column = 0, row = 0, mapType = 0;
    // An injected m_mapInfo replaces GetWMapInfo; only kind 2 goes on to the geometry, every other
    // kind is refused.
    int kind = m_mapInfo ? m_mapInfo(m_panoramaFile.c_str(), width, height, equatorWidth, column, row, mapType)
                         : GetWMapInfo(m_panoramaFile.c_str(), width, height, equatorWidth, column, row, mapType);
    AppletGeometry g;
    GeometryResult result = kind == 2 ? ComputeAppletGeometry(width, height, equatorWidth, row, g) : kNotKestova;
    if (result == kNotKestova) {
        Logger::log("ERROR CWebPageDlg::WriteAppletBlock: %s has no usable panorama descriptor", 1,
                    m_panoramaFile.c_str());
        AfxMessageBox("The image is not in kestova format. Please check!");
        return false;
    }
    if (result == kTooSmall) {
        AfxMessageBox("The kestova range is too small (<100 degree). Please use ActiveX or QuickTime plugin!");
        return false;
    }
    // Must run before the roi0 line: it copies the panorama beside the page and sets
    // m_panoramaName.
    CopyAppletFiles();
    const int w = m_width, h = m_height;
    std::fprintf(file, "<APPLET archive=ptviewer.jar code=ptviewer.class width=%d height=%d>\n", w, h);
    std::fprintf(file, "<PARAM name=pwidth value=%d>\n", equatorWidth);
    std::fprintf(file, "<PARAM name=pheight value=%d>\n", g.pheight);
    std::fprintf(file, "<PARAM name=roi0 value=\"i'%s' x%d y%d\">\n", HtmlEscape(m_panoramaName).c_str(), g.x,
                 g.y);
    std::fprintf(file, "<PARAM name=panmin value=%d>\n", -g.range / 2);
    std::fprintf(file, "<PARAM name=panmax value=%d>\n", g.range / 2);
    std::fprintf(file, "<PARAM name=tiltmin value=%d>\n", g.tiltTop);
    std::fprintf(file, "<PARAM name=tiltmax value=%d>\n", g.tiltBottom);
    std::fprintf(file, "<PARAM name=wait value=wait.gif>\n");
    std::fprintf(file, "<param name=barcolor value=0000ff>\n");
    std::fprintf(file, "<param name=bgcolor value=ffffff>\n");
    // The field of view is truncated, 72.9 becomes 72.
    std::fprintf(file, "<PARAM name=fov value=%d>\n", static_cast<int>(m_fov));
    // Speed 10 gives an auto value of 0.5.
    std::fprintf(file, "<PARAM name=auto value=%f>\n", m_speed * 0.05);
    struct Spot {
        int x, y, a, b;
        const char* action;
    };
    // Four 20-pixel bands along the left, right, top and bottom edges that pan toward that side;
    // with w 400 the right band runs x 380 to 399.
    const Spot spots[] = {{0, 0, 19, h - 1, "startAutoPan(-0.5,0,1)"},
                          {w - 20, 0, w - 1, h - 1, "startAutoPan(0.5,0,1)"},
                          {0, 0, w - 1, 19, "startAutoPan(0,3,1)"},
                          {0, h - 20, w - 1, h - 1, "startAutoPan(0,-3,1)"}};
    for (int i = 0; i < 4; ++i)
        std::fprintf(file, "<PARAM NAME=\"shotspot%d\" VALUE=\" x%d y%d a%d b%d u'ptviewer:%s' \">\n", i, spots[i].x,
                     spots[i].y, spots[i].a, spots[i].b, spots[i].action);
    std::fprintf(file, "</APPLET>\n");
    return true;
}

// Copies the applet and runtime files into the page folder, falling back to the panorama's folder,
// then ".", and places the panorama and its script form there.
void CWebPageDlg::CopyAppletFiles()
{
    if (m_panoramaFile.empty()) {
        AfxMessageBox("Please set panorama file name.");
        return;
    }
    namespace fs = std::filesystem;
    const std::string pageFolder = m_pageFolder.empty() ? PanoramaFolder() : m_pageFolder;
    const fs::path folder = pageFolder.empty() ? fs::path(".") : fs::path(pageFolder);
    const fs::path program = ProgramFolder();
    std::vector<std::pair<fs::path, const char*>> copies;
    for (const char* name : kSupportFiles) copies.emplace_back(program / name, name);
    for (const char* name : kRuntimeFiles) copies.emplace_back(program / "WebLinks" / name, name);
    for (const auto& [from, name] : copies) {
        const fs::path to = folder / name;
        std::error_code ec;
        // An existing file is left alone and not recorded, so Cancel never removes a file that was
        // there before.
        if (fs::exists(to, ec)) continue;
        // A failed copy is logged and skipped; the other files are still tried.
        if (!fs::copy_file(from, to, ec)) {
            Logger::log("ERROR CWebPageDlg::CopyAppletFiles: cannot copy %s to %s", 1, from.c_str(), to.c_str());
            continue;
        }
        m_made.push_back({to.string(), false});
    }
    // The panorama and its script form, which the page reads in its place
    // when it was opened from the disk.
    m_panoramaName = PlaceBeside(pageFolder);
    const std::string placed = (folder / m_panoramaName).string();
    const std::string script = webviewer::ScriptFormPath(placed);
    std::error_code ec;
    // Checked before writing so the script form is recorded for removal only when this call
    // created it.
    const bool existed = fs::exists(script, ec);
    int cause = 0;
    if (!webviewer::WriteScriptForm(placed, &cause)) {
        AfxMessageBox(("Cannot save file:\n" + script + ": " + RegularFileErrorText(cause)).c_str());
        return;
    }
    if (!existed) m_made.push_back({script, false});
}

// Returns the name under which the panorama lies in the folder, copying it there when needed.
std::string CWebPageDlg::PlaceBeside(const std::string& pageFolder)
{
    namespace fs = std::filesystem;
    const fs::path source = m_panoramaFile;
    const fs::path folder = pageFolder.empty() ? fs::path(".") : fs::path(pageFolder);
    const std::string name = NameOf(m_panoramaFile);
    std::error_code ec;
    // The file lies there already (or is to lie there): used where it is.
    if (fs::equivalent(source, folder / name, ec) ||
        fs::absolute(source, ec).lexically_normal() == fs::absolute(folder / name, ec).lexically_normal())
        return name;
    // Another file of the name stays; the copy takes a free one.
    const size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    std::string chosen = name;
    // Tries name, name_2, name_3 and so on until a free name or one holding the same bytes: with a
    // different pano.jpg and pano_2.jpg present, the copy becomes pano_3.jpg.
    for (int n = 2; fs::exists(folder / chosen, ec) && !SameBytes(source, folder / chosen); ++n)
        chosen = stem + "_" + std::to_string(n) + extension;
    const fs::path to = folder / chosen;
    if (fs::exists(to, ec)) return chosen;  // the same file, copied before
    // On failure the box is shown and the chosen name is still returned, so the page refers to it
    // anyway.
    if (!fs::copy_file(source, to, ec)) {
        Logger::log("ERROR CWebPageDlg::PlaceBeside: cannot copy %s to %s", 1, source.c_str(), to.c_str());
        AfxMessageBox(("Cannot copy file:\nfrom:  " + source.string() + "\nto:  " + to.string()).c_str());
        return chosen;
    }
    m_made.push_back({to.string(), false});
    return chosen;
}

// Removes every recorded file except pages; with alsoHtml the entry equal to m_htmlName is removed
// too. Removal errors are ignored and nothing is done without a panorama name.
void CWebPageDlg::DeleteAppletFiles(bool alsoHtml)
{
    if (m_panoramaFile.empty()) return;
    std::vector<MadeFile> kept;
    for (const MadeFile& made : m_made) {
        if (made.page && !(alsoHtml && made.path == m_htmlName)) {
            kept.push_back(made);
            continue;
        }
        std::error_code ec;
        std::filesystem::remove(made.path, ec);
    }
    m_made = std::move(kept);
}

// Records a written page flagged as a page so DeleteAppletFiles keeps it; writing the same preview
// again adds no second entry.
void CWebPageDlg::ForgetWritten(const std::string& path)
{
    const bool known = std::any_of(m_made.begin(), m_made.end(), [&](const MadeFile& f) { return f.path == path; });
    if (!known) m_made.push_back({path, true});
}

// Returns the path of the page written, or empty after a message box when no page was made.
std::string CWebPageDlg::MakeWebPage(bool final)
{
    const char* templateName = "WebPageSamplePTViewer.htm";
    // A .mov file always uses the QuickTime template and sets the viewer to match, whatever radio
    // was chosen.
    if (EndsWithMov(m_panoramaFile)) {
        templateName = "WebPageSampleQT.htm";
        m_viewer = kQuickTime;
    } else if (m_viewer == kActiveX) {
        templateName = "WebPageSample.htm";
    }
    const std::string templatePath = ProgramFolder() + "/WebLinks/" + templateName;
    FILE* in = std::fopen(templatePath.c_str(), "r");
    if (!in) {
        Logger::log("ERROR CWebPageDlg::MakeWebPage: cannot read %s", 1, templatePath.c_str());
        AfxMessageBox("Missing web page sample file.");
        return {};
    }
    // Indexed by m_viewer, in the order applet, ActiveX, QuickTime.
    static const char* const kPreviewNames[] = {"quorvaneWPS_applet.htm", "quorvaneWPS_activeX.htm",
                                                "quorvaneWPS_QTVR.htm"};
    // OK writes the page under its name; Preview writes the same page with
    // the same files beside it into the program's own temporary folder,
    // never beside the user's files. Either goes through the safe save: a
    // page that cannot be written whole leaves the earlier one, and a pipe
    // or a device under the page's name is refused at once.
    std::string outPath;
    if (final) {
        outPath = m_htmlName;
    } else if (const std::string folder = PreviewFolder(); !folder.empty()) {
        outPath = folder + kPreviewNames[m_viewer];
    }
    SafeSave out(outPath, final ? SafeSave::Access::Shared : SafeSave::Access::OwnerOnly);
    // The safe save writes into a pipe or a device directly, which would
    // wait for a reader: a page is only ever a regular file.
    const int refused = !outPath.empty() && IsNoRegularFile(outPath) ? kNotRegularFile : 0;
    auto refuse = [&] {
        std::fclose(in);
        Logger::log("ERROR CWebPageDlg::MakeWebPage: cannot write %s", 1, outPath.c_str());
        // The reason shown: the refusal, else the save's own error, else ENOENT when no preview
        // folder could be made, else EIO.
        const int cause = refused ? refused : out.Error() ? out.Error() : outPath.empty() ? ENOENT : EIO;
        if (final)
            AfxMessageBox(("Can not create Web file " + outPath + ": " + RegularFileErrorText(cause)).c_str());
        else
            AfxMessageBox("Can not create temporary web page file.");
        return std::string();
    };
    if (outPath.empty() || refused || !out.Begin()) return refuse();
    // Set before any copying so CopyAppletFiles and PlaceBeside put their files beside this page,
    // the temporary folder for a preview; the names from an earlier page are cleared.
    m_pageFolder = FolderOf(outPath);
    m_panoramaName.clear();
    m_pageFiles.clear();
    // The movie lies beside its page, which links it by its name: a page on
    // a web server can reach no file of the author's disk.
    std::string movieName;
    if (m_viewer == kQuickTime) {
        movieName = PlaceBeside(m_pageFolder);
        m_pageFiles.push_back(movieName);
    }

    bool appletDone = false, sizeDone = false, fileDone = false, titleDone = false, speedDone = false,
         modeDone = false, headingDone = false, linkDone = false;
    FILE* const page = out.Stream();
    char line[kLineLength + 1];
    // Lines not starting with '#' are copied as they are; each marker is replaced only at its
    // first occurrence, and a repeat is copied through at the last branch.
    while (std::fgets(line, sizeof line, in)) {
        // Matches the first n characters only, so what follows the marker on its line, such as the
        // newline, does not matter.
        auto is = [&](const char* marker, size_t n) { return std::strncmp(line, marker, n) == 0; };
        if (line[0] != '#') {
            std::fputs(line, page);
        } else if (!appletDone && is("#viewer_applet_Set", 13)) {
            appletDone = true;
            // A panorama the viewer cannot show (the box said why) makes no
            // page: one without its viewer would show a visitor a heading
            // and nothing else, and the dialog would close as if done.
            if (!WriteAppletBlock(page)) {
                std::fclose(in);
                Logger::log("ERROR CWebPageDlg::MakeWebPage: no page made for %s", 1, m_panoramaFile.c_str());
                return {};
            }
            // The files the served preview needs, as names relative to the page.
            for (const char* name : kSupportFiles) m_pageFiles.push_back(name);
            for (const char* name : kRuntimeFiles) m_pageFiles.push_back(name);
            m_pageFiles.push_back(m_panoramaName);
            m_pageFiles.push_back(webviewer::ScriptFormPath(m_panoramaName));
        } else if (!sizeDone && is("#width_height", 13)) {
            sizeDone = true;
            std::fprintf(page, "width=\"%d\" height=\"%d\">\n", m_width, m_height);
        } else if (!sizeDone && is("#width_htQT", 11)) {
            sizeDone = true;
            std::fprintf(page, "width=\"%d\" height=\"%d\"\n", m_width, m_height);
        } else if (!fileDone && is("#FileName", 9)) {
            fileDone = true;
            // The ActiveX control gets the panorama's full path, not a copy beside the page.
            std::fprintf(page, "<PARAM NAME=\"FileName\" VALUE=\"%s\">\n", HtmlEscape(m_panoramaFile).c_str());
        } else if (!fileDone && is("#FileQT", 7)) {
            fileDone = true;
            // Address-encoded for the URL, then escaped for the attribute.
            std::fprintf(page, "SRC=\"%s\"\n", HtmlEscape(AddressOfName(movieName)).c_str());
        } else if (!titleDone && is("#My Web Page", 12)) {
            titleDone = true;
            std::fprintf(page, "%s\n", HtmlEscape(m_title).c_str());
        } else if (!speedDone && is("#Speed", 6)) {
            speedDone = true;
            std::fprintf(page, "<PARAM NAME=\"Speed\" VALUE=\"%d\">\n", m_speed);
        } else if (!headingDone && is("#page_heading", 13)) {
            // The title as the page's heading, written into the page itself:
            // it shows in a browser that runs no script too.
            headingDone = true;
            std::fprintf(page, "<h1 id=\"qp-title\">%s</h1>\n", HtmlEscape(m_title).c_str());
        } else if (!linkDone && is("#movie_link", 11)) {
            linkDone = true;
            std::fprintf(page, "<a id=\"quicktime-movie\" href=\"%s\">open the movie</a>\n",
                         HtmlEscape(AddressOfName(movieName)).c_str());
        } else if (!modeDone && is("#ViewMode", 9)) {
            modeDone = true;
            std::fprintf(page, "<PARAM NAME=\"ViewMode\" VALUE=\"%d\">\n", m_viewMode);
        } else {
            std::fputs(line, page);
        }
    }
    // A failed commit goes through the same refusal and close as a failed start.
    if (!out.Commit()) return refuse();
    std::fclose(in);
    ForgetWritten(outPath);
    return outPath;
}

// Recomputes the mode from a set file name and, once the window exists, disables the panorama-only
// controls for a movie; returns true for a movie.
bool CWebPageDlg::CheckQuickTime()
{
    if (!m_panoramaFile.empty()) m_panoramaMode = !EndsWithMov(m_panoramaFile);
    if (m_hWnd) {
        const BOOL on = m_panoramaMode ? TRUE : FALSE;
        for (UINT id : {kWorldMapRadio, kPerspectiveRadio, kAppletRadio, kActiveXRadio, kAutoSpinCheck, kSpeedEdit,
                        kFovEdit})
            if (CWnd* item = GetDlgItem(id)) item->EnableWindow(on);
    }
    return !m_panoramaMode;
}

// Auto spin starts checked with its speed enabled; a movie skips the viewer setup, otherwise the
// chosen viewer's view-mode rules are applied.
BOOL CWebPageDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    CheckDlgButton(kAutoSpinCheck, BST_CHECKED);
    if (CWnd* speed = GetDlgItem(kSpeedEdit)) speed->EnableWindow(TRUE);
    if (CheckQuickTime()) return TRUE;
    if (m_viewer == kActiveX)
        OnActiveX();
    else
        OnApplet();
    return TRUE;
}

// Moves every field between the controls and the members; a value outside its range stops
// UpdateData(TRUE), so OK and Preview go no further.
void CWebPageDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Text(dx, kHtmlEdit, m_htmlName);
    DDX_Text(dx, kWidthEdit, m_width);
    DDV_MinMaxInt(dx, m_width, 160, 1024);
    DDX_Text(dx, kHeightEdit, m_height);
    DDV_MinMaxInt(dx, m_height, 100, 1024);
    DDX_Text(dx, kFovEdit, m_fov);
    DDV_MinMaxFloat(dx, m_fov, 10.0f, 140.0f);
    DDX_Text(dx, kPanoramaEdit, m_panoramaFile);
    DDX_Text(dx, kTitleEdit, m_title);
    DDX_Text(dx, kSpeedEdit, m_speed);
    DDV_MinMaxInt(dx, m_speed, -20, 20);
    // Each stores the index of the checked button within its group: 0 world-map, 1 perspective; 0
    // applet, 1 ActiveX.
    DDX_Radio(dx, kWorldMapRadio, m_viewMode);
    DDX_Radio(dx, kAppletRadio, m_viewer);
}

void CWebPageDlg::OnOK()
{
    // Validation failure leaves the dialog open with the field to correct.
    if (!UpdateData(TRUE)) return;
    if (m_htmlName.empty()) {
        AfxMessageBox("Please select HTML file name.");
        return;
    }
    // A name typed without an extension is written as a page, as the browse
    // dialog would have named it.
    const std::string page = win::WithDefaultExtension(m_htmlName, "htm");
    if (page != m_htmlName) {
        m_htmlName = page;
        SetDlgItemText(kHtmlEdit, m_htmlName.c_str());
    }
    // The page is written anew over any file of that name (the browse dialog
    // asked before overwriting); nothing else in the folder is removed.
    if (MakeWebPage(true).empty()) return;
    EndDialog(IDOK);
}

// Removes the files this dialog copied; pages already written are kept.
void CWebPageDlg::OnCancel()
{
    DeleteAppletFiles(false);
    CDialog::OnCancel();
}

// Writes a preview page and opens it in the shell's browser.
void CWebPageDlg::OnPreview()
{
    if (!UpdateData(TRUE)) return;
    if (m_panoramaFile.empty()) {
        AfxMessageBox("Please set panorama file name.");
        return;
    }
    std::string page = MakeWebPage(false);
    if (page.empty()) return;
    if (m_viewer == kApplet) {
        // The page's folder is served and its address opened: a browser of
        // a sandboxed package may not read the program's temporary folder.
        if (!m_previewServer) m_previewServer = std::make_unique<FolderServer>();
        // When the server does not start, the file path is opened directly.
        if (m_previewServer->Start(FolderOf(page), PreviewFiles(page))) page = m_previewServer->Url(NameOf(page));
    }
    ShellExecute(m_hWnd, "open", page.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// The page's own name first, then the files MakeWebPage placed beside it; an ActiveX page lists no
// other file.
std::vector<std::string> CWebPageDlg::PreviewFiles(const std::string& page) const
{
    // The page and the files it uses beside itself: nothing else of the
    // folder is served.
    std::vector<std::string> files = {NameOf(page)};
    files.insert(files.end(), m_pageFiles.begin(), m_pageFiles.end());
    return files;
}

void CWebPageDlg::OnBrowseHtml()
{
    // The dialog asks before overwriting an existing page.
    CFileDialog dialog(FALSE, "htm", m_htmlName.c_str(), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                       "Html file (*.htm)|*.htm||", this);
    dialog.m_ofn.lpstrTitle = "Browsw htm File";
    if (dialog.DoModal() != IDOK) return;
    m_htmlName = dialog.GetPathName();
    SetDlgItemText(kHtmlEdit, m_htmlName.c_str());
}

void CWebPageDlg::OnBrowsePanorama()
{
    // The movie filter is offered only when SetQuickTimeMode fixed the mode to QuickTime.
    const bool quickTime = m_modeFixed && !m_panoramaMode;
    CFileDialog dialog(TRUE, quickTime ? "mov" : "jpg", m_panoramaFile.c_str(), OFN_HIDEREADONLY,
                       quickTime ? "QuickTime file (*.mov)|*.mov||" : "Panorama file (*.jpg)|*.jpg||", this);
    dialog.m_ofn.lpstrTitle = quickTime ? "Browse QuickTime File" : "Browse Panorama File";
    if (dialog.DoModal() != IDOK) return;
    m_panoramaFile = dialog.GetPathName();
    SetDlgItemText(kPanoramaEdit, m_panoramaFile.c_str());
    // A newly chosen file may switch between panorama and movie, so the controls are updated
    // before the applet rules are applied again.
    CheckQuickTime();
    if (m_panoramaMode && m_viewer == kApplet) OnApplet();
}

void CWebPageDlg::OnAutoSpin()
{
    if (CWnd* speed = GetDlgItem(kSpeedEdit)) speed->EnableWindow(IsDlgButtonChecked(kAutoSpinCheck) ? TRUE : FALSE);
}

// The applet shows only the perspective view, so the view mode is set to 1 and both view-mode
// buttons are locked.
void CWebPageDlg::OnApplet()
{
    m_viewMode = 1;
    // The two ids are not in ascending order, so each button is set by itself.
    CheckDlgButton(kWorldMapRadio, BST_UNCHECKED);
    CheckDlgButton(kPerspectiveRadio, BST_CHECKED);
    for (UINT id : {kWorldMapRadio, kPerspectiveRadio})
        if (CWnd* item = GetDlgItem(id)) item->EnableWindow(FALSE);
}

// The view mode stays as it was; only the buttons become selectable again.
void CWebPageDlg::OnActiveX()
{
    for (UINT id : {kWorldMapRadio, kPerspectiveRadio})
        if (CWnd* item = GetDlgItem(id)) item->EnableWindow(TRUE);
}

// Built once and chained to the base dialog's map, so unhandled messages fall through to CDialog.
const win::MessageMap* CWebPageDlg::GetMessageMap() const
{
    static const win::MessageMap map(CDialog::GetMessageMap(),
                                     {
                                         win::on::Control(BN_CLICKED, kPreviewButton, &CWebPageDlg::OnPreview),
                                         win::on::Control(BN_CLICKED, kBrowseHtml, &CWebPageDlg::OnBrowseHtml),
                                         win::on::Control(BN_CLICKED, kBrowsePanorama, &CWebPageDlg::OnBrowsePanorama),
                                         win::on::Control(BN_CLICKED, kAutoSpinCheck, &CWebPageDlg::OnAutoSpin),
                                         win::on::Control(BN_CLICKED, kAppletRadio, &CWebPageDlg::OnApplet),
                                         win::on::Control(BN_CLICKED, kActiveXRadio, &CWebPageDlg::OnActiveX),
                                     });
    return &map;
}
