// The suite as a user gets it. The program folder, as built (build/app,
// where ./build.sh run starts the program) and as installed (cmake --install)
// and then copied elsewhere, holds every module and program the suite looks
// up by name (core/program_folder_files.h) under the name the lookup makes,
// each running on the libraries of that folder, and beside it the page Help >
// Tutorial opens, a real page naming what the program shows; the copied
// installation starts. And the built program, started as ./build.sh run starts it (no
// LD_LIBRARY_PATH, another working folder) on a virtual display and driven
// by the keys and the pointer, saves its panorama as a QuickTime movie that
// ffprobe reads, opens the screen saver's configuration and the viewer on
// the panorama, and leaves no finished child behind.
#include "app/panorama/quicktime_save_dlg.h"
#include "app/shell/img_browser.h"
#include "app/shell/pellicot.h"
#include "app/tests/app_test_fixture.h"
#include "app/tests/background_program.h"
#include "core/program_folder_files.h"
#include "platform/win/gdi/text_layout.h"
#include "platform/win/services/file_system.h"
#include "platform/win/services/shell.h"
#include "platform/win/window/resources.h"
#include "platform/win/window/system.h"
#include "platform/win/frames/user_actions.h"
#include "platform/win/window/window_system.h"
#include "testkit/testkit.h"
// Last: Xlib's macros must not reach the headers above.
#include "platform/win/present_x11/tests/display_session.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using desktoptest::At;
using desktoptest::BackgroundProgram;
using desktoptest::Within;
using displaytest::kHangGuardMs;
using displaytest::ShownWindow;

constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 1000;

const std::string kProgram = FENDRAKE_PROGRAM;

// What the dynamic linker makes of a file's needed libraries, as ldd reports
// it without LD_LIBRARY_PATH: library name -> the path it is loaded from
// ("" when it is not found).
std::map<std::string, std::string> ResolvedLibraries(const std::string& file, std::string* report)
{
    const auto run = testkit::Run("env -u LD_LIBRARY_PATH ldd '" + file + "' 2>&1");
    *report = run.output;
    std::map<std::string, std::string> resolved;
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t arrow = line.find(" => ");
        if (arrow == std::string::npos) continue;
        const std::string name = line.substr(line.find_first_not_of(" \t"), arrow - line.find_first_not_of(" \t"));
        std::string path = line.substr(arrow + 4);
        path = path.starts_with("not found") ? std::string() : path.substr(0, path.find(" ("));
        resolved[name] = path;
    }
    return resolved;
}

// Every module and program the suite looks up, and the application itself,
// lie in `folder` under the names the platform layer makes of the lookups
// ("Jpegkit.dll" is libJpegkit.so, "\\Drowsel.exe" the program Drowsel), and
// every library each of them needs is found, the suite's own in `folder`.
// With `everyProgram`, so does every other program of the folder (the
// control host among them); the built folder also holds the test programs,
// which load the libraries from their build folders.
void ExpectLookupsResolveIn(const std::string& folder, bool everyProgram)
{
    SCOPED_TRACE("program folder " + folder);
    win::SetProgramFolder(folder);
    std::map<std::string, std::string> files{
        {folder + "/" + fs::path(kProgram).filename().string(), "the application"}};
    for (const programfolder::Entry& entry : programfolder::kEntries) {
        files.emplace(entry.kind == programfolder::Kind::Module ? folder + "/" + win::LibraryFileName(entry.name)
                                                                : win::ProgramPath(entry.name),
                      entry.name);
    }
    if (everyProgram) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string path = entry.path().string();
            if (entry.is_regular_file() && !path.ends_with(".so") && access(path.c_str(), X_OK) == 0)
                files.emplace(path, "a program of the folder");
        }
    }
    win::SetProgramFolder("");
    for (const auto& [file, lookup] : files) {
        SCOPED_TRACE(lookup + " as " + file);
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0) << "not in the program folder";
        EXPECT_TRUE(S_ISREG(st.st_mode));
        if (!file.ends_with(".so") && !file.ends_with(".ocx")) {  // libraries need not be executable
            EXPECT_EQ(access(file.c_str(), X_OK), 0);
        }
        std::string report;
        const auto resolved = ResolvedLibraries(file, &report);
        EXPECT_FALSE(resolved.empty()) << report;
        for (const auto& [name, path] : resolved) {
            EXPECT_FALSE(path.empty()) << name << " is not found: " << report;
            if (fs::exists(fs::path(folder) / name)) {
                EXPECT_EQ(fs::path(path).lexically_normal(), (fs::path(folder) / name).lexically_normal())
                    << name << " is not taken from the program folder";
            }
        }
    }
}

// The names a page gives in bold (<span class="ui">...</span>) as a reader
// sees them: "&gt;" read as ">", a line break as a blank.
std::vector<std::string> BoldNames(const std::string& page)
{
    static const std::string open = "<span class=\"ui\">";
    std::vector<std::string> names;
    for (size_t at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
        const size_t from = at + open.size();
        const size_t end = page.find("</span>", from);
        if (end == std::string::npos) break;
        std::string name;
        for (size_t i = from; i < end; ++i) {
            if (page.compare(i, 4, "&gt;") == 0) {
                name += '>';
                i += 3;
            } else if (page.compare(i, 5, "&amp;") == 0) {
                name += '&';
                i += 4;
            } else if (std::isspace(static_cast<unsigned char>(page[i]))) {
                if (!name.empty() && name.back() != ' ') name += ' ';
            } else {
                name += page[i];
            }
        }
        names.push_back(name);
    }
    return names;
}

// A menu item's or a control's text as the program shows it: the mnemonic's
// "&" drawn as an underline, the keys after a tab and a trailing "..." left
// out.
std::string AsShown(const std::string& text)
{
    std::string shown = win::ParsePrefix(text.substr(0, text.find('\t'))).shown;
    while (!shown.empty() && (shown.back() == '.' || shown.back() == ' ')) shown.pop_back();
    return shown;
}

// Whether `items` hold the menu path `path` from its part `depth` on.
bool MenuHolds(const std::vector<win::MenuItemTemplate>& items, const std::vector<std::string>& path, size_t depth)
{
    for (const win::MenuItemTemplate& item : items) {
        if (AsShown(item.text) != path[depth]) continue;
        if (depth + 1 == path.size() || MenuHolds(item.popup, path, depth + 1)) return true;
    }
    return false;
}

// The program's three menu bars (main window, panorama and pair windows,
// image windows).
constexpr UINT kMenuBars[] = {130, 129, 273};

// Whether the started program shows `name` as a page gives it: a menu path
// ("File > Save Panorama As") in one of its menu bars; any other name as a
// menu's or item's, a dialog's or a bar's control's text, a dialog's or a
// window's caption or a toolbar button's tip.
bool TheProgramShows(const std::string& name, const std::set<std::string>& windowCaptions)
{
    std::vector<std::string> path;
    for (size_t from = 0;;) {
        const size_t gt = name.find(" > ", from);
        path.push_back(name.substr(from, gt == std::string::npos ? std::string::npos : gt - from));
        if (gt == std::string::npos) break;
        from = gt + 3;
    }
    for (UINT bar : kMenuBars)
        if (const win::MenuTemplate* menu = win::Resources::FindMenu(bar); menu && MenuHolds(menu->items, path, 0))
            return true;
    if (path.size() > 1) return false;
    std::set<std::string> shown = windowCaptions;
    std::function<void(const std::vector<win::MenuItemTemplate>&)> addItems = [&](const auto& items) {
        for (const win::MenuItemTemplate& item : items) {
            shown.insert(AsShown(item.text));
            addItems(item.popup);
        }
    };
    for (UINT bar : kMenuBars)
        if (const win::MenuTemplate* menu = win::Resources::FindMenu(bar)) addItems(menu->items);
    win::ResourceModule& app = win::Resources::App();
    for (UINT id : app.DialogIds()) {
        const win::DialogTemplate* dialog = app.FindDialog(id);
        shown.insert(AsShown(dialog->caption));
        for (const win::ControlTemplate& control : dialog->controls) shown.insert(AsShown(control.text));
    }
    for (UINT id = 0; id < 0x10000; ++id)
        if (const win::ToolBarTemplate* bar = app.FindToolBar(id))
            for (UINT command : bar->commands)
                if (command) shown.insert(win::CommandTip(command));
    return shown.count(name) != 0;
}

// The streams ffprobe reports in its compact form ("stream|key=value|..."),
// each as its keys and values.
std::vector<std::map<std::string, std::string>> ProbedStreams(const std::string& report)
{
    std::vector<std::map<std::string, std::string>> streams;
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("stream|")) continue;
        std::map<std::string, std::string>& stream = streams.emplace_back();
        std::istringstream fields(line.substr(7));
        std::string field;
        while (std::getline(fields, field, '|')) {
            const size_t equals = field.find('=');
            if (equals != std::string::npos) stream[field.substr(0, equals)] = field.substr(equals + 1);
        }
    }
    return streams;
}

// The children of a process and the state letter of each ('Z': ended and
// not reaped).
std::map<int, char> ChildrenOf(int parent)
{
    std::map<int, char> children;
    // A process that ends meanwhile reads as empty, and is passed over.
    std::error_code ec;
    for (fs::directory_iterator it("/proc", fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string all = testkit::ReadText((it->path() / "stat").string());
        const std::string text = all.substr(0, all.find('\n'));
        // "pid (comm) state ppid ...": the name may hold blanks and brackets.
        const size_t close = text.rfind(')');
        if (close == std::string::npos || close + 4 > text.size()) continue;
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        int ppid = 0;
        if (rest >> state >> ppid && ppid == parent) children[std::stoi(name)] = state;
    }
    return children;
}

// The child of `parent` running `program` (its name as /proc shows it).
int ChildRunning(int parent, const std::string& program)
{
    for (const auto& [pid, state] : ChildrenOf(parent)) {
        std::string comm = testkit::ReadText("/proc/" + std::to_string(pid) + "/comm");
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        if (comm == program.substr(0, 15) && state != 'Z') return pid;
    }
    return 0;
}

std::vector<int> Zombies(int parent)
{
    std::vector<int> zombies;
    for (const auto& [pid, state] : ChildrenOf(parent))
        if (state == 'Z') zombies.push_back(pid);
    return zombies;
}

POINT Middle(const ShownWindow& w)
{
    return POINT{w.x + w.width / 2, w.y + w.height / 2};
}

class ProgramFolderTest : public AppTest {
protected:
    // The environment of a program run by the test: the display, per-user
    // folders and a temporary folder of the test's own, no library path.
    std::string Environment(const std::string& display, const std::string& workingFolder)
    {
        fs::create_directories(workingFolder);
        fs::create_directories(Home().file("run-tmp"));
        return "env -u LD_LIBRARY_PATH -C '" + workingFolder + "' DISPLAY=" + display + " XDG_CONFIG_HOME='" +
               Home().file("run-config") + "' XDG_DATA_HOME='" + Home().file("run-data") + "' FENDRAKE_APPDATA='" +
               Home().file("run-appdata") + "' TMPDIR='" + Home().file("run-tmp") + "' ";
    }

    // A full panorama (360 by 180 degrees) of 1024 x 512 pixels: a picture
    // of ImageMagick's with the world-map descriptor in a comment.
    std::string MakePanorama()
    {
        fs::create_directories(Home().file("pictures"));
        const std::string plain = Home().file("pictures/plain.jpg");
        const auto made = testkit::Run("convert -size 1024x512 gradient:skyblue-darkgreen -fill orange -draw "
                                       "'circle 300,200 340,240' -fill navy -draw 'rectangle 600,280 900,400' '" +
                                       plain + "' 2>&1");
        EXPECT_EQ(made.status, 0) << made.output;
        const std::string pano = Home().file("pictures/pano.jpg");
        testkit::WriteBytes(pano, testkit::WithJpegComment(testkit::ReadBytes(plain),
                                                           testkit::PanoramaDescriptor(1024, 0, 0, 0)));
        return pano;
    }

    // What the evidence of a failure is: the screen and the program's output.
    std::string Evidence(const displaytest::VirtualDisplay& display)
    {
        const fs::path kept = fs::temp_directory_path() / ("fendrake_program_folder_" + std::to_string(getpid()));
        std::error_code error;
        fs::create_directories(kept, error);
        testkit::Run("DISPLAY=" + display.Name() + " import -window root '" + (kept / "screen.png").string() +
                     "' 2>/dev/null");
        fs::copy_file(Home().file("program.log"), kept / "program.log", fs::copy_options::overwrite_existing, error);
        return " (the screen and the program's output are kept in " + kept.string() + ")";
    }

    testkit::CommandResult Do(const displaytest::VirtualDisplay& display, const std::string& commands)
    {
        return displaytest::Xdotool(display.Name(), commands);
    }

    // Help > Tutorial of the program whose program folder is `folder`
    // (started headless here on first use) opens a page that lies where the
    // command looks, beside the program folder, and is a real page: the main
    // job's steps, each button, window and menu item named in bold as the
    // program shows it.
    void ExpectTheTutorialOpensFrom(const std::string& folder)
    {
        SCOPED_TRACE("program folder " + folder);
        if (!m_app) {
            ASSERT_TRUE(Start());
        }
        Manager().ShowImageTray();
        Manager().ShowImageBrowser(0, true);
        ASSERT_NE(Manager().GetImageTray(), nullptr);
        ASSERT_NE(Manager().GetImageBrowser(), nullptr);
        const std::set<std::string> windows{Manager().GetImageTray()->GetWindowText(),
                                            Manager().GetImageBrowser()->GetWindowText()};
        CFendrakeApp::SetProgramDir(folder);
        win::ClearShellRequests();
        const size_t boxes = Prompter().MessageBoxes().size();
        Main().SendMessage(WM_COMMAND, 33159, 0);
        CFendrakeApp::SetProgramDir(ProgramDir());
        ASSERT_EQ(win::ShellRequests().size(), 1u) << "Help > Tutorial opened nothing";
        EXPECT_EQ(Prompter().MessageBoxes().size(), boxes);
        const fs::path file = win::ResolvePath(win::ShellRequests()[0].file);
        EXPECT_EQ(file.parent_path().parent_path(), fs::path(folder).parent_path()) << file;
        ASSERT_TRUE(fs::is_regular_file(file)) << file;
        const std::string page = testkit::ReadText(file.string());
        EXPECT_TRUE(page.starts_with("<!DOCTYPE html>")) << file;
        EXPECT_NE(page.find("<title>"), std::string::npos) << file;
        const std::vector<std::string> names = BoldNames(page);
        for (const char* step : {"Load", "File > Load Images To Pellicot", "Load Selections", "Stitch", "Blend",
                                 "File > Save Panorama As"})
            EXPECT_NE(std::find(names.begin(), names.end(), step), names.end()) << "the page does not name " << step;
        for (const std::string& name : names) EXPECT_TRUE(TheProgramShows(name, windows)) << "\"" << name << "\"";
    }
};

TEST_F(ProgramFolderTest, EveryLookupResolvesInTheBuiltFolderAndInACopiedInstallation)
{
    for (const char* tool : {"ldd", "Xvfb"}) ASSERT_TRUE(testkit::RequireTool(tool));
    ExpectLookupsResolveIn(fs::path(kProgram).parent_path().string(), false);
    ExpectTheTutorialOpensFrom(fs::path(kProgram).parent_path().string());

    // Installed into one prefix, copied to another, the first one removed.
    const std::string installed = Home().file("installed");
    const auto install = testkit::Run("'" FENDRAKE_CMAKE_COMMAND "' --install '" FENDRAKE_BINARY_DIR "' --prefix '" +
                                      installed + "' 2>&1");
    ASSERT_EQ(install.status, 0) << install.output;

    // The desktop's menu starts the application and the viewer from their
    // entries, with their icons.
    for (const char* entry : {"fendrake.desktop", "vistrel.desktop"}) {
        SCOPED_TRACE(entry);
        const std::string text = testkit::ReadText(installed + "/share/applications/" + entry);
        ASSERT_NE(text.find("[Desktop Entry]"), std::string::npos) << text;
        const size_t exec = text.find("\nExec=\"");
        ASSERT_NE(exec, std::string::npos) << text;
        const std::string program = text.substr(exec + 7, text.find('"', exec + 7) - exec - 7);
        EXPECT_EQ(fs::path(program).parent_path(), fs::path(installed) / FENDRAKE_INSTALL_FOLDER);
        EXPECT_EQ(access(program.c_str(), X_OK), 0) << program;
        const size_t icon = text.find("\nIcon=");
        ASSERT_NE(icon, std::string::npos) << text;
        const std::string iconFile = text.substr(icon + 6, text.find('\n', icon + 6) - icon - 6);
        EXPECT_TRUE(fs::is_regular_file(iconFile)) << iconFile;
        EXPECT_TRUE(iconFile.starts_with(installed)) << iconFile;
    }

    const std::string copied = Home().file("elsewhere/fendrake");
    fs::create_directories(fs::path(copied).parent_path());
    const auto copy = testkit::Run("cp -a '" + installed + "' '" + copied + "' 2>&1");
    ASSERT_EQ(copy.status, 0) << copy.output;
    fs::remove_all(installed);
    const std::string folder = copied + "/" FENDRAKE_INSTALL_FOLDER;
    ExpectLookupsResolveIn(folder, true);
    ExpectTheTutorialOpensFrom(folder);
    // The data folders lie beside the programs as in the built folder.
    const fs::path built = fs::path(kProgram).parent_path();
    for (const char* data : {"Fendrake.cfg", "wait.gif", "ptviewer.jar", "ptviewer.class",
                             "WebLinks/WebPageSample.htm", "WebLinks/QuorvaneViewer.js", "WebLinksTm",
                             "Fendrake.chm/index.htm", "Fendrake.chm/Introduction.htm", "Fendrake.chm/Trelmond.htm"}) {
        SCOPED_TRACE(data);
        EXPECT_TRUE(fs::exists(fs::path(folder) / data));
        if (fs::is_regular_file(built / data)) {
            EXPECT_EQ(testkit::ReadBytes(folder + "/" + data), testkit::ReadBytes((built / data).string()));
        }
    }
    EXPECT_FALSE(fs::is_empty(fs::path(folder) / "WebLinksTm"));

    // The copy runs: its command starts the application, which maps the
    // suite's libraries from the copy.
    displaytest::VirtualDisplay display;
    ASSERT_TRUE(display.Start(Home().file("display"), "1280x1024x24")) << "Xvfb did not start";
    BackgroundProgram program;
    ASSERT_TRUE(program.Start(Environment(display.Name(), Home().file("work")) + "'" + copied + "/bin/fendrake'",
                              Home().file("program.log")));
    ShownWindow main;
    ASSERT_TRUE(displaytest::WaitForWindow(display.Name(), "Quorvane Fendrake", main, kHangGuardMs, true))
        << testkit::ReadText(Home().file("program.log")) << Evidence(display);
    const std::string maps = testkit::ReadText("/proc/" + std::to_string(program.Pid()) + "/maps");
    int fromCopy = 0;
    std::istringstream lines(maps);
    std::string line;
    std::set<std::string> mapped;
    while (std::getline(lines, line)) {
        const size_t slash = line.find('/');
        if (slash != std::string::npos) mapped.insert(line.substr(slash));
    }
    for (const std::string& path : mapped) {
        if (!fs::exists(fs::path(folder) / fs::path(path).filename())) continue;
        EXPECT_EQ(fs::path(path).parent_path(), fs::canonical(folder)) << path;
        ++fromCopy;
    }
    EXPECT_GT(fromCopy, 20) << maps;
    program.Stop();
}

// Where the runtime puts what the person clicks, found by running the
// program headless on a screen of the display's size.
struct ProgramLayout {
    POINT statusBar{};     // the main frame's status bar, where a click does nothing
    POINT movieSave{};     // the QuickTime dialog's "Save" and "Cancel", from its corner
    POINT movieCancel{};
};

TEST_F(ProgramFolderTest, TheBuiltProgramSavesAMovieAndStartsTheScreenSaverAndTheViewer)
{
    for (const char* tool : {"Xvfb", "xdotool", "ffprobe", "convert", "import"})
        ASSERT_TRUE(testkit::RequireTool(tool));
    const std::string pano = MakePanorama();

    // Headless first, on the display's screen size: the panorama open, its
    // movie dialog asked for and cancelled.
    ProgramLayout at;
    win::SetScreenSize(kScreenWidth, kScreenHeight);
    ASSERT_TRUE(Start({pano}));
    // The display shows a top-level window's client area (the frame is the
    // window manager's): the status bar is its bottom.
    const POINT client = win::WindowSystem::Get().ClientOriginScreen(Main().m_hWnd);
    RECT area{};
    Main().GetClientRect(&area);
    at.statusBar = POINT{client.x + 300, client.y + area.bottom - 8};
    win::FileDialogAnswer movieName;
    movieName.ok = true;
    movieName.paths = {Home().file("probe.mov")};
    Prompter().ExpectFileDialog("Save Panorama Image", movieName);
    Prompter().ExpectDialog(CQuickTimeSaveDlg::kTemplateId, [&](CDialog& d) {
        const POINT corner = win::WindowSystem::Get().ClientOriginScreen(d.m_hWnd);
        auto centre = [&](int id) {
            const RECT r = win::WindowSystem::Get().WindowRectScreen(d.GetDlgItem(id)->m_hWnd);
            return POINT{(r.left + r.right) / 2 - corner.x, (r.top + r.bottom) / 2 - corner.y};
        };
        at.movieSave = centre(CQuickTimeSaveDlg::kSaveButton);
        at.movieCancel = centre(IDCANCEL);
        win::user::ClickControl(d.GetDlgItem(IDCANCEL));
    });
    Main().SendMessage(WM_COMMAND, 32774, 0);  // File > Save Panorama As
    ASSERT_NE(at.movieSave.x, 0) << "the movie dialog was not shown headless";

    // The program as ./build.sh run starts it, from another folder.
    displaytest::VirtualDisplay display;
    ASSERT_TRUE(display.Start(Home().file("display"), std::to_string(kScreenWidth) + "x" +
                                                          std::to_string(kScreenHeight) + "x24"))
        << "Xvfb did not start";
    BackgroundProgram fendrake;
    ASSERT_TRUE(fendrake.Start(Environment(display.Name(), Home().file("work")) + "'" + kProgram + "' '" + pano + "'",
                               Home().file("program.log")));
    const int pid = fendrake.Pid();
    ShownWindow main;
    ASSERT_TRUE(displaytest::WaitForWindow(display.Name(), "Quorvane Fendrake", main, kHangGuardMs, true))
        << Evidence(display);
    auto noZombie = [&](const char* after) {
        EXPECT_TRUE(Within(kHangGuardMs, [&] { return Zombies(pid).empty(); }))
            << "a finished child of the program is not reaped after " << after << Evidence(display);
    };

    // File > Save Panorama As, a name ending in ".mov": the QuickTime dialog,
    // whose Save writes the movie through the writer of the program folder.
    const std::string movie = Home().file("movies/pano.mov");
    fs::create_directories(fs::path(movie).parent_path());
    // A click on the status bar gives the main window the keyboard (the
    // program takes it itself: there is no window manager here); a menu's
    // keys go once it has dropped, a dialog's once it has the keyboard.
    auto keyboardToMain = [&] {
        return displaytest::ClickForKeyboard(display.Name(), main.id, at.statusBar.x, at.statusBar.y);
    };
    ASSERT_TRUE(keyboardToMain()) << Evidence(display);
    ASSERT_TRUE(displaytest::MenuKeys(display.Name(), "alt+f", "a"))
        << "no item picked in the Alt+F menu" << Evidence(display);
    ShownWindow chooser;
    ASSERT_TRUE(displaytest::WaitForWindow(display.Name(), "Save Panorama Image", chooser, kHangGuardMs))
        << Evidence(display);
    ASSERT_EQ(Do(display, "mousemove " + At(Middle(chooser))).status, 0);
    ASSERT_TRUE(displaytest::KeyboardIn(display.Name(), chooser.id, kHangGuardMs)) << Evidence(display);
    ASSERT_EQ(Do(display, "key ctrl+a type '" + movie + "'").status, 0);
    ASSERT_TRUE(displaytest::KeyUntilGone(display.Name(), chooser.id, "Return"))
        << "Return does not end the chooser" << Evidence(display);
    ShownWindow movieDialog;
    ASSERT_TRUE(displaytest::WaitForWindow(display.Name(), "Save QuickTime File", movieDialog, kHangGuardMs))
        << "no QuickTime dialog" << Evidence(display);
    ASSERT_EQ(Do(display,
                 "mousemove " + At(POINT{movieDialog.x + at.movieSave.x, movieDialog.y + at.movieSave.y}) + " click 1")
                  .status,
              0);
    // ffprobe reads a QuickTime VR movie: its VR world and panorama tracks
    // and the picture track, JPEG strips as high as the panorama that side
    // by side make its whole width.
    std::vector<std::map<std::string, std::string>> streams;
    testkit::CommandResult probe;
    ASSERT_TRUE(Within(kHangGuardMs,
                       [&] {
                           probe = testkit::Run(
                               "ffprobe -v error -show_entries "
                               "stream=codec_type,codec_name,codec_tag_string,width,height,nb_frames -of compact '" +
                               movie + "' 2>&1");
                           streams = ProbedStreams(probe.output);
                           return probe.status == 0 && !streams.empty();
                       }))
        << "no movie that ffprobe reads: " << probe.output << Evidence(display);
    std::set<std::string> tags;
    int pictureColumns = 0;
    for (auto& stream : streams) {
        tags.insert(stream["codec_tag_string"]);
        if (stream["codec_type"] != "video") continue;
        EXPECT_EQ(stream["codec_name"], "mjpeg") << probe.output;
        EXPECT_EQ(stream["height"], "512") << probe.output;
        pictureColumns += std::atoi(stream["width"].c_str()) * std::atoi(stream["nb_frames"].c_str());
    }
    EXPECT_TRUE(tags.count("qtvr") && tags.count("pano")) << probe.output;
    EXPECT_EQ(pictureColumns, 1024) << probe.output;
    ASSERT_EQ(Do(display, "mousemove " + At(POINT{movieDialog.x + at.movieCancel.x, movieDialog.y + at.movieCancel.y}) +
                              " click 1")
                  .status,
              0);
    ASSERT_TRUE(Within(kHangGuardMs, [&] {
        return displaytest::ShownWindows(display.Name(), "Save QuickTime File").empty();
    })) << Evidence(display);
    noZombie("the movie");

    // Publish > Set as Screen Saver: the screen saver's configuration, a
    // child of the program; closed, it is reaped.
    ASSERT_TRUE(keyboardToMain()) << Evidence(display);
    ASSERT_TRUE(displaytest::MenuKeys(display.Name(), "alt+p", "Down Down Down Return"))
        << "no item picked in the Alt+P menu" << Evidence(display);
    ShownWindow saver;
    ASSERT_TRUE(displaytest::WaitForWindow(display.Name(), "Quorvane Drowsel Configuration", saver, kHangGuardMs))
        << "the screen saver's configuration is not shown" << Evidence(display);
    const int drowsel = ChildRunning(pid, "Drowsel");
    ASSERT_GT(drowsel, 0) << "Drowsel is not the program's child";
    ASSERT_TRUE(displaytest::ClickForKeyboard(display.Name(), saver.id, saver.x + 8, saver.y + 8)) << Evidence(display);
    ASSERT_EQ(Do(display, "key Escape").status, 0);
    EXPECT_TRUE(Within(kHangGuardMs, [&] { return !fs::exists("/proc/" + std::to_string(drowsel)); }))
        << "the ended screen saver is not reaped" << Evidence(display);
    noZombie("the screen saver");

    // Publish > View in Vistrel: the viewer on the panorama; closed from its
    // File menu, it is reaped.
    ASSERT_TRUE(keyboardToMain()) << Evidence(display);
    ASSERT_TRUE(displaytest::MenuKeys(display.Name(), "alt+p", "Return"))
        << "no item picked in the Alt+P menu" << Evidence(display);
    ShownWindow viewer;
    ASSERT_TRUE(displaytest::WaitForWindow(display.Name(), "pano.jpg", viewer, kHangGuardMs, true))
        << "the viewer did not open the panorama" << Evidence(display);
    const int vistrel = ChildRunning(pid, "Vistrel");
    ASSERT_GT(vistrel, 0) << "Vistrel is not the program's child";
    const POINT middle = Middle(viewer);
    ASSERT_TRUE(displaytest::ClickForKeyboard(display.Name(), viewer.id, middle.x, middle.y)) << Evidence(display);
    ASSERT_TRUE(displaytest::MenuKeys(display.Name(), "alt+f", "x"))
        << "no item picked in the Alt+F menu" << Evidence(display);
    EXPECT_TRUE(Within(kHangGuardMs, [&] { return !fs::exists("/proc/" + std::to_string(vistrel)); }))
        << "the ended viewer is not reaped" << Evidence(display);
    noZombie("the viewer");
    EXPECT_TRUE(fendrake.Running()) << Evidence(display);
}

}  // namespace
