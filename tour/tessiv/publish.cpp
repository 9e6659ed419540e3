/*
 * Publishes a tour project into a folder, driven by RunPublish: it checks and completes the page
 * name, derives the data folder name, gives every media file a unique name there
 * (ChooseDataNames), clears the old media and data folders, creates the folders, and then runs the
 * viewer kind's steps in a fixed order. Pages come from HTML templates through ProcessTemplate,
 * which swaps marked blocks for generated text and is written via WritePage and the safe save. The
 * shared state is the publish record g_settings and the Flash XML tree g_flashTree, which exists
 * only between NewFlashTree and DeleteFlashTree inside a Flash publish. MakeDataFolderName and
 * ChooseDataNames must run before any step that names data files. WriteTourPage must run before
 * WriteStarterPage, whose parameters read the page size the former stores.
 */
#include "tour/tessiv/publish.h"

#include "core/logger.h"
#include "core/regular_file.h"
#include "core/safe_save.h"
#include "platform/webviewer/script_form.h"
#include "platform/win/dialogs/file_dialog.h"
#include "platform/win/services/file_system.h"
#include "platform/win/window/wnd.h"
#include "tour/norvik/tour_norvik.h"
#include "tour/tessiv/file_utils.h"
#include "tour/tessiv/flash_params.h"
#include "tour/tessiv/hot_spot.h"
#include "tour/tessiv/page_params.h"
#include "tour/tessiv/param_text.h"
#include "tour/tessiv/tour_images.h"
#include "tour/tessiv/tour_map_settings.h"
#include "tour/tessiv/tour_project.h"
#include "tour/tessiv/tour_sound.h"
#include "tour/tessiv/tourmap_params.h"
#include "tour/tessiv/vista.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

namespace fs = std::filesystem;
using tessiv::Format;

namespace {

// Name of the Flash viewer's parameter file in the data folder; ChooseDataNames reserves it so
// that no media file can overwrite it.
constexpr const char* kFlashPrmFile = "QuorvaneTour_flash_prms.dat";
// The line buffer holds this many characters plus the terminator; a longer template line arrives
// in several fgets reads, each matched as if it were a line of its own.
constexpr size_t kTemplateLine = 355;

void ShowMessage(const std::string& text) { AfxMessageBox(text.c_str(), MB_OK); }

std::string Join(const std::string& folder, const std::string& name) { return folder + "\\" + name; }

// The error_code overload makes a missing or unreadable path give false instead of throwing.
bool IsFolder(const std::string& path)
{
    std::error_code ec;
    return fs::is_directory(win::ResolvePath(path), ec);
}

// Lower-case copy: names in the data folder are compared without regard to
// case (a web server on a case-blind disk would serve one for both).
std::string Lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Only `text` is lowered, so `suffix` must be given in lower case: "Song.WAV" matches ".wav", but
// nothing matches ".WAV".
bool EndsWithNoCase(const std::string& text, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    return text.size() >= n && Lower(text.substr(text.size() - n)) == suffix;
}

PublishSettings g_settings;
// Owned by this file; set only by NewFlashTree and cleared by DeleteFlashTree, which RunPublish
// calls at the end of every Flash publish.
TourNorvik* g_flashTree = nullptr;

}  // namespace

PublishSettings& GetPublishSettings() { return g_settings; }

bool NewFlashTree()
{
    // Any tree left from before is deleted first, so each Flash publish fills a fresh tree.
    g_flashTree = TourNorvik::DeleteTourNorvik(g_flashTree);
    g_flashTree = TourNorvik::CreateTourNorvik();
    if (!g_flashTree) Logger::log("ERROR NewFlashTree: the tour XML tree could not be made", 1);
    return g_flashTree != nullptr;
}

void DeleteFlashTree() { g_flashTree = TourNorvik::DeleteTourNorvik(g_flashTree); }

TourNorvik* GetFlashTree() { return g_flashTree; }

ViewerFiles FlashViewerFiles()
{
    return {"StitcherStarterPage_Flash_", "StitcherFlashStarter.htm", "StitcherFlashWrapper.htm", "QuorvaneTour.swf"};
}

ViewerFiles JavaViewerFiles()
{
    return {"StitcherStarterPage_Java_", "StitcherTemplateStarterPage_0.htm", "StitcherTemplate_0.htm",
            "QuorvaneTour.jar"};
}

void SetViewerFiles(PublishSettings& settings, bool flashViewer)
{
    const ViewerFiles files = flashViewer ? FlashViewerFiles() : JavaViewerFiles();
    settings.flashViewer = flashViewer;
    // Both viewer kinds read their templates and runtime files from the same template folder.
    settings.templateFolder = "WebLinksTm";
    settings.starterPrefix = files.starterPrefix;
    settings.starterTemplate = files.starterTemplate;
    settings.tourTemplate = files.tourTemplate;
    settings.viewerRuntime = files.viewerRuntime;
}

std::string TemplateRoot(const PublishSettings& settings)
{
    return settings.programFolder + "\\" + settings.templateFolder + "\\";
}

std::string DataFolderName(const std::string& pageName, bool flashViewer)
{
    // "tour.htm" gives "data_tour" and "a.b.htm" gives "data_a"; ".htm" (dot at 0) or "tour" (no
    // dot) falls back to "data_F" or "data_J".
    const size_t dot = pageName.find('.');
    if (dot != std::string::npos && dot >= 1) return "data_" + pageName.substr(0, dot);
    return flashViewer ? "data_F" : "data_J";
}

void MakeDataFolderName(PublishSettings& settings)
{
    settings.dataFolder = DataFolderName(settings.pageName, settings.flashViewer);
}

std::string PublishedDataUrl(const PublishSettings& settings, const char* source)
{
    // Forward slashes here because pages use this as a URL, unlike the backslash paths Join
    // builds.
    return "./" + settings.dataFolder + "/" + PublishedDataName(settings, source);
}

std::string TourPageFileName(const std::string& typed)
{
    return win::WithDefaultExtension(typed, "htm");
}

bool IsSafePageName(const std::string& pageName)
{
    // Any ".." is refused, even inside a name such as "a..b.htm", as are "sub\\tour.htm" and
    // "c:tour.htm".
    return !pageName.empty() && pageName.find_first_of("\\/:") == std::string::npos &&
           pageName.find("..") == std::string::npos;
}

void ChooseDataNames(PublishSettings& settings)
{
    // Names are rebuilt on every call; keys of dataNames are the source paths exactly as the
    // project holds them.
    settings.dataNames.clear();
    // Holds final names (after any WAV to MP3 change) in lower case, so "Pano.jpg" and "pano.JPG"
    // collide.
    std::set<std::string> taken;  // lower-case names given out
    // Reserved: what the publisher writes there under fixed names.
    taken.insert(Lower(kFlashPrmFile));
    taken.insert(Lower(g_appletPrmFile));
    // Already lower case; like the others it is compared with whole final names.
    taken.insert("quorvanetourmap_prms");

    // `finalName` maps a published name to the file that ends up in the
    // folder (a Flash WAV sound becomes an MP3).
    auto choose = [&](const char* source, bool sound) {
        // A source given twice (two vistas of one file) keeps the name its first appearance got.
        if (!source || !*source || settings.dataNames.count(source)) return;
        auto final = [&](const std::string& name) {
            // Only sounds under the Flash viewer change: "Intro.WAV" is judged as "intro.mp3", the
            // file PublishSound writes there.
            if (sound && settings.flashViewer && EndsWithNoCase(name, ".wav"))
                return Lower(name.substr(0, name.size() - 3) + "mp3");
            return Lower(name);
        };
        std::string name = FileNamePart(source);
        std::replace(name.begin(), name.end(), ' ', '_');
        const size_t dot = name.rfind('.');
        const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
        const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
        std::string chosen = name;
        // Example: "C:\\a\\My Pano.jpg" takes "My_Pano.jpg"; then "D:\\b\\my pano.jpg" collides as
        // "my_pano.jpg" and gets "my_pano_2.jpg", then "_3" for a third.
        for (int n = 2; taken.count(final(chosen)); ++n) chosen = stem + "_" + std::to_string(n) + ext;
        taken.insert(final(chosen));
        settings.dataNames[source] = chosen;
    };

    const TourProject* project = settings.project;
    if (!project) return;
    // Vistas are named first, then maps, then sounds, so on a clash the earlier kind keeps the
    // plain name.
    for (int i = 0; i < project->GetVistaCount(); ++i) choose(project->GetVista(i)->GetFileName(), false);
    const TourMapSettings& tourMap = project->GetTourMap();
    for (int j = 0; j < tourMap.GetMapCount(); ++j) {
        const TourMap* map = tourMap.GetMap(j);
        if (map && map->IsValid()) choose(map->GetImageFile(), false);
    }
    for (int s = 0; s < project->GetSoundCount(); ++s) choose(project->GetSound(s)->path.c_str(), true);
}

// ---- Steps ------------------------------------------------------------------------------------------

bool EmptyMediaFolder(const PublishSettings& settings)
{
    // RunPublish ignores this result; a media folder that stays full does not stop the publish.
    return ClearFolder(Join(settings.publishFolder, MediaFolderName(settings.skin)).c_str(), true);
}

bool RemoveDataFolder(const PublishSettings& settings)
{
    const std::string path = Join(settings.publishFolder, settings.dataFolder);
    // Success also when the folder is gone anyway, as on a first publish where it never existed.
    if (ClearFolder(path.c_str(), false) || !IsFolder(path)) return true;
    ShowMessage(Format("Can not remove folder:\n%s", path.c_str()));
    return false;
}

bool CreateTourFolders(const PublishSettings& settings)
{
    // The publish folder comes first so the data and media folders have their parent.
    std::vector<std::string> folders = {settings.publishFolder, Join(settings.publishFolder, settings.dataFolder)};
    if (!settings.flashViewer) folders.push_back(Join(settings.publishFolder, MediaFolderName(settings.skin)));
    for (const std::string& folder : folders) {
        std::error_code ec;
        // create_directories also makes missing parents; its error is not read, the IsFolder check
        // below judges the result, so a folder that already exists passes.
        fs::create_directories(win::ResolvePath(folder), ec);
        if (!IsFolder(folder)) {
            // A folder that cannot be made ends the publish here,
            // since nothing could be written into it.
            ShowMessage("Cannot create folder:\n" + folder);
            return false;
        }
    }
    return true;
}

bool ProcessTemplate(FILE* input, FILE* output, std::vector<TemplateBlock>& blocks)
{
    // One flag per block: each block is replaced only at its first start line.
    std::vector<bool> used(blocks.size(), false);
    const TemplateBlock* open = nullptr;  // the block whose end is awaited
    char line[kTemplateLine + 1];
    // Compares the first min(compare, marker length) characters; with "#tour_params" and 12 both
    // "#tour_params" and "#tour_params_end" lines match, hence the end check below.
    auto begins = [&](const std::string& marker, size_t compare) {
        const size_t n = std::min(compare, marker.size());
        return std::strncmp(line, marker.c_str(), n) == 0;
    };
    while (std::fgets(line, sizeof line, input)) {
        if (open) {
            // The end line itself is dropped along with the block's body.
            if (begins(open->end, open->endCompare)) open = nullptr;
            continue;
        }
        bool replaced = false;
        for (size_t b = 0; b < blocks.size() && !replaced; ++b) {
            // "#tour_params_end" begins with "#tour_params": an end line is
            // never taken for a start.
            if (used[b] || line[0] != '#' || !begins(blocks[b].start, blocks[b].startCompare) ||
                begins(blocks[b].end, blocks[b].endCompare))
                continue;
            used[b] = true;
            replaced = true;
            // A failing writer stops at once; what was already written stays in `output`, and
            // WritePage does not commit it.
            if (blocks[b].write && !blocks[b].write(output)) return false;
            open = &blocks[b];
        }
        if (replaced) continue;
        bool endLine = false;
        // An end line with no open block, such as one whose start was already used, is dropped
        // instead of copied.
        for (const TemplateBlock& block : blocks) endLine = endLine || begins(block.end, block.endCompare);
        if (!endLine) std::fputs(line, output);
    }
    // A block left open at the end of the template drops all remaining lines and still returns
    // true.
    return true;
}

std::string StarterParams(const PublishSettings& settings)
{
    std::string text;
    text += Format("var g_tourPageName = \"%s\";\n", JsText(settings.pageName).c_str());
    // Reads the size WriteTourPage stored, so a page 800 wide gives 806 here; called before
    // WriteTourPage it would write the stale size.
    text += Format("var g_tourPageWd = %d;\n", settings.tourPageWidth + 6);
    text += Format("var g_tourPageHt = %d;\n", settings.tourPageHeight + 6);
    text += Format("var g_tourFileFolderName = \"%s\";\n", JsText(settings.dataFolder).c_str());
    if (!settings.flashViewer)
        text += Format("var g_mediaFolderName = \"%s\";\n", MediaFolderName(settings.skin).c_str());
    return text;
}

namespace {

// Copies `templatePath` to `outputPath` with `blocks`, through the safe
// save: a page that cannot be written whole leaves the earlier one, and a
// pipe or a device under the page's name is refused, never waited on. The
// output message is followed by the page's path and the cause. False when a
// file could not be opened or a block failed.
bool WritePage(const std::string& templatePath, const std::string& outputPath, std::vector<TemplateBlock>& blocks,
               const char* templateMessage, const char* outputMessage)
{
    // Opened before the output so a missing template leaves any existing page untouched.
    FILE* input = win::OpenFile(templatePath, "r");
    if (!input) {
        ShowMessage(templateMessage);
        return false;
    }
    const std::string path = win::ResolvePath(outputPath);
    SafeSave output(path);
    // The safe save writes into a pipe or a device directly, which would
    // wait for a reader: a page is only ever a regular file.
    const int refused = IsNoRegularFile(path) ? kNotRegularFile : 0;
    auto refuse = [&] {
        Logger::log("ERROR WritePage: %s was not written", 1, path.c_str());
        // The cause is the refused kind if any, else the safe save's own error, else EIO as the
        // general fallback.
        const int cause = refused ? refused : output.Error() ? output.Error() : EIO;
        ShowMessage(std::string(outputMessage) + "\n" + path + ": " + RegularFileErrorText(cause));
        return false;
    };
    // The input file is closed on every path out of this function.
    if (refused || !output.Begin()) {
        std::fclose(input);
        return refuse();
    }
    const bool ok = ProcessTemplate(input, output.Stream(), blocks);
    std::fclose(input);
    if (!ok) {
        // A block's writer that failed said why.
        Logger::log("ERROR WritePage: %s was not written completely", 1, path.c_str());
        return false;
    }
    // refuse runs only when Commit fails, and its false becomes the result.
    return output.Commit() || refuse();
}

bool PutText(FILE* output, const std::string& text)
{
    // A short write returns false, which stops ProcessTemplate and so the page.
    return std::fwrite(text.data(), 1, text.size(), output) == text.size();
}

// The tour's title in place of the templates' "#tour_title" block: the
// pages' window title (and the starter page's heading, which shows it).
TemplateBlock TitleBlock(const PublishSettings& settings)
{
    const std::string line = HtmlText(TourPageTitle(settings)) + "\n";
    // Both compare counts are the full marker lengths; the line is captured by copy, so the block
    // does not refer back to `settings`.
    return {"#tour_title", 11, "#tour_title_end", 15, [line](FILE* out) { return PutText(out, line); }};
}

}  // namespace

std::string HtmlText(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        // Example: Tom's "A & B" becomes Tom&#39;s &quot;A &amp; B&quot;; both quotes are escaped
        // so the text also fits inside attributes.
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        // A line break would end the one line the title is written as.
        case '\n':
        case '\r': out += ' '; break;
        default: out += c;
        }
    }
    return out;
}

std::string TourPageTitle(const PublishSettings& settings)
{
    return settings.tourTitle.empty() ? std::string("Virtual Tour") : settings.tourTitle;
}

bool WriteStarterPage(const PublishSettings& settings)
{
    std::vector<TemplateBlock> blocks = {
        {"#starter_params", 15, "#starter_params_end", 19,
         [&](FILE* out) { return PutText(out, StarterParams(settings)); }},
        TitleBlock(settings)};
    // The starter file is the prefix plus the page name, e.g. "StitcherStarterPage_Flash_tour.htm"
    // beside "tour.htm".
    return WritePage(TemplateRoot(settings) + settings.starterTemplate,
                     Join(settings.publishFolder, settings.starterPrefix + settings.pageName), blocks,
                     "Cannot open starter page template file!", "Cannot create starter page file!");
}

bool WriteTourPage(PublishSettings& settings, TourNorvik* tree)
{
    if (!settings.project) return false;
    // The page parameters also give the page size the starter page opens.
    std::string params;
    TourPageSize size;
    // The page size is stored even when a value was refused: that failure is only logged, and the
    // page is still written.
    const bool paramsOk = WriteTourPageParams(*settings.project, settings, params, size, tree);
    settings.tourPageWidth = size.width;
    settings.tourPageHeight = size.height;
    if (!paramsOk) Logger::log("ERROR WriteTourPage: the tour document refused a page value", 1);

    std::vector<TemplateBlock> blocks = {TitleBlock(settings)};
    if (settings.flashViewer) {
        // For data folder "data_tour" this is: var g_QuorvaneTourPrmFile =
        // "./data_tour/QuorvaneTour_flash_prms.dat";
        const std::string head =
            Format("var g_QuorvaneTourPrmFile = \"./%s/%s", settings.dataFolder.c_str(), kFlashPrmFile) + "\";\n";
        // `params` is captured by reference; it lives until WritePage, the only user of the
        // blocks, has returned.
        blocks.push_back({"#tour_params", 12, "#tour_params_end", 16,
                          [head, &params](FILE* out) { return PutText(out, head) && PutText(out, params); }});
    } else {
        blocks.push_back(
            {"#tour_params", 12, "#tour_params_end", 16, [&params](FILE* out) { return PutText(out, params); }});
        const std::string style = SkinStyleFile(settings.programFolder.c_str(), settings.templateFolder.c_str(),
                                                settings.skin);
        const std::string media = MediaFolderName(settings.skin);
        // The skin style text is copied first; then the open script element is closed, the media
        // folder's QuorvaneTour.js is loaded, and a new script element is opened, so the template
        // must place this block inside a script element.
        blocks.push_back({"#page_style_params", 17, "#page_style_params_end", 21, [style, media](FILE* out) {
                              if (!CopyTextFile(style.c_str(), out)) return false;
                              return PutText(out, "</script>\n<script type=\"text/javascript\" src=\"./" + media +
                                                      "/QuorvaneTour.js\"></script>\n<script  type=\"text/"
                                                      "javascript\">\n");
                          }});
    }
    return WritePage(TemplateRoot(settings) + settings.tourTemplate, Join(settings.publishFolder, settings.pageName),
                     blocks, "Cannot open tour page template file!", "Cannot create tour page file!");
}

const std::vector<std::string>& BrowserRuntimeFiles()
{
    // Built once on first use and shared by every later call.
    static const std::vector<std::string> files = {"QuorvaneViewer.js", "pannellum.js", "pannellum.css",
                                                   "pannellum_COPYING.txt"};
    return files;
}

namespace {

// The runtime files of the old viewers keep their names (pages of older
// tours name them); the page script and the files it shows the tour with
// follow.
std::vector<std::string> ViewerRuntimeNames(const PublishSettings& settings)
{
    std::vector<std::string> names = {settings.viewerRuntime, "ExpressInstall.swf", "QuorvaneTour_Flash.js"};
    names.insert(names.end(), BrowserRuntimeFiles().begin(), BrowserRuntimeFiles().end());
    return names;
}

}  // namespace

std::vector<std::string> PublishedFiles(const PublishSettings& settings)
{
    std::vector<std::string> files = {settings.starterPrefix + settings.pageName, settings.pageName};
    const std::vector<std::string> runtime = ViewerRuntimeNames(settings);
    files.insert(files.end(), runtime.begin(), runtime.end());
    // An empty data folder name (before MakeDataFolderName) is left out, since it would name the
    // publish folder itself.
    if (!settings.dataFolder.empty()) files.push_back(settings.dataFolder + "/");
    if (!settings.flashViewer) files.push_back(MediaFolderName(settings.skin) + "/");
    return files;
}

bool CopyViewerRuntime(const PublishSettings& settings)
{
    const std::string root = TemplateRoot(settings);
    for (const std::string& name : ViewerRuntimeNames(settings)) {
        const std::string source = root + name;
        // FALSE lets CopyFile overwrite an earlier tour's file; the first file that fails stops
        // the loop, and files already copied stay.
        if (!CopyFile(source.c_str(), Join(settings.publishFolder, name).c_str(), FALSE)) {
            ShowMessage("Cannot copy file:\n" + source);
            return false;
        }
    }
    return true;
}

namespace {

bool CopyMediaFolder(const std::string& source, const PublishSettings& settings)
{
    // CopyFolder reports a source it cannot read itself; a missing one is
    // reported here, once.
    if (!IsFolder(source)) {
        ShowMessage("Cannot copy folder:\n" + source);
        return false;
    }
    return CopyFolder(source.c_str(), Join(settings.publishFolder, MediaFolderName(settings.skin)).c_str());
}

}  // namespace

bool CopyCommonMedia(const PublishSettings& settings)
{
    return CopyMediaFolder(TemplateRoot(settings) + "QuorvaneTour_media\\common", settings);
}

bool CopySkinMedia(const PublishSettings& settings)
{
    return CopyMediaFolder(
        SkinMediaFolder(settings.programFolder.c_str(), settings.templateFolder.c_str(), settings.skin), settings);
}

// The parameter file goes into the data folder, so CreateTourFolders must have run.
bool WriteFlashParamFile(const PublishSettings& settings, TourNorvik* tree)
{
    const std::string path = Join(Join(settings.publishFolder, settings.dataFolder), kFlashPrmFile);
    char* text = tree ? tree->GetXmlText(path.c_str()) : nullptr;
    bool written = false;
    if (text) {
        written = WriteParamFile(path, text);
        // The text is handed back to the tree that made it once it has been written.
        tree->FreeXmlText(text);
    }
    // A null tree, no text, or a failed write all lead to this same message.
    if (!written) ShowMessage("Cannot save tour prm file!\nPlease close it if opened & try again\n");
    return written;
}

// Quality 0 gives 128, 1 gives 80, and any other value, 2 or negative, gives 40.
int SoundBitRate(int quality) { return quality == 0 ? 128 : quality == 1 ? 80 : 40; }

float FitHotSpotZoom(float zoom, int width, int height, int boxWidth, int boxHeight)
{
    // Non-positive zoom or size is returned as it is, which also avoids dividing by zero below.
    if (zoom <= 0.0f || width <= 0 || height <= 0) return zoom;
    // Example: zoom 2 on a 400x300 picture in a 640x480 box gives f = min(640/800, 480/600) = 0.8,
    // so zoom 1.6 and a 640x480 result; f of 1 or more leaves the zoom unchanged, so it is never
    // enlarged.
    const double f = std::min(static_cast<double>(boxWidth) / (width * static_cast<double>(zoom)),
                              static_cast<double>(boxHeight) / (height * static_cast<double>(zoom)));
    return f < 1.0 ? static_cast<float>(zoom * f) : zoom;
}

namespace {

// The vista's shown thumbnail as "<name up to its first dot>_thumb.jpg":
// the file the tour page announces for its strip.
bool WriteVistaThumbnail(const PublishSettings& settings, Vista& vista)
{
    const RefPtr<Image> thumbnail = RefPtr<Image>::adopt(vista.GetShownThumbnail());
    // A vista without a shown thumbnail is not an error; nothing is written for it.
    if (!thumbnail) return true;
    std::string name = PublishedDataName(settings, vista.GetFileName());
    const size_t cut = name.find('.');
    // Cut at the first dot: "a.b.jpg" becomes "a_thumb.jpg".
    if (cut != std::string::npos) name.resize(cut);
    const std::string path = Join(Join(settings.publishFolder, settings.dataFolder), name + "_thumb.jpg");
    if (SaveTourImage(thumbnail.get(), path.c_str(), nullptr, settings.quality) != 0) {
        ShowMessage("Cannot save image:\n" + path);
        return false;
    }
    return true;
}

// The script forms of a vista's pictures (its preview and tiles), which the
// browser runtime draws into the view from them when the tour was opened
// from the disk (platform/webviewer/script_form.h).
bool WriteScriptForms(const VistaImageSet& pictures)
{
    // One script form per file the size-only pass recorded; the first failure stops, with `cause`
    // telling why.
    for (int k = 0; k < pictures.GetFileCount(); ++k) {
        const std::string file = win::ResolvePath(pictures.files.GetName(k));
        int cause = 0;
        if (!webviewer::WriteScriptForm(file, &cause)) {
            ShowMessage("Cannot save file:\n" + webviewer::ScriptFormPath(file) + ": " + RegularFileErrorText(cause));
            return false;
        }
    }
    return true;
}

bool WriteHotSpotImages(const PublishSettings& settings, const Vista& vista)
{
    const TourProject& project = *settings.project;
    // Flash fits hot-spot pictures to the page box, the Java viewer to the viewer box; right and
    // bottom are passed as the box's width and height.
    const RECT box = project.GetLayoutBox(settings.flashViewer ? kPageBox : kViewerBox);
    // Two passes over the vista's hot spots, group true first, each walk starting from null.
    for (bool group : {true, false}) {
        for (const HotSpot* spot = vista.FindNextHotSpot(nullptr, group); spot;
             spot = vista.FindNextHotSpot(spot, group)) {
            Image* picture = spot->GetImage();
            if (!spot->ShowsImage() || !picture) continue;
            int x = 0, y = 0, width = 0, height = 0;
            spot->GetCrop(x, y, width, height);
            // A crop without area means the whole picture.
            if (width <= 0 || height <= 0) {
                x = y = 0;
                width = picture->GetWidth();
                height = picture->GetHeight();
            }
            // The hot spot's float value is its zoom; an unset one shows the
            // picture at its size.
            float zoom = spot->GetFloatValue() > 0.0f ? spot->GetFloatValue() : 1.0f;
            zoom = FitHotSpotZoom(zoom, width, height, box.right, box.bottom);
            // Hot spot id 7 gives "HspImg-00007.jpg"; ids tell the files apart within the data
            // folder.
            const std::string path = Join(Join(settings.publishFolder, settings.dataFolder),
                                          Format("HspImg-%05d.jpg", spot->GetId()));
            // Region form (origin, width, height), as the image library
            // defines its zoom.
            Image* zoomed = picture->ZoomImage(x, y, width, height, zoom, zoom);
            // A zoom that gave no image counts as a failed save (-1).
            const int saved = zoomed ? SaveTourImage(zoomed, path.c_str(), nullptr, settings.quality) : -1;
            // The zoomed copy is released whether or not it was saved.
            if (zoomed) ReleaseImage(zoomed);
            if (saved != 0) {
                ShowMessage("Cannot save image:\n" + path);
                return false;
            }
        }
    }
    return true;
}

}  // namespace

bool PublishMedia(const PublishSettings& settings)
{
    if (!settings.project) return false;
    TourProject& project = *settings.project;
    // The size limits are computed once and used for every vista.
    const TourImageSizes sizes = TourImageSizes::Compute(settings.fieldOfView, settings.flashViewer,
                                                         settings.pageWidth);
    for (int i = 0; i < project.GetVistaCount(); ++i) {
        Vista* vista = project.GetVista(i);
        const std::string published = PublishedDataPath(settings, vista->GetFileName());
        float fovH = 0.0f, fovV = 0.0f;
        project.GetViewerFov(vista, fovH, fovV);
        // The pictures, then (by the size-only pass) the names of what was
        // written, for their script forms.
        auto make = [&](VistaImageSet* sizesOnly) {
            // Photographs and panoramas get different width limits; a spin speed of zero or more
            // is passed as true.
            return MakeVistaImages(vista->GetFileName(), published.c_str(), fovH, fovV,
                                   vista->IsPhotograph() ? sizes.pictureWidthLimit : sizes.panoramaWidthLimit,
                                   sizes.pixelBudget, settings.quality, vista, settings.spinSpeed >= 0, sizesOnly);
        };
        VistaImageSet written;
        // The second call, with a set to fill, only records the names of what the first call
        // wrote, for WriteScriptForms.
        if (!make(nullptr) || !make(&written)) {
            ShowMessage(std::string("Cannot publish the images of:\n") +
                        (vista->GetFileName() ? vista->GetFileName() : ""));
            return false;
        }
        // Per vista: script forms, thumbnail, then hot-spot images; the first failure ends the
        // publish with earlier files left in place.
        if (!WriteScriptForms(written) || !WriteVistaThumbnail(settings, *vista) ||
            !WriteHotSpotImages(settings, *vista))
            return false;
    }

    // The map pictures of the tour map.
    const TourMapSettings& tourMap = project.GetTourMap();
    for (int j = 0; j < tourMap.GetMapCount(); ++j) {
        const TourMap* map = tourMap.GetMap(j);
        // Invalid maps are skipped here as in ChooseDataNames, which gave only valid ones a name.
        if (!map || !map->IsValid() || !map->GetImageFile()) continue;
        const std::string destination = PublishedDataPath(settings, map->GetImageFile());
        // FALSE lets CopyFile overwrite a map image of an earlier publish.
        if (!CopyFile(map->GetImageFile(), destination.c_str(), FALSE)) {
            ShowMessage(std::string("Cannot copy file:\nfrom:  ") + map->GetImageFile() + "\nto:  " + destination);
            return false;
        }
    }

    for (int s = 0; s < project.GetSoundCount(); ++s) {
        const TourSound* sound = project.GetSound(s);
        // Sounds without a path are skipped; ChooseDataNames gave them no name either.
        if (!sound || sound->path.empty()) continue;
        const std::string destination = PublishedDataPath(settings, sound->path.c_str());
        // For the Flash viewer the destination carries the name chosen for the sound's MP3 form.
        if (!PublishSound(sound->path.c_str(), destination.c_str(), settings.flashViewer,
                          SoundBitRate(settings.quality))) {
            ShowMessage("Cannot copy file:\n" + sound->path + "\nPlease reload in Sound tab page and publish again.");
            return false;
        }
    }
    return true;
}

bool RunPublish(PublishSettings& settings, const std::function<void(int)>& progress)
{
    // `progress` is optional; an empty function is never called.
    auto report = [&](int position) {
        if (progress) progress(position);
    };
    // Missing inputs fail quietly, with no message.
    if (settings.publishFolder.empty() || settings.pageName.empty() || !settings.project) return false;
    // The name is judged as typed: ".." is a folder, whatever extension
    // completing it would give.
    if (!IsSafePageName(settings.pageName)) {
        Logger::log("ERROR RunPublish: refused tour page name \"%s\" (a folder or \"..\" in it)", 1,
                    settings.pageName.c_str());
        ShowMessage("The tour page name may not hold a folder:\n" + settings.pageName);
        return false;
    }
    // Checked as typed first, then completed: "tour" becomes "tour.htm".
    settings.pageName = TourPageFileName(settings.pageName);
    if (settings.flashViewer && !NewFlashTree()) {
        ShowMessage("Allocation error.");
        return false;
    }
    // Both naming steps run before any step that writes or refers to a data file.
    MakeDataFolderName(settings);
    ChooseDataNames(settings);
    TourNorvik* tree = settings.flashViewer ? GetFlashTree() : nullptr;

    // Its result is not checked; the publish goes on.
    EmptyMediaFolder(settings);
    report(10);
    RemoveDataFolder(settings);  // reported; the publish goes on
    report(20);

    bool ok = CreateTourFolders(settings);
    if (settings.flashViewer) {
        if (ok) {
            report(30);
            // AddTourMapPrms runs even when FillFlashViewerPrms failed, because it is the left
            // operand; either failure is only logged.
            bool filled = FillFlashViewerPrms(*settings.project, settings, *tree);
            filled = AddTourMapPrms(*settings.project, *tree, &settings) && filled;
            if (!filled) Logger::log("ERROR RunPublish: the tour document refused a viewer value", 1);
            // The tour page stores the page size the starter page reads, so it must come first.
            ok = WriteTourPage(settings, tree) && WriteStarterPage(settings);
        }
        // Each position is reported only while every step so far has succeeded.
        if (ok) report(50);
        ok = ok && PublishMedia(settings);
        if (ok) report(70);
        ok = ok && CopyViewerRuntime(settings);
        if (ok) report(80);
        // The parameter file is written last, after WriteTourPage has also put its page values
        // into the tree.
        ok = ok && WriteFlashParamFile(settings, tree);
        if (ok) report(90);
        // Runs whether or not the steps succeeded, so the tree never outlives a Flash publish.
        DeleteFlashTree();
    } else {
        if (ok) report(30);
        ok = ok && PublishMedia(settings);
        if (ok) report(40);
        ok = ok && CopyViewerRuntime(settings);
        if (ok) report(50);
        ok = ok && CopyCommonMedia(settings);
        if (ok) report(60);
        ok = ok && CopySkinMedia(settings);
        if (ok) report(70);
        if (ok) {
            // The parameter files show their own messages.
            ok = SaveAppletPrmFile(*settings.project, settings) &&
                 SaveTourMapPrmFile(*settings.project, settings) && WriteTourPage(settings, nullptr);
        }
        if (ok) report(80);
        ok = ok && WriteStarterPage(settings);
        if (ok) report(90);
    }
    // 100 is reported even after a failed step, so the progress display always ends.
    report(100);
    return ok;
}
