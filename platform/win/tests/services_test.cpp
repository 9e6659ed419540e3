// Services with headless defaults: the profile file under the "Quorvane"
// key, the clipboard with a DIB, drags between windows with the browser's
// text, files dropped from the desktop, the shell launcher's record, the
// empty registry that makes help unavailable, timers, metrics and cursors.
#include "core/app_data.h"
#include "core/private_temp_folder.h"
#include "platform/win/services/clipboard.h"
#include "platform/win/gdi/dib.h"
#include "platform/win/services/drag_drop.h"
#include "platform/win/services/dynamic_library.h"
#include "platform/win/services/file_system.h"
#include "platform/win/services/profile.h"
#include "platform/win/services/registry_file.h"
#include "platform/win/window/resources.h"
#include "platform/win/services/shell.h"
#include "platform/win/window/system.h"
#include "platform/win/tests/win_test_fixture.h"
#include "platform/win/frames/user_actions.h"
#include "platform/win/frames/win_app.h"
#include "platform/win/window/window_system.h"
#include "platform/win/window/wnd.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class ServicesTest : public WinTest {};

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(ServicesTest, TheProfileIsAnIniFileUnderTheRegistryKeyWrittenAtOnce)
{
    CWinApp app("Fendrake");
    app.SetRegistryKey("Quorvane");
    const std::string path = Home().file("config") + "/Quorvane/Fendrake.ini";
    EXPECT_EQ(win::Profile::Get().Path(), path);
    EXPECT_EQ(app.GetProfileInt("ImgBrowser", "hPosition", -7), static_cast<UINT>(-7));
    // Left and right edges packed as two signed 16-bit values.
    const int packed = static_cast<int>(MAKELONG(static_cast<uint16_t>(-20), 780));
    EXPECT_TRUE(app.WriteProfileInt("ImgBrowser", "hPosition", packed));
    EXPECT_TRUE(app.WriteProfileString("Config", "ImageName", " C:\\pano\\a b.jpg "));
    const BYTE state[4] = {1, 2, 0, 33};
    EXPECT_TRUE(app.WriteProfileBinary("ImgBrowser", "InitState", state, 4));
    const std::string text = ReadFile(path);
    EXPECT_NE(text.find("[ImgBrowser]\nhPosition=" + std::to_string(packed) + "\nInitState=01020021\n"), std::string::npos)
        << text;
    // Leading and trailing blanks survive through quoting.
    EXPECT_NE(text.find("ImageName=\" C:\\\\pano\\\\a b.jpg \""), std::string::npos) << text;

    // Another run (a fresh read of the file) sees the same values, names
    // without regard to case.
    win::Profile::Get().Configure("Quorvane", "Fendrake");
    EXPECT_EQ(static_cast<int>(app.GetProfileInt("imgbrowser", "HPOSITION", 0)), packed);
    EXPECT_EQ(static_cast<int16_t>(LOWORD(app.GetProfileInt("ImgBrowser", "hPosition", 0))), -20);
    EXPECT_EQ(app.GetProfileString("Config", "ImageName"), " C:\\pano\\a b.jpg ");
    std::vector<BYTE> back;
    ASSERT_TRUE(app.GetProfileBinary("ImgBrowser", "InitState", back));
    EXPECT_EQ(back, (std::vector<BYTE>{1, 2, 0, 33}));
    // A null value removes the entry, a null entry the section.
    EXPECT_TRUE(app.WriteProfileString("Config", "ImageName", nullptr));
    EXPECT_EQ(app.GetProfileString("Config", "ImageName", "none"), "none");
    EXPECT_TRUE(app.WriteProfileString("ImgBrowser", nullptr, nullptr));
    EXPECT_EQ(app.GetProfileInt("ImgBrowser", "hPosition", 5), 5u);
}

// Two copies of the program share one profile. Copy B started after A
// opened p0 and read the profile then; A opens p1, then B opens p2. The
// list holds both, the newest first, and what B wrote elsewhere in the
// profile stays when A writes again.
TEST_F(ServicesTest, TwoCopiesMergeTheirRecentFilesAndKeepEachOthersEntries)
{
    CWinApp app("Fendrake");
    app.SetRegistryKey("Quorvane");
    app.LoadStdProfileSettings(10);
    app.AddToRecentFileList("/projects/p0.kzp");
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const pid_t b = fork();
    ASSERT_GE(b, 0);
    if (b == 0) {
        // Copy B: the same program, with the profile as it read it.
        char start = 0;
        const bool started = read(go[0], &start, 1) == 1;
        app.AddToRecentFileList("/projects/p2.kzp");
        const bool written = app.WriteProfileInt("ImgBrowser", "hPosition", 42);
        _exit(started && written ? 0 : 1);
    }
    app.AddToRecentFileList("/projects/p1.kzp");
    ASSERT_EQ(write(go[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(b, &status, 0), b);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(go[0]);
    close(go[1]);

    const std::vector<std::string> expected = {"/projects/p2.kzp", "/projects/p1.kzp", "/projects/p0.kzp"};
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(app.GetProfileString("Recent File List", ("File" + std::to_string(i + 1)).c_str()), expected[i]);
    app.AddToRecentFileList("/projects/p3.kzp");
    ASSERT_NE(app.m_pRecentFileList, nullptr);
    const CRecentFileList& list = *app.m_pRecentFileList;
    ASSERT_EQ(list.GetCount(), 4);
    EXPECT_EQ(list[0], "/projects/p3.kzp");
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(list[static_cast<int>(i) + 1], expected[i]);
    EXPECT_EQ(app.GetProfileInt("ImgBrowser", "hPosition", 0), 42u);
    const std::string text = ReadFile(win::Profile::Get().Path());
    EXPECT_NE(text.find("File4=/projects/p0.kzp\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("File5="), std::string::npos) << text;
}

// Restores one environment variable as it was found.
class SavedVariable {
public:
    explicit SavedVariable(const char* name) : m_name(name)
    {
        const char* value = std::getenv(name);
        m_had = value != nullptr;
        if (value) m_value = value;
    }
    ~SavedVariable()
    {
        if (m_had)
            setenv(m_name, m_value.c_str(), 1);
        else
            unsetenv(m_name);
    }
    SavedVariable(const SavedVariable&) = delete;
    SavedVariable& operator=(const SavedVariable&) = delete;

private:
    const char* m_name;
    bool m_had = false;
    std::string m_value;
};

// Without HOME (a service, a cron job) the settings go under the home
// folder the user database names, never into the shared temporary folder,
// where anyone could have made the folder first and planted links in it.
TEST_F(ServicesTest, WithoutHomeTheSettingsStayOutOfTheSharedTemporaryFolder)
{
    SavedVariable home("HOME"), config("XDG_CONFIG_HOME"), data("XDG_DATA_HOME"), state("XDG_STATE_HOME"),
        appData("FENDRAKE_APPDATA");
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "FENDRAKE_APPDATA"})
        unsetenv(name);
    const std::string user = UserHomeFolder();
    std::vector<std::string> places = {win::Profile::ConfigHome(), win::CommonAppDataFolder(), CommonAppDataRoot(),
                                       win::RegistryFile::Path()};
    for (const std::string& place : places) {
        SCOPED_TRACE(place);
        ASSERT_FALSE(place.empty());
        EXPECT_NE(place.rfind("/tmp/", 0), 0u);
        EXPECT_NE(place.rfind(SharedTempFolder() + "/.", 0), 0u);
        // Under the user's home, or (no home known at all) under the
        // program's own owner-only folder.
        EXPECT_TRUE((!user.empty() && place.rfind(user + "/", 0) == 0) ||
                    (user.empty() && place.rfind(PrivateTempFolder() + "/", 0) == 0));
    }
}

// The profile is written beside itself under a name nobody can guess, and
// never through a link planted under the name a save used to write first.
TEST_F(ServicesTest, TheProfileIsNeverWrittenThroughAPlantedLink)
{
    CWinApp app("Fendrake");
    app.SetRegistryKey("Quorvane");
    const std::string path = win::Profile::Get().Path();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const std::string victim = Home().file("victim.txt");
    std::ofstream(victim) << "the user's own file";
    std::filesystem::create_symlink(victim, path + ".new");
    EXPECT_TRUE(app.WriteProfileString("Config", "ImageName", "a.jpg"));
    EXPECT_EQ(ReadFile(victim), "the user's own file");
    EXPECT_NE(ReadFile(path).find("ImageName=a.jpg"), std::string::npos);
}

TEST_F(ServicesTest, TheRecentFileListKeepsTheNewestFirstWithoutDuplicates)
{
    CWinApp app("Vistrel");
    app.SetRegistryKey("Quorvane");
    app.LoadStdProfileSettings(3);
    for (const char* f : {"/p/a.kzp", "/p/b.jpg", "/p/c.tif", "/p/a.kzp", "/p/d.bmp"}) app.AddToRecentFileList(f);
    CRecentFileList& list = *app.m_pRecentFileList;
    ASSERT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list[0], "/p/d.bmp");
    EXPECT_EQ(list[1], "/p/a.kzp");
    EXPECT_EQ(list[2], "/p/c.tif");
    EXPECT_EQ(app.GetProfileString("Recent File List", "File1"), "/p/d.bmp");
    EXPECT_EQ(app.GetProfileString("Recent File List", "File3"), "/p/c.tif");
    // The list is read back at the next start.
    CRecentFileList again(ID_FILE_MRU_FILE1, "Recent File List", "File%d", 3);
    again.ReadList();
    EXPECT_EQ(again[1], "/p/a.kzp");
    list.Remove(0);
    EXPECT_EQ(app.GetProfileString("Recent File List", "File1"), "/p/a.kzp");
    EXPECT_EQ(app.GetProfileString("Recent File List", "File3", "gone"), "gone");
}

TEST_F(ServicesTest, TheClipboardCarriesADibBetweenOwnersAndRefusesABusyOpen)
{
    CWnd a, b;
    ASSERT_TRUE(a.CreateEx(0, nullptr, "a", WS_OVERLAPPED, RECT{0, 0, 10, 10}, nullptr, 0));
    ASSERT_TRUE(b.CreateEx(0, nullptr, "b", WS_OVERLAPPED, RECT{0, 0, 10, 10}, nullptr, 0));
    // A 3 x 2 bottom-up 24-bit DIB: header then rows padded to 4 bytes.
    const size_t rowBytes = static_cast<size_t>(DibRowBytes(3, 24));
    const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, sizeof(BITMAPINFOHEADER) + 2 * rowBytes);
    ASSERT_NE(block, nullptr);
    auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(block));
    *header = BITMAPINFOHEADER{40, 3, 2, 1, 24, BI_RGB, static_cast<DWORD>(2 * rowBytes), 0, 0, 0, 0};
    auto* bits = reinterpret_cast<unsigned char*>(header + 1);
    for (size_t i = 0; i < 2 * rowBytes; ++i) bits[i] = static_cast<unsigned char>(i);
    GlobalUnlock(block);

    ASSERT_TRUE(OpenClipboard(a.m_hWnd));
    EXPECT_FALSE(OpenClipboard(b.m_hWnd));  // busy: another window holds it
    EXPECT_TRUE(EmptyClipboard());
    EXPECT_NE(SetClipboardData(CF_DIB, block), nullptr);
    EXPECT_EQ(GlobalFree(block), block);  // the clipboard's now
    EXPECT_TRUE(CloseClipboard());

    EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
    EXPECT_EQ(GetClipboardData(CF_DIB), nullptr);  // not open
    ASSERT_TRUE(OpenClipboard(b.m_hWnd));
    const HGLOBAL got = GetClipboardData(CF_DIB);
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(GlobalSize(got), sizeof(BITMAPINFOHEADER) + 2 * rowBytes);
    const auto* h = static_cast<const BITMAPINFOHEADER*>(GlobalLock(got));
    EXPECT_EQ(h->biBitCount, 24);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(h + 1)[rowBytes + 2], rowBytes + 2);
    GlobalUnlock(got);
    EXPECT_TRUE(EmptyClipboard());
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));
    CloseClipboard();
    EXPECT_EQ(win::LiveGlobalCount(), 0u);
    a.DestroyWindow();
    b.DestroyWindow();
}

// The desktop's clipboard as a presenter would bridge it: what it was
// offered, and what another program holds.
class FakeDesktopClipboard : public win::DesktopClipboard {
public:
    std::vector<std::map<UINT, std::vector<unsigned char>>> offers;
    bool own = false;
    std::map<UINT, std::vector<unsigned char>> elsewhere;  // another program's content
    int takes = 0;
    void Offer(const std::map<UINT, std::vector<unsigned char>>& formats) override
    {
        offers.push_back(formats);
        own = true;
    }
    bool HoldsOwnOffer() override { return own; }
    bool Has(UINT format) override { return elsewhere.count(format) != 0; }
    bool Take(UINT format, std::vector<unsigned char>& bytes) override
    {
        ++takes;
        auto it = elsewhere.find(format);
        if (it == elsewhere.end()) return false;
        bytes = it->second;
        return true;
    }
};

std::string ClipboardBlockText(HGLOBAL block)
{
    if (!block) return "(none)";
    std::string text = static_cast<const char*>(GlobalLock(block));
    GlobalUnlock(block);
    return text;
}

TEST_F(ServicesTest, TheDesktopsClipboardGetsWhatTheProgramCopiesAndGivesWhatAnotherProgramCopied)
{
    FakeDesktopClipboard desktop;
    win::SetDesktopClipboard(&desktop);
    CWnd a;
    ASSERT_TRUE(a.CreateEx(0, nullptr, "a", WS_OVERLAPPED, RECT{0, 0, 10, 10}, nullptr, 0));
    auto put = [&](UINT format, const std::string& bytes) {
        const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size() + 1);
        std::memcpy(GlobalLock(block), bytes.c_str(), bytes.size() + 1);
        GlobalUnlock(block);
        SetClipboardData(format, block);
    };
    // Copied text and picture go to the desktop when the clipboard closes;
    // a format of the program's own stays in the program.
    const UINT own = RegisterClipboardFormat("Fendrake Frames");
    ASSERT_TRUE(OpenClipboard(a.m_hWnd));
    EmptyClipboard();
    put(CF_TEXT, "caption");
    put(CF_DIB, "dib bytes");
    put(own, "frames");
    EXPECT_TRUE(desktop.offers.empty());
    CloseClipboard();
    ASSERT_EQ(desktop.offers.size(), 1u);
    EXPECT_EQ(desktop.offers[0].size(), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(desktop.offers[0][CF_TEXT].data())), "caption");
    // Reading without changing offers nothing again; while the desktop holds
    // the program's own offer, the program reads its own copy.
    ASSERT_TRUE(OpenClipboard(a.m_hWnd));
    EXPECT_EQ(ClipboardBlockText(GetClipboardData(CF_TEXT)), "caption");
    CloseClipboard();
    EXPECT_EQ(desktop.offers.size(), 1u);
    EXPECT_EQ(desktop.takes, 0);
    // Another program copies a text: the program reads that one, and no
    // picture any more.
    desktop.own = false;
    desktop.elsewhere[CF_TEXT] = {'f', 'r', 'o', 'm', ' ', 'e', 'l', 's', 'e', 'w', 'h', 'e', 'r', 'e', 0};
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));
    ASSERT_TRUE(OpenClipboard(a.m_hWnd));
    const HGLOBAL text = GetClipboardData(CF_TEXT);
    EXPECT_EQ(ClipboardBlockText(text), "from elsewhere");
    EXPECT_EQ(GetClipboardData(CF_TEXT), text);  // one fetch while it is open: the block stays valid
    EXPECT_EQ(GetClipboardData(CF_DIB), nullptr);
    EXPECT_EQ(ClipboardBlockText(GetClipboardData(own)), "frames");
    CloseClipboard();
    EXPECT_EQ(desktop.takes, 2);
    win::SetDesktopClipboard(nullptr);
    a.DestroyWindow();
}

// The tray's row: accepts the browser's notification text over link and
// picture regions.
class TrayTarget : public COleDropTarget {
public:
    std::string text;
    CPoint point;
    DROPEFFECT OnDragOver(CWnd*, COleDataObject* data, DWORD keyState, CPoint) override
    {
        if (!data->IsDataAvailable(CF_TEXT)) return DROPEFFECT_NONE;
        return (keyState & MK_CONTROL) ? DROPEFFECT_COPY : DROPEFFECT_MOVE;
    }
    BOOL OnDrop(CWnd*, COleDataObject* data, DROPEFFECT, CPoint p) override
    {
        const HGLOBAL copy = data->GetGlobalData(CF_TEXT);
        text = static_cast<const char*>(GlobalLock(copy));
        GlobalUnlock(copy);
        GlobalFree(copy);
        point = p;
        return text == "KQVZ-NOTIFY-FROM-PREVIEW";
    }
};

TEST_F(ServicesTest, AnEffectTheSourceDoesNotOfferBecomesTheOneItDoes)
{
    struct Case {
        DROPEFFECT proposed, allowed, performed;
    };
    const Case cases[] = {
        {DROPEFFECT_MOVE, DROPEFFECT_COPY, DROPEFFECT_COPY},
        {DROPEFFECT_COPY, DROPEFFECT_MOVE, DROPEFFECT_MOVE},
        {DROPEFFECT_MOVE, DROPEFFECT_LINK, DROPEFFECT_LINK},
        {DROPEFFECT_MOVE, DROPEFFECT_COPY | DROPEFFECT_MOVE, DROPEFFECT_MOVE},
        {DROPEFFECT_LINK, DROPEFFECT_COPY | DROPEFFECT_MOVE, DROPEFFECT_NONE},
        {DROPEFFECT_COPY | DROPEFFECT_LINK, DROPEFFECT_LINK, DROPEFFECT_LINK},
        {DROPEFFECT_NONE, DROPEFFECT_COPY, DROPEFFECT_NONE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(win::FilterDropEffect(c.proposed, c.allowed), c.performed) << c.proposed << " of " << c.allowed;
}

TEST_F(ServicesTest, ADragCarriesTheBrowsersTextToTheTargetUnderTheDropPoint)
{
    CWnd host, row, board;
    ASSERT_TRUE(host.CreateEx(0, nullptr, "host", WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, 400, 300}, nullptr, 0));
    ASSERT_TRUE(row.Create(nullptr, "row", WS_VISIBLE, RECT{15, 10, 385, 160}, &host, 33170));
    CWnd child;
    ASSERT_TRUE(child.Create(nullptr, "thumb", WS_VISIBLE, RECT{5, 5, 50, 50}, &row, 1));
    ASSERT_TRUE(board.CreateEx(0, nullptr, "board", WS_OVERLAPPED | WS_VISIBLE, RECT{500, 0, 700, 200}, nullptr, 0));
    TrayTarget target;
    ASSERT_TRUE(target.Register(&row));

    for (int round = 0; round < 2; ++round) {
        COleDataSource source;
        const HGLOBAL text = GlobalAlloc(GMEM_MOVEABLE, 32);
        std::strcpy(static_cast<char*>(GlobalLock(text)), "KQVZ-NOTIFY-FROM-PREVIEW");
        GlobalUnlock(text);
        source.CacheGlobalData(CF_TEXT, text);
        // Dropped on a child of the row: the row's target takes it, the point
        // in the row's coordinates.
        Prompter().ExpectDrop(win::DropAnswer{true, child.m_hWnd, POINT{10, 20}, round ? UINT{MK_CONTROL} : 0u});
        const DROPEFFECT effect = source.DoDragDrop(DROPEFFECT_COPY);
        // The board offers copy only: without Ctrl the row wants to move,
        // which becomes the copy the board offers (a plain drag drops); with
        // Ctrl it copies.
        EXPECT_EQ(effect, DROPEFFECT_COPY);
        EXPECT_EQ(target.text, "KQVZ-NOTIFY-FROM-PREVIEW");
        EXPECT_EQ(target.point, CPoint(15, 25));
        target.text.clear();
    }
    EXPECT_EQ(Prompter().Drags().back().text, "KQVZ-NOTIFY-FROM-PREVIEW");
    // Dropped where nobody registered: nothing happens.
    COleDataSource other;
    other.CacheGlobalData(CF_TEXT, GlobalAlloc(GMEM_MOVEABLE, 4));
    Prompter().ExpectDrop(win::DropAnswer{true, board.m_hWnd, POINT{1, 1}, 0});
    EXPECT_EQ(other.DoDragDrop(), DROPEFFECT_NONE);
    target.Revoke();
    host.DestroyWindow();
    board.DestroyWindow();
}

class DropHost : public CWnd {
public:
    std::vector<std::string> files;
    CPoint at;
    void OnDropFiles(HDROP drop) override
    {
        const UINT n = DragQueryFile(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < n; ++i) {
            std::string path(DragQueryFile(drop, i, nullptr, 0), '\0');
            DragQueryFile(drop, i, path.data(), static_cast<UINT>(path.size() + 1));
            files.push_back(path);
        }
        POINT p;
        DragQueryPoint(drop, &p);
        at = p;
        DragFinish(drop);
    }
};

TEST_F(ServicesTest, FilesDroppedFromTheDesktopReachTheNearestWindowThatAcceptsThem)
{
    DropHost host;
    ASSERT_TRUE(host.CreateEx(0, nullptr, "host", WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, 300, 200}, nullptr, 0));
    CWnd inner;
    ASSERT_TRUE(inner.Create(nullptr, "inner", WS_VISIBLE, RECT{20, 30, 120, 130}, &host, 1));
    win::user::DropFiles(inner.m_hWnd, {"/photos/IMG_1.JPG", "/photos/pano.kzp"}, POINT{5, 5});
    EXPECT_TRUE(host.files.empty());  // nobody accepts files yet
    host.DragAcceptFiles(TRUE);
    win::user::DropFiles(inner.m_hWnd, {"/photos/IMG_1.JPG", "/photos/pano.kzp"}, POINT{5, 5});
    EXPECT_EQ(host.files, (std::vector<std::string>{"/photos/IMG_1.JPG", "/photos/pano.kzp"}));
    EXPECT_EQ(host.at, CPoint(25, 35));
    EXPECT_EQ(win::LiveDropCount(), 0u);
    host.DestroyWindow();
}

TEST_F(ServicesTest, TheShellRecordsRequestsAndTheEmptyRegistryLeavesHelpUnavailable)
{
    EXPECT_GT(reinterpret_cast<uintptr_t>(ShellExecute(nullptr, "open", "http://www.example.com/index.htm", nullptr,
                                                       nullptr, SW_SHOWNORMAL)),
              32u);
    ShellExecute(nullptr, "open", "C:\\Skelwin\\Skelwin.htm", "", nullptr, SW_SHOWNORMAL);
    const auto requests = win::ShellRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].file, "http://www.example.com/index.htm");
    EXPECT_EQ(requests[1].file, "C:\\Skelwin\\Skelwin.htm");
    EXPECT_EQ(requests[1].verb, "open");

    // The help viewer's class is registered nowhere and its library is not
    // installed: the program's help loader finds neither.
    HKEY key = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, "CLSID\\{ADB880A6-D8FF-11CF-9377-00AA003B7A11}\\InprocServer32", 0,
                           KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(LoadLibrary("hhctrl.ocx"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(ServicesTest, MetricsColoursAndCursorsHaveHeadlessValues)
{
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
    win::SetScreenSize(1600, 1200);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1200);
    EXPECT_EQ(GetSystemMetrics(SM_CYCAPTION), win::kCaptionHeight);
    EXPECT_LT(GetSystemMetrics(SM_CYFULLSCREEN), 1200);
    EXPECT_EQ(GetSysColor(COLOR_BTNFACE), GetSysColor(COLOR_3DFACE));
    // Resource cursors exist once registered; the handle tells its id.
    EXPECT_EQ(LoadResourceCursor(167), nullptr);
    win::Resources::App().AddCursor(167);
    const HCURSOR remove = LoadResourceCursor(167);
    ASSERT_NE(remove, nullptr);
    bool resource = false;
    EXPECT_EQ(win::CursorId(remove, &resource), 167u);
    EXPECT_TRUE(resource);
    SetCursor(remove);
    EXPECT_EQ(GetCursor(), remove);
    CCmdTarget target;
    target.BeginWaitCursor();
    EXPECT_EQ(win::CursorId(GetCursor()), IDC_WAIT);
    target.EndWaitCursor();
    EXPECT_EQ(GetCursor(), remove);
}

}  // namespace

namespace {

// Return-default answers with the default printer's page and opens no
// dialog (the scripted prompter fails the test on any unexpected dialog);
// without that flag the dialog is asked.
TEST_F(ServicesTest, PageSetupReturnDefaultAnswersWithoutADialog)
{
    const win::PageSetupAnswer saved = win::GetDefaultPrinterPage();
    EXPECT_TRUE(saved.ok);
    EXPECT_EQ(saved.paperSize.x, 8500);
    EXPECT_EQ(saved.paperSize.y, 11000);

    win::PageSetupAnswer a4;
    a4.paperSize = POINT{8268, 11693};
    a4.margins = RECT{700, 600, 500, 400};
    a4.minMargins = RECT{160, 170, 180, 190};
    win::SetDefaultPrinterPage(a4);

    win::PageSetupRequest request;
    request.flags = win::PSD_RETURNDEFAULT | win::PSD_MARGINS;
    win::PageSetupAnswer got = win::RunPageSetup(request);
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.paperSize.x, 8268);
    EXPECT_EQ(got.paperSize.y, 11693);
    EXPECT_EQ(got.margins.left, 700);
    EXPECT_EQ(got.margins.bottom, 400);
    EXPECT_EQ(got.minMargins.top, 170);
    EXPECT_EQ(got.minMargins.right, 180);

    // Margins given with PSD_MARGINS are kept; without it they are not read.
    request.margins = RECT{300, 300, 300, 300};
    EXPECT_EQ(win::RunPageSetup(request).margins.top, 300);
    request.flags = win::PSD_RETURNDEFAULT;
    EXPECT_EQ(win::RunPageSetup(request).margins.top, 600);

    // Without return-default the dialog is asked, and its answer (here
    // Cancel) comes back.
    win::PageSetupAnswer cancel;
    cancel.ok = false;
    Prompter().ExpectPageSetup(cancel);
    request.flags = win::PSD_MARGINS;
    EXPECT_FALSE(win::RunPageSetup(request).ok);

    win::SetDefaultPrinterPage(saved);
    EXPECT_EQ(win::GetDefaultPrinterPage().paperSize.x, 8500);
}

}  // namespace
