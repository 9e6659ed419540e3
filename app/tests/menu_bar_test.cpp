// The program as a user reaches it: the main frame's menu bar and the child
// windows' menus lead to commands that exist, their titles answer to Alt
// with distinct letters, the keyboard and the accelerators run the main
// frame's commands, every toolbar and stitch-bar button shows a picture of
// its own, and the dialogs lay out their controls without overlaps.
#include "app/manager/super_manager.h"
#include "app/dialogs/stitch_settings_dlg.h"
#include "app/pairview/pair_overlap_dlg.h"
#include "app/panorama/rect_map_view.h"
#include "app/publish/small_dialogs.h"
#include "app/shell/pellicot.h"
#include "app/shell/stitch_bar.h"
#include "app/tests/app_test_fixture.h"
#include "app/tests/tessiv_double.h"
#include "app/manager/image_loaders.h"
#include "app/views/image_windows.h"
#include "imaging/image.h"
#include "imaging/ref_count.h"
#include "platform/win/frames/control_bars.h"
#include "platform/win/dialogs/dialog.h"
#include "platform/win/window/menu.h"
#include "platform/win/gdi/text_layout.h"
#include "platform/win/frames/user_actions.h"
#include "platform/win/gdi/window_dc.h"
#include "platform/win/window/window_system.h"
#include "projectgraph/framegrp/image_frame.h"
#include "projectgraph/framegrp/image_group.h"
#include "worldmap/world_map.h"
#include "testkit/testkit.h"

#include <cctype>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Every command item of a menu and its submenus, with the path to it.
void Commands(HMENU menu, const std::string& path, std::vector<std::pair<UINT, std::string>>& out)
{
    for (const win::MenuItem& item : win::MenuItems(menu)) {
        if (item.separator) continue;
        const std::string here = path + " > " + win::ParsePrefix(item.text).shown;
        if (item.popup) Commands(item.popup, here, out);
        else out.emplace_back(item.id, here);
    }
}

class MenuBarTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        CMainFrame::SetTessivFactory(&TessivDouble::Create);
        ASSERT_TRUE(Start());
    }
    void TearDown() override
    {
        CMainFrame::SetTessivFactory(nullptr);
        AppTest::TearDown();
    }
    HMENU Bar() { return Main().GetMenu() ? Main().GetMenu()->GetSafeHmenu() : nullptr; }
    // Commands of the bar shown now that nobody handles (the MRU list's
    // placeholder has the application's handler).
    std::vector<std::string> Unhandled(const std::set<UINT>& elsewhere = {})
    {
        std::vector<std::pair<UINT, std::string>> all;
        Commands(Bar(), "", all);
        std::vector<std::string> dead;
        for (const auto& [id, path] : all) {
            if (elsewhere.count(id)) continue;
            if (!win::QueryCommandState(&Main(), id).commandHandler) dead.push_back(path);
        }
        return dead;
    }
};

TEST_F(MenuBarTest, EveryItemOfEveryMenuBarLeadsToACommand)
{
    SKIP_WITHOUT_TESTDATA();
    // No child window: the main frame's own menu.
    ASSERT_TRUE(win::Resources::FindMenu(130));
    EXPECT_EQ(Unhandled(), std::vector<std::string>{});

    // An image window: the image menu, with the image view's commands.
    RefPtr<Image> photo = RefPtr<Image>::adopt(new Image(64, 48, 3));
    ASSERT_TRUE(OpenImageWindow(photo.get(), "photo.jpg"));
    EXPECT_EQ(win::MenuItems(Bar())[1].text, "&Edit");
    EXPECT_EQ(Unhandled(), std::vector<std::string>{});

    // A panorama window: the child menu; its pair commands belong to the
    // pair windows, checked below.
    const std::set<UINT> pairOnly = {32826, 33128, 32923, 33012};
    auto* map = new WorldMap(64, 3);
    map->SetName("/panoramas/bay.jpg");
    Main().ShowPanoramaWindow(map, 5);
    EXPECT_EQ(win::MenuItems(Bar())[4].text, "&Publish");
    EXPECT_EQ(Unhandled(pairOnly), std::vector<std::string>{});
    map->Release();

    // A pair window (of two photographs it can load): its commands are there.
    const std::string pairPhoto = TestData("huginsample-durlach/half/P1060369.JPG");
    ImageGroup* group = Manager().GetImageGroup(true);
    auto* a = new ImageFrame;
    auto* b = new ImageFrame;
    group->AppendImageFrame(a);
    group->AppendImageFrame(b);
    a->SetName(pairPhoto.c_str());
    b->SetName(pairPhoto.c_str());
    Manager().GetStitchSettings()->focalType = 1;
    Manager().OpenPairWindow(a, b, false, false);
    ASSERT_NE(Manager().GetPairWindow(), nullptr);
    for (UINT id : pairOnly) EXPECT_TRUE(win::QueryCommandState(&Main(), id).commandHandler) << id;
    Manager().ClosePairWindow(false);
}

// A menu item's text as the help writes it: no '&', no accelerator after the
// tab, no trailing "..." with the blank before it.
std::string HelpWording(std::string text)
{
    text = win::ParsePrefix(text.substr(0, text.find('\t'))).shown;
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    return text;
}

// Every path through a menu template ("Tools > Turn On Logging").
void MenuPaths(const std::vector<win::MenuItemTemplate>& items, const std::string& path, std::set<std::string>& out)
{
    for (const win::MenuItemTemplate& item : items) {
        if (item.text.empty()) continue;
        const std::string here = (path.empty() ? "" : path + " > ") + HelpWording(item.text);
        out.insert(here);
        MenuPaths(item.popup, here, out);
    }
}

// The menu paths a help page names: the texts of its "ui" spans that hold
// "&gt;", with their line breaks as blanks.
std::vector<std::string> HelpMenuPaths(const std::string& page)
{
    std::vector<std::string> paths;
    const std::string open = "<span class=\"ui\">", close = "</span>";
    for (size_t at = page.find(open); at != std::string::npos; at = page.find(open, at)) {
        at += open.size();
        const size_t end = page.find(close, at);
        if (end == std::string::npos) break;
        std::string text = page.substr(at, end - at);
        if (text.find("&gt;") == std::string::npos) continue;
        std::string words;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text.compare(i, 4, "&gt;") == 0) {
                words += '>';
                i += 3;
            } else if (std::isspace(static_cast<unsigned char>(text[i]))) {
                if (!words.empty() && words.back() != ' ') words += ' ';
            } else {
                words += text[i];
            }
        }
        paths.push_back(words);
    }
    return paths;
}

// Every menu path the installed help pages name is a path of the program's
// menus (the menu bars and the panorama's right-click menu), so that the
// help sends nobody to a menu where the command is not.
TEST_F(MenuBarTest, EveryMenuPathTheHelpNamesIsInThatMenu)
{
    std::set<std::string> menus;
    for (UINT id : {130u, 129u, 273u, static_cast<UINT>(CRectMapView::kContextMenu)}) {
        const win::MenuTemplate* menu = win::Resources::FindMenu(id);
        ASSERT_NE(menu, nullptr) << id;
        MenuPaths(menu->items, "", menus);
    }
    const std::filesystem::path help = std::filesystem::path(FENDRAKE_PROGRAM).parent_path() / "Fendrake.chm";
    int named = 0;
    for (const auto& entry : std::filesystem::directory_iterator(help)) {
        if (entry.path().extension() != ".htm") continue;
        for (const std::string& path : HelpMenuPaths(testkit::ReadText(entry.path()))) {
            ++named;
            EXPECT_TRUE(menus.count(path)) << entry.path().filename().string() << " names \"" << path
                                           << "\", which no menu holds";
        }
    }
    EXPECT_GE(named, 20);
}

TEST_F(MenuBarTest, EveryTitleAnswersToAltWithALetterOfItsOwn)
{
    for (UINT id : {130u, 129u, 273u}) {
        CMenu menu;
        ASSERT_TRUE(menu.LoadMenu(id));
        std::set<char> letters;
        for (const win::MenuItem& title : win::MenuItems(menu.GetSafeHmenu())) {
            const char letter = win::MnemonicOf(title.text);
            EXPECT_NE(letter, 0) << "menu " << id << ": " << title.text;
            EXPECT_TRUE(letters.insert(letter).second) << "menu " << id << ": " << title.text << " repeats " << letter;
        }
    }
}

TEST_F(MenuBarTest, TheKeyboardAndTheAcceleratorsRunTheMainFramesCommands)
{
    using win::user::Key;
    bool about = false;
    Prompter().ExpectDialog(100, [&](CDialog& d) {
        about = true;
        d.EndDialog(IDOK);
    });
    win::user::TypeKeys({Key{'H', true}, Key{'A'}});
    EXPECT_TRUE(about) << "Alt+H, A: About";

    Prompter().ExpectFileDialog("Open Project", win::FileDialogAnswer{});
    win::user::TypeKeys({Key{'O', false, true}});
    EXPECT_EQ(Prompter().FileDialogs().size(), 1u) << "Ctrl+O: Open Project";
    Prompter().ExpectFileDialog("Open Project", win::FileDialogAnswer{});
    win::user::TypeKeys({Key{'F', true}, Key{'O'}});
    EXPECT_EQ(Prompter().FileDialogs().size(), 2u) << "Alt+F, O: Open Project";

    // The new project is untitled: Ctrl+S asks for its name.
    Prompter().ExpectFileDialog("Save Project", win::FileDialogAnswer{});
    win::user::TypeKeys({Key{'S', false, true}});
    EXPECT_EQ(Prompter().FileDialogs().size(), 3u) << "Ctrl+S: Save Project";

    // "Save to Camera Info File" is greyed without stitched images: Enter on
    // it asks nothing (an unscripted question would fail the test).
    ASSERT_FALSE(win::QueryCommandState(&Main(), 33179).enabled);
    win::user::TypeKeys({Key{'T', true}, Key{VK_DOWN}, Key{VK_DOWN}, Key{VK_DOWN}, Key{VK_DOWN}, Key{VK_RETURN},
                         Key{VK_ESCAPE}, Key{VK_ESCAPE}});
    EXPECT_EQ(Prompter().FileDialogs().size(), 3u);
    EXPECT_TRUE(Prompter().MessageBoxes().empty());
}

// A button with a picture shows several colours; an empty square shows the
// face and the frame's one.
int Colours(const Image& shot, const RECT& r)
{
    std::set<COLORREF> seen;
    for (int y = std::max(0, static_cast<int>(r.top)); y < std::min(shot.GetHeight(), static_cast<int>(r.bottom)); ++y)
        for (int x = std::max(0, static_cast<int>(r.left)); x < std::min(shot.GetWidth(), static_cast<int>(r.right)); ++x) {
            const unsigned char* p = shot.GetData() + static_cast<size_t>(y) * shot.GetRowByte() + x * 3;
            seen.insert(RGB(p[2], p[1], p[0]));
        }
    return static_cast<int>(seen.size());
}

TEST_F(MenuBarTest, EveryButtonOfTheToolbarsAndTheStitchBarShowsAPicture)
{
    Pellicot* tray = Manager().GetImageTray();
    ASSERT_NE(tray, nullptr);
    std::vector<CToolBar*> bars;
    for (CToolBar* bar : {dynamic_cast<CToolBar*>(Main().GetControlBar(AFX_IDW_TOOLBAR)),
                          dynamic_cast<CToolBar*>(tray->GetControlBar(AFX_IDW_TOOLBAR))})
        if (bar) bars.push_back(bar);
    ASSERT_EQ(bars.size(), 2u) << "the main toolbar and the tray's";
    win::PaintAll();
    for (CToolBar* bar : bars) {
        RefPtr<Image> shot = RefPtr<Image>::adopt(win::CaptureWindow(bar->m_hWnd));
        ASSERT_TRUE(shot);
        for (int i = 0; i < bar->GetButtonCount(); ++i) {
            if (bar->GetButtonStyle(i) & TBBS_SEPARATOR) continue;
            CRect r;
            bar->GetItemRect(i, &r);
            EXPECT_GE(Colours(*shot, r), 3) << "toolbar " << bar->BitmapId() << ", button " << bar->GetItemID(i);
            EXPECT_FALSE(win::CommandTip(bar->GetItemID(i)).empty()) << "no tip for " << bar->GetItemID(i);
        }
    }
    CStitchBar* stitchBar = Manager().GetStitchBar();
    ASSERT_NE(stitchBar, nullptr);
    for (UINT id : {CStitchBar::kLoad, CStitchBar::kStitch, CStitchBar::kBlend}) {
        CWnd* button = stitchBar->GetDlgItem(static_cast<int>(id));
        ASSERT_NE(button, nullptr);
        RefPtr<Image> shot = RefPtr<Image>::adopt(win::CaptureWindow(button->m_hWnd));
        ASSERT_TRUE(shot);
        CRect all(0, 0, shot->GetWidth(), shot->GetHeight());
        EXPECT_GE(Colours(*shot, all), 6) << "stitch bar button " << id;
    }
}

// The dialogs of the program as their templates lay them out: no two
// controls lie over each other (a group box only around its members), and
// every label's text fits its control.
class DialogLayoutTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        ASSERT_TRUE(Start());
    }
};

bool IsGroupOrFrame(const win::WindowData& w)
{
    if (w.windowClass->name == "Button") return (w.style & BS_TYPEMASK) == BS_GROUPBOX;
    if (w.windowClass->name == "Static") {
        const DWORD type = w.style & SS_TYPEMASK;
        return type == SS_ETCHEDFRAME || type == SS_BLACKFRAME;
    }
    return false;
}

TEST_F(DialogLayoutTest, ControlsDoNotOverlapAndTheirTextsFit)
{
    RegisterPublishDialogs();
    const UINT templates[] = {CPairOverlapDlg::kTemplateId, CStitchSettingsDlg::kTemplateId,
                              213, 100, 219, 297, CScreenSaverTipsDlg::kTemplateId, CEmailPanoramaDlg::kTemplateId};
    for (UINT id : templates) {
        // The screen saver's tips size themselves to their text.
        std::unique_ptr<CDialog> made = id == CScreenSaverTipsDlg::kTemplateId
                                            ? std::make_unique<CScreenSaverTipsDlg>()
                                            : std::make_unique<CDialog>(id);
        CDialog& dialog = *made;
        ASSERT_TRUE(dialog.Create(id)) << id;
        RECT client{};
        dialog.GetClientRect(&client);
        std::vector<win::WindowData*> controls;
        for (HWND child : win::WindowSystem::Get().Children(dialog.m_hWnd)) {
            win::WindowData* w = win::WindowSystem::Get().Find(child);
            if (w && (w->style & WS_VISIBLE)) controls.push_back(w);
        }
        for (size_t i = 0; i < controls.size(); ++i) {
            const CRect a(controls[i]->rect);
            for (size_t j = i + 1; j < controls.size(); ++j) {
                const CRect b(controls[j]->rect);
                CRect both;
                if (!both.IntersectRect(a, b)) continue;
                const bool grouped = (IsGroupOrFrame(*controls[i]) && both == b) || (IsGroupOrFrame(*controls[j]) && both == a);
                EXPECT_TRUE(grouped) << "dialog " << id << ": \"" << controls[i]->text << "\" " << a.left << "," << a.top
                                     << " and \"" << controls[j]->text << "\" " << b.left << "," << b.top << " overlap";
            }
            // A label shows its whole text in its box (wrapped as it is
            // drawn), a button on its one line.
            EXPECT_TRUE(CRect(client).PtInRect(CPoint(a.right - 1, a.bottom - 1)))
                << "dialog " << id << ": \"" << controls[i]->text << "\" ends outside the dialog";
            const win::WindowData& w = *controls[i];
            const bool label = w.windowClass->name == "Static" && (w.style & SS_TYPEMASK) <= SS_RIGHT;
            const bool button = w.windowClass->name == "Button" && !IsGroupOrFrame(w) &&
                                (w.style & BS_TYPEMASK) != BS_OWNERDRAW;
            if (!(label || button) || w.text.empty()) continue;
            CDC measure;
            if (label) {
                RECT need{0, 0, a.Width(), 0};
                measure.DrawText(w.text, &need, DT_CALCRECT | DT_WORDBREAK);
                EXPECT_LE(need.bottom, a.Height()) << "dialog " << id << ": \"" << w.text << "\" is cut off";
                continue;
            }
            const DWORD type = w.style & BS_TYPEMASK;
            const int box = (type == BS_AUTOCHECKBOX || type == BS_AUTORADIOBUTTON || type == BS_CHECKBOX ||
                             type == BS_RADIOBUTTON)
                                ? 17
                                : 4;
            const int width = measure.GetTextExtent(win::ParsePrefix(w.text).shown).cx + box;
            EXPECT_LE(width, a.Width()) << "dialog " << id << ": \"" << w.text << "\" does not fit";
        }
        dialog.DestroyWindow();
    }
}

}  // namespace
