// The folder tree: drive texts from the drive table, item paths, the start
// folder rules (recent file, given folder, program folder; folders whose
// names hold a dot; POSIX paths), one-level filling and expansion, and the
// controls that drive the board.
#include "app/shell/tests/browser_fixture.h"

#include "app/shell/manager_window_ops.h"
#include "app/shell/image_tray_host.h"
#include "app/shell/pellicot.h"
#include "app/shell/stitch_bar.h"
#include "app/tests/screen_pictures.h"
#include "platform/win/gdi/window_dc.h"
#include "platform/win/window/scroll_bars.h"
#include "platform/win/window/win_defs_menus.h"
#include "platform/win/window/window_system.h"
#include "platform/win/controls/tree_ctrl.h"
#include "platform/win/frames/user_actions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

TEST_F(BrowserTest, DriveItemsAreNamedByKindAndLabel)
{
    struct Case {
        char letter;
        UINT kind;
        const char* label;
        const char* text;
    };
    const Case cases[] = {
        {'C', DRIVE_FIXED, "DATA", "-DATA (C:)"},
        {'F', DRIVE_FIXED, "", "(F:)"},
        {'D', DRIVE_CDROM, "X", "CD-ROM-X (D:)"},
        {'G', DRIVE_CDROM, "", "CD-ROM (G:)"},
        {'B', DRIVE_REMOVABLE, "STICK", "Removable Disk (B:)"},  // removable drives show no label
        {'A', DRIVE_FIXED, "BOOT", "Floppy Disk (A:)"},          // A: is the floppy whatever it is
        {'N', DRIVE_REMOTE, "SHARE", "Network Disk-SHARE (N:)"},
        {'R', DRIVE_RAMDISK, "", "RAM Disk (R:)"},
    };
    for (const Case& c : cases) {
        win::MapDrive(c.letter, DriveE(), c.kind, c.label);
        EXPECT_EQ(CDirTree::DriveItemText(c.letter), c.text) << c.letter;
        const char root[4] = {c.letter, ':', '\\', '\0'};
        EXPECT_EQ(GetDriveType(root), c.kind) << c.letter;
    }
    // A plain mapping is a fixed drive without a label; an unmapped drive
    // has no root and no volume.
    win::MapDrive('F', DriveE());
    win::MapDrive('F', "");
    win::MapDrive('F', DriveE());
    EXPECT_EQ(CDirTree::DriveItemText('F'), "(F:)");
    win::MapDrive('F', "");
    char label[32] = "unchanged";
    EXPECT_EQ(GetDriveType("F:\\"), DRIVE_NO_ROOT_DIR);
    EXPECT_FALSE(GetVolumeInformation("F:\\", label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0));

    // The tree lists every mapped drive in letter order under "My Computer".
    Browser().InitFolderTree("E:\\");
    HTREEITEM root = TreeCtrl().GetRootItem();
    EXPECT_EQ(TreeCtrl().GetItemText(root), "My Computer");
    const std::vector<std::string> drives = ChildTexts(root);
    const std::vector<std::string> expected = {"Floppy Disk (A:)", "Removable Disk (B:)", "-DATA (C:)",
                                               "CD-ROM-X (D:)",    "(E:)",                "CD-ROM (G:)",
                                               "Network Disk-SHARE (N:)", "RAM Disk (R:)"};
    EXPECT_EQ(drives, expected);
}

TEST_F(BrowserTest, ItemPathsAreBuiltUpToTheDrive)
{
    CTreeCtrl& tree = TreeCtrl();
    tree.DeleteAllItems();
    HTREEITEM root = tree.InsertItem("My Computer");
    HTREEITEM drive = tree.InsertItem("CD-ROM-X (D:)", root);
    HTREEITEM photos = tree.InsertItem("Photos", drive);
    HTREEITEM year = tree.InsertItem("2009.summer", photos);
    HTREEITEM slashed = tree.InsertItem("Data\\", drive);
    HTREEITEM inner = tree.InsertItem("x", slashed);
    HTREEITEM orphan = tree.InsertItem("loose", root);
    HTREEITEM notDrive = tree.InsertItem("C:)", root);  // too short to be a drive
    HTREEITEM below = tree.InsertItem("y", notDrive);
    struct Case {
        HTREEITEM item;
        const char* path;
    };
    const Case cases[] = {
        {drive, "D:"},          {photos, "D:\\Photos"},  {year, "D:\\Photos\\2009.summer"},
        {inner, "D:\\Data\\x"}, {root, ""},              {orphan, ""},
        {below, ""},            {nullptr, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Tree().GetItemPath(c.item), c.path) << c.path;
}

TEST_F(BrowserTest, PosixPathsAreReadOnTheDriveWithTheLongestRoot)
{
    win::MapDrive('G', DriveE() + "/photos/");
    // A folder beside E:'s root whose name only starts like it stays on C:.
    std::string beside = "C:" + DriveE() + "x\\a";
    for (char& ch : beside)
        if (ch == '/') ch = '\\';
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"/home/u/Photos", "C:\\home\\u\\Photos"},
        {"/", "C:\\"},
        {DriveE() + "/a/b", "E:\\a\\b"},
        {DriveE(), "E:\\"},
        {DriveE() + "/photos/2009", "G:\\2009"},
        {DriveE() + "x/a", beside},
        {"D:\\Photos", "D:\\Photos"},
        {"relative/path", "relative/path"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(CDirTree::WindowsFormOf(c.in), c.out) << c.in;
}

class StartFolderTest : public BrowserTest {
protected:
    void SetUp() override
    {
        BrowserTest::SetUp();
        Folder("Photos.2009/inner/deepest");
        Folder("other/deep/deeper");
        Folder(".hidden/secret");
        WriteBytes(DriveE() + "/Photos.2009/IMG_1.jpg", "not really a photo");
        WriteBytes(DriveE() + "/notes.txt", "a file, not a folder");
    }
    std::filesystem::path m_processFolder;
};

TEST_F(StartFolderTest, TheStartFolderIsOpenedAndAFilePathBecomesItsFolder)
{
    struct Case {
        const char* what;
        std::string recent;
        std::string start;
        std::string folder;
        std::vector<std::string> opened;  // items expanded below E:
    };
    const std::string posix = DriveE() + "/other/deep";
    const Case cases[] = {
        {"folder with a dot stays itself", "", "E:\\Photos.2009", "E:\\Photos.2009", {"Photos.2009"}},
        {"file path cut to its folder", "", "E:\\Photos.2009\\IMG_1.jpg", "E:\\Photos.2009", {"Photos.2009"}},
        {"recent file wins", "E:\\other\\deep", "E:\\Photos.2009", "E:\\other\\deep", {"other", "deep"}},
        {"POSIX start folder", "", posix, "E:\\other\\deep", {"other", "deep"}},
        {"missing folder opens nothing", "", "E:\\gone.2010\\x", "E:\\gone.2010\\x", {}},
    };
    for (const Case& c : cases) {
        App().WriteProfileString("Recent File List", "File1", c.recent.c_str());
        Browser().InitFolderTree(c.start.c_str());
        EXPECT_EQ(Tree().GetFolderPath(), c.folder) << c.what;
        HTREEITEM drive = DriveItem('E');
        ASSERT_NE(drive, nullptr);
        EXPECT_EQ(ChildTexts(drive), (std::vector<std::string>{"other", "Photos.2009"})) << c.what;
        HTREEITEM item = drive;
        for (const std::string& name : c.opened) {
            item = Child(item, name);
            ASSERT_NE(item, nullptr) << c.what << ": " << name;
            EXPECT_TRUE(TreeCtrl().GetItemState(item, TVIS_EXPANDED) & TVIS_EXPANDED) << c.what << ": " << name;
        }
        // The opened folder's subfolders are listed one level deeper.
        if (!c.opened.empty()) {
            EXPECT_TRUE(TreeCtrl().GetChildItem(item)) << c.what;
        }
    }
    // Without a recent file or a start folder the program's folder is used.
    App().WriteProfileString("Recent File List", "File1", "");
    Browser().InitFolderTree(nullptr);
    EXPECT_EQ(Tree().GetFolderPath(), CDirTree::WindowsFormOf(CFendrakeApp::GetProgramDir()));
}

TEST_F(StartFolderTest, ExpandingFillsOneLevelBelowEachChildOnce)
{
    m_processFolder = std::filesystem::current_path();
    App().WriteProfileString("Recent File List", "File1", "");
    Browser().InitFolderTree("C:\\");  // E: is not the start drive: one level only
    HTREEITEM drive = DriveItem('E');
    ASSERT_NE(drive, nullptr);
    HTREEITEM other = Child(drive, "other");
    HTREEITEM photos = Child(drive, "Photos.2009");
    ASSERT_TRUE(other && photos);
    EXPECT_EQ(Child(drive, ".hidden"), nullptr);
    EXPECT_EQ(TreeCtrl().GetChildItem(other), nullptr);

    win::user::ExpandTreeItem(TreeCtrl().m_hWnd, drive);
    EXPECT_EQ(ChildTexts(other), std::vector<std::string>{"deep"});
    EXPECT_EQ(ChildTexts(photos), std::vector<std::string>{"inner"});
    EXPECT_EQ(TreeCtrl().GetChildItem(Child(other, "deep")), nullptr);
    const UINT count = TreeCtrl().GetCount();
    // Collapsing and expanding again adds nothing.
    win::user::ExpandTreeItem(TreeCtrl().m_hWnd, drive);
    win::user::ExpandTreeItem(TreeCtrl().m_hWnd, drive);
    EXPECT_EQ(TreeCtrl().GetCount(), count);
    // One level further down on the next expansion.
    win::user::ExpandTreeItem(TreeCtrl().m_hWnd, other);
    EXPECT_EQ(ChildTexts(Child(other, "deep")), std::vector<std::string>{"deeper"});
    // The walk moves the layer's current folder, never the process's.
    EXPECT_EQ(std::filesystem::current_path(), m_processFolder);
}

// The tree reads a folder again when it is expanded: a folder made after
// the tree was read shows, one removed goes, the rest keep their state.
TEST_F(StartFolderTest, AFolderMadeAfterTheTreeWasReadShowsWhenItsParentIsExpanded)
{
    App().WriteProfileString("Recent File List", "File1", "");
    Browser().InitFolderTree("C:\\");
    HTREEITEM drive = DriveItem('E');
    ASSERT_NE(drive, nullptr);
    win::user::ExpandTreeItem(TreeCtrl().m_hWnd, drive);
    HTREEITEM other = Child(drive, "other");
    ASSERT_NE(other, nullptr);
    win::user::ExpandTreeItem(TreeCtrl().m_hWnd, other);
    ASSERT_EQ(ChildTexts(drive), (std::vector<std::string>{"other", "Photos.2009"}));
    // Made and removed while the browser is open.
    Folder("Fresh");
    Folder("other/late/inside");
    std::filesystem::remove_all(DriveE() + "/Photos.2009");
    // Closing and opening the drive reads it again.
    win::user::ExpandTreeItem(TreeCtrl().m_hWnd, drive);
    win::user::ExpandTreeItem(TreeCtrl().m_hWnd, drive);
    EXPECT_EQ(ChildTexts(drive), (std::vector<std::string>{"Fresh", "other"}));
    EXPECT_EQ(Child(drive, "other"), other) << "a folder still there keeps its item";
    EXPECT_TRUE(TreeCtrl().GetItemState(other, TVIS_EXPANDED) & TVIS_EXPANDED);
    // And a folder's new child shows (with its own below it) when it is
    // opened again.
    win::user::ExpandTreeItem(TreeCtrl().m_hWnd, other);
    win::user::ExpandTreeItem(TreeCtrl().m_hWnd, other);
    EXPECT_EQ(ChildTexts(other), (std::vector<std::string>{"deep", "late"}));
    EXPECT_EQ(ChildTexts(Child(other, "late")), std::vector<std::string>{"inside"});
}

// Folders below the first rows are in reach: the tree shows a bar at its
// size in the browser; the wheel and the thumb scroll it; the keys walk to
// the last folder, which comes into sight and is read by the board.
TEST_F(BrowserTest, TheFolderTreeScrollsAndItsKeysReachTheFoldersBelow)
{
    for (int i = 0; i < 40; ++i) Folder("many/folder" + std::to_string(100 + i));
    App().WriteProfileString("Recent File List", "File1", "");
    Browser().InitFolderTree("E:\\many");
    CTreeCtrl& tree = TreeCtrl();
    HTREEITEM many = Child(DriveItem('E'), "many");
    ASSERT_NE(many, nullptr);
    // The user opens the folder by keyboard.
    win::user::SelectTreeItem(tree.m_hWnd, many);
    win::user::PressKey(VK_RIGHT);
    ASSERT_TRUE(tree.GetItemState(many, TVIS_EXPANDED) & TVIS_EXPANDED);
    ASSERT_TRUE(tree.GetStyle() & WS_VSCROLL) << "forty folders do not fit the tree";
    auto firstShown = [&] { return tree.GetNextItem(nullptr, TVGN_FIRSTVISIBLE); };
    const HTREEITEM before = firstShown();
    win::user::Wheel(tree.m_hWnd, POINT{30, 30}, -1);
    EXPECT_NE(firstShown(), before) << "the wheel did not scroll";

    const POINT thumb = win::ScrollBarPartPoint(tree.m_hWnd, SB_VERT, win::ScrollBarPart::Thumb);
    win::user::Drag(tree.m_hWnd, thumb, POINT{thumb.x, thumb.y + 2000});
    HTREEITEM last = tree.GetChildItem(many);
    while (tree.GetNextSiblingItem(last)) last = tree.GetNextSiblingItem(last);
    CRect client;
    tree.GetClientRect(&client);
    const int rows = client.Height() / win::kTreeRowHeight;
    // The last row is shown at the bottom.
    HTREEITEM shown = firstShown();
    for (int i = 1; i < rows && shown; ++i) shown = tree.GetNextItem(shown, TVGN_NEXTVISIBLE);
    EXPECT_EQ(shown, last);

    // A click on the folder, then End: the last folder is selected, shown and read.
    win::user::SelectTreeItem(tree.m_hWnd, many);
    EXPECT_EQ(firstShown(), many) << "the selected folder comes into sight";
    win::user::PressKey(VK_END);
    EXPECT_EQ(tree.GetSelectedItem(), last);
    EXPECT_EQ(Tree().GetFolderPath(), "E:\\many\\folder139");
    UINT flags = 0;
    EXPECT_EQ(tree.HitTest(POINT{client.Width() - 10, (rows - 1) * win::kTreeRowHeight + 4}, &flags), last);
}

TEST_F(StartFolderTest, TheControlsDriveTheBoardAndTheState)
{
    CComboBox* combo = Tree().GetCombo();
    ASSERT_NE(combo, nullptr);
    const std::vector<std::string> types = {"( JPEG Files ) : *.jpg", "( Quorvane Worldmap ):*.jpg",
                                            "( Bitmap Files ) : *.bmp", "( GIF Files):*.gif",
                                            "( Tiff Files ) : *.tif", "( All Files ) : *.*"};
    ASSERT_EQ(combo->GetCount(), 6);
    for (int i = 0; i < 6; ++i) {
        std::string text;
        combo->GetLBText(i, text);
        EXPECT_EQ(text, types[static_cast<size_t>(i)]);
    }
    App().WriteProfileString("Recent File List", "File1", "");
    Browser().InitFolderTree("E:\\Photos.2009");
    struct Case {
        int type;
        const char* pattern;
        bool worldMap;
    };
    const Case cases[] = {{0, "E:\\Photos.2009\\*.jpg", false}, {1, "E:\\Photos.2009\\*.jpg", true},
                          {2, "E:\\Photos.2009\\*.bmp", false}, {5, "E:\\Photos.2009\\*.*", false}};
    for (const Case& c : cases) {
        win::user::SelectComboItem(combo->m_hWnd, c.type);
        std::string pattern;
        EXPECT_EQ(Tree().GetFileFilter(pattern), c.worldMap) << c.type;
        EXPECT_EQ(pattern, c.pattern);
        EXPECT_EQ(Tree().GetImageType(), c.type);
    }
    win::user::SelectComboItem(combo->m_hWnd, 5);
    EXPECT_EQ(ListedFiles(), std::vector<std::string>{"IMG_1.jpg"});

    // A new browser lists names without thumbnails; "Name" waits for
    // thumbnail mode. Then names on and off in thumbnail mode, and leaving
    // thumbnail mode turns names on and disables "Name".
    CButton* thumbnail = static_cast<CButton*>(Tree().GetDlgItem(CDirTree::kThumbnailCheck));
    CButton* name = static_cast<CButton*>(Tree().GetDlgItem(CDirTree::kNameCheck));
    EXPECT_TRUE(Board().IsListMode());
    EXPECT_FALSE(name->IsWindowEnabled());
    win::user::ClickControl(thumbnail);
    EXPECT_FALSE(Board().IsListMode());
    EXPECT_TRUE(name->IsWindowEnabled());
    win::user::ClickControl(name);
    EXPECT_EQ(Tree().GetViewFlags(), kViewThumbnails | kViewNames);
    EXPECT_TRUE(Board().GetFlags() & kBoardNames);
    win::user::ClickControl(name);
    EXPECT_EQ(Tree().GetViewFlags(), kViewThumbnails);
    EXPECT_FALSE(Board().GetFlags() & kBoardNames);
    win::user::ClickControl(thumbnail);
    EXPECT_TRUE(Board().IsListMode());
    EXPECT_FALSE(name->IsWindowEnabled());
    EXPECT_EQ(name->GetCheck(), BST_CHECKED);
    EXPECT_TRUE(Board().GetFlags() & kBoardNames);
    EXPECT_EQ(Tree().GetViewFlags(), kViewNames);

    // The packed state: type, flags, combo selection, left pane percent.
    const uint32_t state = Browser().GetInitState();
    EXPECT_EQ(state & 0xFF, 5u);
    EXPECT_EQ((state >> 8) & 0xFF, kViewNames);
    EXPECT_EQ((state >> 16) & 0xFF, 5u);
    EXPECT_GE(state >> 24, 10u);
    EXPECT_LE(state >> 24, 50u);
}

TEST_F(BrowserTest, ASmallLeftPaneIsRaisedToTenPercent)
{
    struct Case {
        uint32_t percent;
        uint32_t stored;
    };
    for (const Case c : {Case{5, 10}, Case{0, 10}, Case{10, 10}, Case{40, 40}}) {
        CImgBrowser browser;
        browser.SetInitState((c.percent << 24) | 0x0102u);
        EXPECT_EQ(browser.GetInitState(), (c.stored << 24) | 0x0102u) << c.percent;
    }
}

}  // namespace

namespace {

CRect ChildRect(CWnd& parent, UINT id)
{
    CRect r;
    parent.GetDlgItem(id)->GetWindowRect(&r);
    parent.ScreenToClient(&r);
    return r;
}

TEST_F(BrowserTest, TheTreePaneLaysItsControlsOutFromTheCombo)
{
    const CRect combo0 = ChildRect(Tree(), CDirTree::kTypeCombo);
    const int m = combo0.left, h = combo0.Height(), top = combo0.top;
    for (const SIZE size : {SIZE{180, 300}, SIZE{260, 520}, SIZE{120, 200}}) {
        Tree().MoveWindow(0, 0, size.cx, size.cy);
        CRect client;
        Tree().GetClientRect(&client);
        const int cx = client.Width(), cy = client.Height();
        const CRect combo = ChildRect(Tree(), CDirTree::kTypeCombo);
        EXPECT_EQ(combo, CRect(m, top, cx - m, top + h)) << size.cx;
        EXPECT_EQ(ChildRect(Tree(), CDirTree::kHelp).TopLeft(), CPoint(m, cy - h)) << size.cx;
        const CRect thumbnail = ChildRect(Tree(), CDirTree::kThumbnailCheck);
        EXPECT_EQ(thumbnail.TopLeft(), CPoint(m + h + 5, cy - h)) << size.cx;
        EXPECT_EQ(ChildRect(Tree(), CDirTree::kNameCheck).TopLeft(), CPoint(thumbnail.right + 15, cy - h)) << size.cx;
        const CRect load = ChildRect(Tree(), CDirTree::kLoadSelections);
        EXPECT_EQ(load, CRect(m, cy - 2 * h - 2, cx - m, cy - h - 2)) << size.cx;
        EXPECT_EQ(ChildRect(Tree(), CDirTree::kTree), CRect(m, combo.bottom + 4, cx - m, load.top - 4)) << size.cx;
        // The form itself never scrolls.
        EXPECT_FALSE(Tree().GetStyle() & (WS_HSCROLL | WS_VSCROLL)) << size.cx;
    }
}

TEST_F(BrowserTest, InListModeTheListTakesWhatThePreviewLeaves)
{
    const CRect preview0 = ChildRect(Board(), CImgBoard::kPreview);
    for (const SIZE size : {SIZE{400, 300}, SIZE{150, 120}, SIZE{600, 100}}) {
        Board().MoveWindow(0, 0, size.cx, size.cy);
        CRect client;
        Board().GetClientRect(&client);
        const int listWidth = std::max(50, client.Width() - preview0.Width() - 6);
        EXPECT_EQ(ChildRect(Board(), CImgBoard::kFileList), CRect(0, 0, listWidth, client.Height())) << size.cx;
        const CRect preview = ChildRect(Board(), CImgBoard::kPreview);
        EXPECT_EQ(preview.left, listWidth + 2) << size.cx;
        EXPECT_EQ(preview.top, std::max(0, (client.Height() - preview0.Height()) / 2)) << size.cx;
        EXPECT_EQ(preview.Size(), preview0.Size()) << size.cx;
    }
}

// The list takes the board's width from the first showing, at the default
// placement and at one a person left larger, without the window being
// resized first (it kept the form's small size until then).
TEST_F(BrowserTest, TheListFillsTheBoardAsTheBrowserFirstShows)
{
    const CRect preview0 = ChildRect(Board(), CImgBoard::kPreview);
    for (const bool remembered : {false, true}) {
        if (remembered) {
            CloseImageBrowserWindow(Browser());
            ASSERT_EQ(Manager().GetImageBrowser(), nullptr);
            AfxGetApp()->WriteProfileInt("ImgBrowser", "hPosition", (900 << 16) | 100);
            AfxGetApp()->WriteProfileInt("ImgBrowser", "vPosition", (650 << 16) | 50);
            Manager().ShowImageBrowser(0, true);
            ASSERT_NE(Manager().GetImageBrowser(), nullptr);
            CRect frame;
            Browser().GetWindowRect(&frame);
            ASSERT_EQ(frame.Width(), 800);
        }
        CRect client;
        Board().GetClientRect(&client);
        ASSERT_GT(client.Width(), preview0.Width() + 100) << remembered;
        const int listWidth = std::max(50, client.Width() - preview0.Width() - 6);
        EXPECT_EQ(ChildRect(Board(), CImgBoard::kFileList), CRect(0, 0, listWidth, client.Height())) << remembered;
        EXPECT_EQ(ChildRect(Board(), CImgBoard::kPreview).left, listWidth + 2) << remembered;
    }
}

TEST_F(BrowserTest, ClosingOnlyHidesTheBrowser)
{
    CImgBrowser* browser = &Browser();
    browser->SendMessage(WM_CLOSE);
    EXPECT_EQ(Manager().GetImageBrowser(), browser);
    EXPECT_TRUE(::IsWindow(browser->m_hWnd));
    EXPECT_FALSE(browser->IsWindowVisible());
}

}  // namespace

// Escape closes the browser wherever the keyboard is in it, and a place in
// the main window has the keyboard afterwards; with the type list open
// Escape only closes the list.
TEST_F(BrowserTest, EscapeClosesTheBrowserAndGivesTheKeyboardBackToTheMainWindow)
{
    const UINT places[] = {CDirTree::kTree, CDirTree::kLoadSelections, CDirTree::kTypeCombo};
    for (const UINT place : places) {
        SCOPED_TRACE(place);
        Manager().ShowImageBrowser(0, true);
        ASSERT_TRUE(Browser().IsWindowVisible());
        Tree().GetDlgItem(place)->SetFocus();
        win::user::PressKey(VK_ESCAPE);
        EXPECT_FALSE(Browser().IsWindowVisible());
        ASSERT_NE(CWnd::GetActiveWindow(), nullptr);
        EXPECT_EQ(CWnd::GetActiveWindow()->m_hWnd, Main().m_hWnd);
        EXPECT_EQ(win::WindowSystem::Get().TopLevelOf(::GetFocus()), Main().m_hWnd);
        EXPECT_FALSE(Main().HoldsKeyboardItself(::GetFocus())) << "nothing in the main window has the keyboard";
    }
    // The board's file list too.
    Manager().ShowImageBrowser(0, true);
    Board().FocusFileList();
    win::user::PressKey(VK_ESCAPE);
    EXPECT_FALSE(Browser().IsWindowVisible());

    Manager().ShowImageBrowser(0, true);
    CWnd* types = Tree().GetDlgItem(CDirTree::kTypeCombo);
    types->SetFocus();
    types->SendMessage(CB_SHOWDROPDOWN, TRUE);
    ASSERT_TRUE(types->SendMessage(CB_GETDROPPEDSTATE));
    win::user::PressKey(VK_ESCAPE);
    EXPECT_TRUE(Browser().IsWindowVisible()) << "Escape in the open type list closed the browser";
}

namespace {

// The two ways the tree reads the disk again: the browser shown again
// through the manager (as every command that opens it does), and F5.
class TreeReadAgainTest : public BrowserTest {
protected:
    struct Way {
        const char* what;
        std::function<void()> refresh;
    };
    std::vector<Way> Ways()
    {
        return {
            {"shown again",
             [this] {
                 win::user::PressKey(VK_ESCAPE);
                 ASSERT_FALSE(Browser().IsWindowVisible());
                 Manager().ShowImageBrowser(0, true);
             }},
            {"F5", [] { win::user::PressKey(VK_F5); }},
        };
    }
    // The item of a folder below E: (slashes), or null.
    HTREEITEM ItemOf(const std::string& relative)
    {
        HTREEITEM item = DriveItem('E');
        for (size_t from = 0; item && from <= relative.size();) {
            const size_t slash = std::min(relative.find('/', from), relative.size());
            item = Child(item, relative.substr(from, slash - from));
            from = slash + 1;
        }
        return item;
    }
};

// The disk changes while the browser is hidden or open: shown again or on
// F5, the tree shows the folders as they are now, keeping the selected
// folder, the expanded ones and the first row shown; the board lists the
// files as they are now.
TEST_F(TreeReadAgainTest, TheTreeShowsTheDiskAsItIsWhenShownAgainAndOnF5)
{
    for (const Way& way : Ways()) {
        SCOPED_TRACE(way.what);
        std::filesystem::remove_all(DriveE());
        Folder("out");
        Folder("gone/sub");
        Folder("keep/inner");
        Folder("photos");
        for (int i = 0; i < 30; ++i) Folder("photos/f" + std::to_string(100 + i));
        WriteBytes(DriveE() + "/photos/a.jpg", "a");
        App().WriteProfileString("Recent File List", "File1", "");
        Browser().InitFolderTree("E:\\photos");
        CTreeCtrl& tree = TreeCtrl();
        HTREEITEM drive = DriveItem('E');
        ASSERT_NE(drive, nullptr);
        HTREEITEM photos = Child(drive, "photos"), keep = Child(drive, "keep"), out = Child(drive, "out");
        ASSERT_TRUE(photos && keep && out);
        win::user::ExpandTreeItem(tree.m_hWnd, keep);
        win::user::SelectTreeItem(tree.m_hWnd, photos);
        ASSERT_EQ(ListedFiles(), std::vector<std::string>{"a.jpg"});
        win::user::ClickListItem(Board().GetFileList()->m_hWnd, 0);
        ASSERT_FALSE(tree.ItemHasChildren(out));
        // Scrolled so that a folder well inside "photos" is the first row.
        HTREEITEM first = Child(photos, "f110");
        ASSERT_TRUE(tree.SelectSetFirstVisible(first));
        ASSERT_EQ(tree.GetNextItem(nullptr, TVGN_FIRSTVISIBLE), first);

        // Meanwhile, on the disk: a panorama's new folder in a folder that
        // had none, two folders sorted above the first row, one removed, a
        // new photograph in the selected folder.
        Folder("out/pano");
        Folder("again");
        Folder("also");
        std::filesystem::remove_all(DriveE() + "/gone");
        WriteBytes(DriveE() + "/photos/b.jpg", "b");
        Tree().GetTree()->SetFocus();
        way.refresh();

        EXPECT_EQ(ChildTexts(drive), (std::vector<std::string>{"again", "also", "keep", "out", "photos"}));
        EXPECT_TRUE(tree.ItemHasChildren(out)) << "the new folder's parent shows no expand button";
        EXPECT_EQ(ChildTexts(out), std::vector<std::string>{"pano"});
        EXPECT_EQ(Child(drive, "keep"), keep);
        EXPECT_TRUE(tree.GetItemState(keep, TVIS_EXPANDED) & TVIS_EXPANDED);
        EXPECT_EQ(tree.GetSelectedItem(), photos);
        EXPECT_EQ(Tree().GetFolderPath(), "E:\\photos");
        EXPECT_EQ(tree.GetNextItem(nullptr, TVGN_FIRSTVISIBLE), first) << "the rows shown moved";
        EXPECT_EQ(ListedFiles(), (std::vector<std::string>{"a.jpg", "b.jpg"}));
        EXPECT_EQ(Board().GetFileList()->GetSelItems(), std::vector<int>{0}) << "the selected file is no more";
        // The keys reach the new folder.
        win::user::SelectTreeItem(tree.m_hWnd, out);
        win::user::PressKey(VK_RIGHT);
        EXPECT_TRUE(tree.GetItemState(out, TVIS_EXPANDED) & TVIS_EXPANDED);

        // The selected folder removed: the selection goes to its parent,
        // whose files the board lists.
        win::user::SelectTreeItem(tree.m_hWnd, Child(out, "pano"));
        ASSERT_EQ(Tree().GetFolderPath(), "E:\\out\\pano");
        WriteBytes(DriveE() + "/out/pano.jpg", "p");
        std::filesystem::remove_all(DriveE() + "/out/pano");
        way.refresh();
        EXPECT_EQ(tree.GetSelectedItem(), out);
        EXPECT_EQ(Tree().GetFolderPath(), "E:\\out");
        EXPECT_FALSE(tree.ItemHasChildren(out));
        EXPECT_EQ(ListedFiles(), std::vector<std::string>{"pano.jpg"});
    }
}

// A folder whose last folder went loses its expand button when the tree is
// read again, whether it was closed or open, shown at the top or deeper;
// what is left in it (a file, a folder whose name begins with a dot) gives
// it none. A folder still holding one keeps its button.
TEST_F(TreeReadAgainTest, AFolderWhoseLastFolderWentLosesItsExpandButton)
{
    struct Case {
        const char* what;
        const char* folder;
        std::vector<std::string> made;      // below the folder (a name with a dot: a file)
        std::vector<std::string> expanded;  // by the user, in turn, before the folders go
        std::vector<std::string> removed;
    };
    const Case cases[] = {
        {"a closed folder", "shut", {"only"}, {}, {"only"}},
        {"an open folder", "open", {"only"}, {"open"}, {"only"}},
        {"a closed folder opened once", "was", {"only"}, {"was", "was"}, {"only"}},
        {"a closed folder in an open one", "outer/inner", {"last"}, {"outer"}, {"last"}},
        {"an open folder in an open one", "upper/lower", {"last"}, {"upper", "upper/lower"}, {"last"}},
        {"both of two folders", "pair", {"a", "b"}, {}, {"a", "b"}},
        {"a file left", "filed", {"only", "a.jpg"}, {}, {"only"}},
        {"a dot folder left", "dotted", {"only", ".hidden/"}, {"dotted"}, {"only"}},
    };
    for (const Way& way : Ways()) {
        SCOPED_TRACE(way.what);
        std::filesystem::remove_all(DriveE());
        Folder("photos");
        Folder("keep/inner");
        for (const Case& c : cases) {
            for (const std::string& name : c.made) {
                const std::string path = std::string(c.folder) + "/" + name;
                if (name.find('.') == std::string::npos || name.back() == '/') Folder(path);
                else WriteBytes(Folder(c.folder) + "/" + name, "a");
            }
        }
        App().WriteProfileString("Recent File List", "File1", "");
        Browser().InitFolderTree("E:\\photos");
        CTreeCtrl& tree = TreeCtrl();
        for (const Case& c : cases) {
            for (const std::string& item : c.expanded) win::user::ExpandTreeItem(tree.m_hWnd, ItemOf(item));
            ASSERT_NE(ItemOf(c.folder), nullptr) << c.what;
            ASSERT_TRUE(tree.ItemHasChildren(ItemOf(c.folder))) << c.what;
        }
        for (const Case& c : cases) {
            for (const std::string& name : c.removed)
                std::filesystem::remove_all(DriveE() + "/" + c.folder + "/" + name);
        }
        Tree().GetTree()->SetFocus();
        way.refresh();

        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const HTREEITEM folder = ItemOf(c.folder);
            ASSERT_NE(folder, nullptr) << "the folder itself went";
            EXPECT_FALSE(tree.ItemHasChildren(folder)) << "the folder keeps its expand button";
            EXPECT_EQ(ChildTexts(folder), std::vector<std::string>{});
        }
        EXPECT_TRUE(tree.ItemHasChildren(ItemOf("keep")));
        EXPECT_EQ(ChildTexts(ItemOf("keep")), std::vector<std::string>{"inner"});
    }
}

}  // namespace

namespace {

// Escape gives the keyboard back to where it was when the browser came,
// however it came, and that place shows it: where the main window itself
// held it (showing nothing), it enters the window's first pane, the tray
// the File menu's command opened. The first Tab then moves it on.
TEST_F(BrowserTest, EscapeGivesTheKeyboardBackWhereItWasAndThePlaceShowsIt)
{
    using win::user::Key;
    win::user::PressKey(VK_ESCAPE);  // the browser the fixture opened
    ASSERT_FALSE(Browser().IsWindowVisible());
    CWnd* load = Main().GetStitchBar()->GetDlgItem(CStitchBar::kLoad);
    const auto trayHost = [this]() -> HWND {
        Pellicot* tray = Manager().GetImageTray();
        return tray && tray->GetHost() ? tray->GetHost()->m_hWnd : nullptr;
    };
    const auto fileMenu = [] {
        win::user::TypeKeys({Key{'F', true}, Key{VK_DOWN}, Key{VK_DOWN}, Key{VK_DOWN}, Key{VK_DOWN}, Key{VK_DOWN},
                             Key{VK_DOWN}, Key{VK_RETURN}});
    };
    const auto trayButton = [this] {
        CToolBar* bar = Manager().GetImageTray()->GetToolBar();
        win::user::ClickToolBarButton(*bar, bar->CommandToIndex(32901));
    };
    struct Case {
        const char* way;
        std::function<void()> keyboardBefore;
        std::function<void()> open;
        std::function<HWND()> expected;
    };
    const Case cases[] = {
        {"File > Load Images To Pellicot from the main window itself", [this] { Main().SetFocus(); }, fileMenu,
         trayHost},
        {"the tray's Load Images button, the keyboard in the tray", [&] { ::SetFocus(trayHost()); }, trayButton,
         trayHost},
        {"File > Load Images To Pellicot from the stitch bar's Load", [&] { ::SetFocus(load->m_hWnd); }, fileMenu,
         [&] { return load->m_hWnd; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        Main().SetActiveWindow();
        c.keyboardBefore();
        c.open();
        ASSERT_TRUE(Browser().IsWindowVisible());
        ASSERT_EQ(win::WindowSystem::Get().TopLevelOf(::GetFocus()), Browser().m_hWnd);
        win::user::PressKey(VK_ESCAPE);
        ASSERT_FALSE(Browser().IsWindowVisible());
        const HWND place = c.expected();
        ASSERT_NE(place, nullptr);
        EXPECT_EQ(::GetFocus(), place);
        // The place looks otherwise once the keyboard has left it.
        win::PaintAll();
        const RefPtr<Image> with = RefPtr<Image>::adopt(win::CaptureWindow(place));
        Main().SetFocus();
        win::PaintAll();
        const RefPtr<Image> without = RefPtr<Image>::adopt(win::CaptureWindow(place));
        EXPECT_GT(screen_pictures::DifferingPixels(with, without), 0) << "the place does not show the keyboard";
        // Tab from there goes on to another place that shows it.
        ::SetFocus(place);
        win::user::PressKey(VK_TAB);
        EXPECT_NE(::GetFocus(), place) << "Tab did nothing";
        EXPECT_FALSE(Main().HoldsKeyboardItself(::GetFocus()));
    }
}

}  // namespace
