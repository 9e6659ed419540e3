// The presenter's prompter, headless: its dialogs are run by the modal loop
// as on a display, and each step of the test plays the user in the dialog
// the loop is waiting on.
#include "platform/win/present_x11/x11_prompter.h"

#include "platform/win/present_x11/gtk_file_chooser.h"

#include "platform/win/controls/control_models.h"
#include "platform/win/dialogs/dialog.h"
#include "platform/win/window/system.h"
#include "platform/win/tests/win_test_fixture.h"
#include "platform/win/frames/user_actions.h"
#include "platform/win/frames/win_app.h"
#include "platform/win/window/win_defs_menus.h"
#include "platform/win/window/window_system.h"
#include "platform/win/window/wnd.h"

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>
#include <vector>

namespace {

// The interactive prompter whose modal dialogs are played by the test's
// steps, one per idle loop; no step left ends the dialog with Cancel.
class PlayedPrompter : public win::InteractivePrompter {
public:
    // Steps run first in, first out. A step may push further steps, and those are consumed by
    // whichever modal loop asks next, including one opened by the step itself.
    std::deque<std::function<void(CDialog&)>> steps;
    // Runs one step against the dialog the modal loop is waiting on and reports true. With the
    // queue empty it reports false without touching the dialog.
    bool DriveModal(CDialog& dialog) override
    {
        if (steps.empty()) return false;
        // The step is moved out and popped before it runs. A step that opens a nested dialog
        // re-enters DriveModal, which must then see the steps queued after this one, not this one
        // again.
        auto step = std::move(steps.front());
        steps.pop_front();
        step(dialog);
        return true;
    }
};

// Finds a dialog child by its control ID through the window system; a missing control gives a null
// handle.
HWND Item(CDialog& dialog, int id)
{
    return ::GetDlgItem(dialog.m_hWnd, id);
}

// Reads every line of a list box in display order by asking for the count and then each item's
// text. Each item is read into a zeroed 256-byte buffer.
std::vector<std::string> ListTexts(HWND list)
{
    std::vector<std::string> texts;
    const int count = static_cast<int>(::SendMessage(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        char buffer[256] = {};
        ::SendMessage(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buffer));
        texts.emplace_back(buffer);
    }
    return texts;
}

// Installs the played prompter for every test, so each win::GetPrompter() call below runs its
// dialogs through the queued steps.
class InteractivePrompterTest : public WinTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first; the prompter is installed into the window layer that
        // fixture prepares.
        WinTest::SetUp();
        win::SetPrompter(&m_played);
    }
    PlayedPrompter& Played() { return m_played; }

private:
    // Held by the fixture so the installed pointer stays valid for the whole test.
    PlayedPrompter m_played;
};

TEST_F(InteractivePrompterTest, AMessageBoxShowsItsLinesAndAnswersWithTheButtonClicked)
{
    // The text holds two lines split by the newline, and MB_YESNOCANCEL asks for three buttons.
    win::MessageBoxRequest request{"Save changes to Pellicot?\nThe model changed.", "Vistrel", MB_YESNOCANCEL};
    // The layout is computed separately here, so the step can compare the box actually built
    // against it.
    const win::MessageBoxLayout layout = win::LayoutMessageBox(request);
    ASSERT_EQ(layout.buttons.size(), 3u);
    // Captured by reference; the step runs inside the MessageBox call below, while request and
    // layout are still alive.
    Played().steps.push_back([&](CDialog& box) {
        EXPECT_EQ(box.GetWindowText(), "Vistrel");
        RECT client{};
        ::GetClientRect(box.m_hWnd, &client);
        EXPECT_EQ(client.right, layout.width);
        EXPECT_EQ(client.bottom, layout.height);
        // The buttons are where the layout says, in order.
        const int ids[] = {IDYES, IDNO, IDCANCEL};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(layout.buttons[i].first, ids[i]);
            const HWND button = Item(box, ids[i]);
            ASSERT_NE(button, nullptr);
            // The button's rectangle as the window system records it must equal the layout's
            // rectangle for the same ID, at the same position in the order.
            EXPECT_EQ(CRect(win::WindowSystem::Get().Find(button)->rect), CRect(layout.buttons[i].second));
        }
        // Both lines are statics above the buttons.
        int lines = 0;
        // Each line must become its own child window, so the two lines are counted separately and
        // exactly two matches are expected.
        for (HWND child : win::WindowSystem::Get().Children(box.m_hWnd)) {
            const std::string text = win::WindowSystem::Get().Find(child)->text;
            lines += (text == "Save changes to Pellicot?" || text == "The model changed.") ? 1 : 0;
        }
        EXPECT_EQ(lines, 2);
        win::user::ClickControl(Item(box, IDNO));
    });
    // MessageBox blocks in its modal loop until the step's click on No ends it.
    EXPECT_EQ(win::GetPrompter().MessageBox(request), IDNO);
}

// Each step below plays one box; the box's answer shows which keys it took and which it ignored.
TEST_F(InteractivePrompterTest, EnterTakesTheDefaultButtonAndEscapeOnlyCancelsWhenOffered)
{
    // Yes/No: Escape does nothing, Enter is Yes.
    Played().steps.push_back([](CDialog&) { win::user::PressKey(VK_ESCAPE); });
    // Escape in the first step is ignored because Yes/No offers no Cancel, so the box is still
    // open when this second step runs.
    Played().steps.push_back([](CDialog& box) {
        EXPECT_FALSE(box.HasEnded());
        win::user::PressKey(VK_RETURN);
    });
    EXPECT_EQ(win::GetPrompter().MessageBox({"Replace?", "", MB_YESNO}), IDYES);
    // The second button as default: Enter is No.
    Played().steps.push_back([](CDialog&) { win::user::PressKey(VK_RETURN); });
    // MB_DEFBUTTON2 makes the second button, No, the target of Enter.
    EXPECT_EQ(win::GetPrompter().MessageBox({"Replace?", "", MB_YESNO | MB_DEFBUTTON2}), IDNO);
    // OK only: Escape and the close box are OK.
    Played().steps.push_back([](CDialog&) { win::user::PressKey(VK_ESCAPE); });
    EXPECT_EQ(win::GetPrompter().MessageBox({"Done.", "", MB_OK}), IDOK);
    // WM_CLOSE is posted rather than sent, so the box handles it from its own loop after the step
    // returns.
    Played().steps.push_back([](CDialog& box) { box.PostMessage(WM_CLOSE); });
    EXPECT_EQ(win::GetPrompter().MessageBox({"Done.", "", MB_OK}), IDOK);
    // With Cancel: closing is Cancel.
    Played().steps.push_back([](CDialog& box) { box.PostMessage(WM_CLOSE); });
    EXPECT_EQ(win::GetPrompter().MessageBox({"Print?", "", MB_OKCANCEL}), IDCANCEL);
}

TEST_F(InteractivePrompterTest, AMessageBoxIsAnsweredByItsButtonsLettersAltLettersAndTheArrows)
{
    struct Case {
        UINT type;
        std::vector<std::pair<UINT, UINT>> keys;  // message (WM_KEYDOWN or WM_SYSKEYDOWN) and key
        int answer;
    };
    // Letters pick the button whose label starts with them. Arrows and Tab move focus from the
    // default first button: Right from Yes reaches No, two Tabs in Yes/No wrap back to Yes, and
    // Left from Yes in Yes/No/Cancel wraps to Cancel. OK/Cancel has no button starting with N, so
    // only the following Escape answers.
    const Case cases[] = {
        {MB_YESNOCANCEL, {{WM_KEYDOWN, 'N'}}, IDNO},
        {MB_YESNOCANCEL, {{WM_SYSKEYDOWN, 'Y'}}, IDYES},  // Alt+Y
        {MB_ABORTRETRYIGNORE, {{WM_KEYDOWN, 'R'}}, IDRETRY},
        {MB_ABORTRETRYIGNORE, {{WM_KEYDOWN, 'I'}}, IDIGNORE},
        {MB_YESNO, {{WM_KEYDOWN, VK_RIGHT}, {WM_KEYDOWN, VK_RETURN}}, IDNO},
        {MB_YESNO, {{WM_KEYDOWN, VK_TAB}, {WM_KEYDOWN, VK_TAB}, {WM_KEYDOWN, VK_RETURN}}, IDYES},
        {MB_YESNOCANCEL, {{WM_KEYDOWN, VK_LEFT}, {WM_KEYDOWN, VK_RETURN}}, IDCANCEL},
        {MB_OKCANCEL, {{WM_KEYDOWN, 'N'}, {WM_KEYDOWN, VK_ESCAPE}}, IDCANCEL},  // no letters: Escape
    };
    for (const Case& c : cases) {
        // c refers into the constant array, which outlives the step that runs during this
        // iteration's MessageBox call.
        Played().steps.push_back([&c](CDialog& box) {
            for (const auto& [message, key] : c.keys) {
                // Typed where the focus is (a button), or with Alt to the box.
                const HWND to = message == WM_SYSKEYDOWN ? box.m_hWnd : ::GetFocus();
                ASSERT_NE(to, nullptr);
                ::PostMessage(to, message, key, message == WM_SYSKEYDOWN ? 0x20000000 : 1);
                // Pumping after each key lets a focus change take effect before the next key is
                // aimed at ::GetFocus().
                win::PumpPendingMessages();
            }
        });
        EXPECT_EQ(win::GetPrompter().MessageBox({"Replace the file?", "Vistrel", c.type}), c.answer)
            << "type " << c.type << ", first key " << c.keys.front().second;
    }
}

// F1 in a box that names a help context asks the application's help for
// it, and the box stays for its answer; without a context F1 does nothing.
TEST_F(InteractivePrompterTest, F1AsksTheHelpTheBoxNamesAndTheBoxStays)
{
    // Records each WinHelp call instead of showing help; the box's F1 is expected to reach this
    // object.
    class HelpedApp : public CWinApp {
    public:
        HelpedApp() : CWinApp("Helped") {}
        std::vector<std::pair<DWORD_PTR, UINT>> asked;
        void WinHelp(DWORD_PTR data, UINT command) override { asked.emplace_back(data, command); }
    } app;
    win::MessageBoxRequest request{"Please add minimum 4 marker pairs (press F1 for help)", "Fendrake", MB_OK};
    request.helpContext = HID_BASE_PROMPT + 4;
    Played().steps.push_back([](CDialog&) { win::user::PressKey(VK_F1); });
    // Runs after F1 has been handled. It checks that the box survived and that exactly one help
    // call was made, with command HELP_CONTEXT, before Enter closes it.
    Played().steps.push_back([&](CDialog& box) {
        EXPECT_FALSE(box.HasEnded());
        EXPECT_EQ(app.asked, (std::vector<std::pair<DWORD_PTR, UINT>>{{0x30004, HELP_CONTEXT}}));
        win::user::PressKey(VK_RETURN);
    });
    EXPECT_EQ(win::GetPrompter().MessageBox(request), IDOK);
    // Cleared so the check after the second box sees only calls made by that box, which names no
    // help context.
    app.asked.clear();
    Played().steps.push_back([](CDialog&) { win::user::PressKey(VK_F1); });
    Played().steps.push_back([](CDialog&) { win::user::PressKey(VK_RETURN); });
    EXPECT_EQ(win::GetPrompter().MessageBox({"Done.", "", MB_OK}), IDOK);
    EXPECT_TRUE(app.asked.empty());
}

// Boxes cancelled from elsewhere (the operation they ask about was
// cancelled) end at once with their safe answers, a box asked from within
// another's loop first.
TEST_F(InteractivePrompterTest, CancelledBoxesEndWithTheirSafeAnswers)
{
    // The safe answer is No for Yes/No, Cancel wherever Cancel is offered, and OK for an OK-only
    // box.
    struct Case {
        UINT type;
        int answer;
    } cases[] = {{MB_YESNO, IDNO}, {MB_OKCANCEL, IDCANCEL}, {MB_YESNOCANCEL, IDCANCEL}, {MB_OK, IDOK}};
    for (const Case& c : cases) {
        Played().steps.push_back([](CDialog&) { win::GetPrompter().CancelMessageBoxes(); });
        // Should never run, because cancelling ends the box at once. If the box lingers, this step
        // records the failure and ends it with IDYES, so the loop cannot hang and the answer check
        // fails too.
        Played().steps.push_back([](CDialog& box) {
            ADD_FAILURE() << "the box is still up";
            box.EndDialog(IDYES);
        });
        EXPECT_EQ(win::GetPrompter().MessageBox({"Close the loop?", "", c.type}), c.answer) << c.type;
        // Drops the unused second step so it cannot drive the next case's box.
        Played().steps.clear();
    }
    int inner = 0;
    // The outer box's step queues a cancel, then opens an inner box from inside the outer loop.
    // Because the outer step is already popped, the queued cancel drives the inner box.
    Played().steps.push_back([&](CDialog&) {
        Played().steps.push_back([](CDialog&) { win::GetPrompter().CancelMessageBoxes(); });
        inner = win::GetPrompter().MessageBox({"Inner?", "", MB_YESNO});
    });
    // The single cancel ends the inner box with No, then the outer with Cancel. The empty queue
    // afterwards shows that no extra steps were run.
    EXPECT_EQ(win::GetPrompter().MessageBox({"Outer?", "", MB_OKCANCEL}), IDCANCEL);
    EXPECT_EQ(inner, IDNO);
    EXPECT_TRUE(Played().steps.empty());
}

TEST_F(InteractivePrompterTest, AMessageBoxStandsCentredOnItsOwnerAndOnTheScreen)
{
    // A fixed screen size makes the clamping case below predictable.
    win::SetScreenSize(1600, 1000);
    CWnd owner;
    ASSERT_TRUE(owner.CreateEx(0, nullptr, "owner", WS_OVERLAPPED | WS_VISIBLE, RECT{800, 300, 1500, 900}, nullptr, 0));
    struct Case {
        HWND owner;
        RECT ownerRect;
        POINT expectedCentre;  // (-1, -1): the owner's centre
        POINT expectedCorner;  // checked when the centre is not
    };
    // Any expectedCentre.x other than -1 switches the check to the top-left corner. A box centred
    // on the third owner would sit partly off the screen, so it is expected pushed to (0, 0).
    const Case cases[] = {
        {owner.m_hWnd, RECT{800, 300, 1500, 900}, POINT{-1, -1}, {}},
        {nullptr, RECT{800, 300, 1500, 900}, POINT{-1, -1}, {}},  // none named: the active window
        {owner.m_hWnd, RECT{-400, -300, 100, 100}, POINT{-2, -2}, POINT{0, 0}},  // mostly off the screen
    };
    for (const Case& c : cases) {
        // The owner is moved and activated for each case. The case that names no owner relies on
        // the box centring on the active window instead.
        owner.MoveWindow(&c.ownerRect);
        owner.SetActiveWindow();
        Played().steps.push_back([&c](CDialog& box) {
            CRect r;
            box.GetWindowRect(&r);
            if (c.expectedCentre.x == -1) {
                const CRect o(c.ownerRect);
                // A one-pixel tolerance allows for rounding when the sizes differ by an odd
                // amount; for the first owner the centre is (1150, 600).
                EXPECT_LE(std::abs(r.CenterPoint().x - o.CenterPoint().x), 1);
                EXPECT_LE(std::abs(r.CenterPoint().y - o.CenterPoint().y), 1);
            } else {
                EXPECT_EQ(r.TopLeft(), CPoint(c.expectedCorner));
            }
            win::user::PressKey(VK_RETURN);
        });
        win::MessageBoxRequest request{"Blend finished.", "Fendrake", MB_OK};
        request.owner = c.owner;
        EXPECT_EQ(win::GetPrompter().MessageBox(request), IDOK);
    }
    owner.DestroyWindow();
}

// StartOfFileDialog only computes where a dialog would open, so the table cases need no played
// steps.
TEST_F(InteractivePrompterTest, AFileDialogStartsInAFolderNeverAtAFilesPathAndOffersANameWithItsType)
{
    namespace fs = std::filesystem;
    const std::string photos = Home().file("photos");
    fs::create_directories(photos + "/sub");
    std::ofstream(photos + "/IMG_1.jpg") << "j";
    // Filter entries are description|pattern pairs closed by ||, and filterIndex counts from 1, so
    // index 2 selects *.tif.
    const std::string filter = "World Map File (*.jpg)|*.jpg|World Map File (*.tif)|*.tif|QuickTime (*.mov)|*.mov||";
    struct Case {
        const char* what;
        bool open;
        std::string initialDir, fileName, filter, defaultExt, locked;
        int filterIndex;
        std::string folder, name;
    };
    // A file's path opens in its parent with no name. A folder not yet made falls back to the
    // nearest existing one and keeps the given name. The chosen filter's extension (.tif) wins
    // over defaultExt. With *.* the default extension is used, whether or not it has a leading
    // dot. A name carrying a folder is split into folder and name. A locked folder overrides
    // initialDir. An open dialog's name gets no extension added.
    const Case cases[] = {
        {"a photograph's path", false, photos + "/IMG_1.jpg", "", "", "kzp", "", 1, photos, ""},
        {"an untitled project in a folder not made yet", false, photos + "/Project/Untitled.kzp", "Untitled.kzp",
         "Fendrake project file (*.kzp)|*.kzp||", "kzp", "", 1, photos, "Untitled.kzp"},
        {"the chosen type's extension", false, photos, "panorama", filter, "jpg", "", 2, photos, "panorama.tif"},
        {"the default extension", false, photos, "panorama", "All Files (*.*)|*.*||", ".jpg", "", 1, photos,
         "panorama.jpg"},
        {"a name with its folder", false, "", photos + "/sub/pano", filter, "jpg", "", 1, photos + "/sub", "pano.jpg"},
        {"the lock over the start", false, photos + "/sub", "cam", "Camera (*.camInfo)|*.camInfo||", "camInfo",
         photos, 1, photos, "cam.camInfo"},
        {"an open dialog's name as it is", true, photos + "/IMG_1.jpg", "IMG_1", filter, "jpg", "", 1, photos,
         "IMG_1"},
    };
    for (const Case& c : cases) {
        win::FileDialogRequest request;
        request.open = c.open;
        request.initialDir = c.initialDir;
        request.fileName = c.fileName;
        request.filter = c.filter;
        request.defaultExt = c.defaultExt;
        request.lockedFolder = c.locked;
        request.filterIndex = c.filterIndex;
        const win::ChooserStart start = win::StartOfFileDialog(request);
        EXPECT_EQ(start.folder, c.folder) << c.what;
        EXPECT_EQ(start.name, c.name) << c.what;
    }

    // The drawn dialog (used where GTK cannot open) lists that folder.
    win::FileDialogRequest open;
    open.title = "Open Image File";
    open.filter = "JPEG Files (*.jpg)|*.jpg||";
    // A file's path as the start, so the drawn dialog must open that file's folder.
    open.initialDir = photos + "/IMG_1.jpg";
    Played().steps.push_back([&](CDialog& d) {
        // Control 1001 is the file list. It shows "../" first, then folders with a trailing slash,
        // then the files the filter admits.
        EXPECT_EQ(ListTexts(Item(d, 1001)), (std::vector<std::string>{"../", "sub/", "IMG_1.jpg"}));
        win::user::PressKey(VK_ESCAPE);
    });
    // Escape ends the drawn dialog without an answer, so ok is false.
    EXPECT_FALSE(win::GetPrompter().FileDialog(open).ok);
}

TEST_F(InteractivePrompterTest, TheFileDialogBrowsesFoldersAndAnswersWithTheChosenFile)
{
    namespace fs = std::filesystem;
    const std::string root = Home().file("models");
    fs::create_directories(root + "/sub");
    // b.vis is written before a.vis, so the sorted listing is shown by the order expected below.
    // notes.txt is hidden by the first filter.
    std::ofstream(root + "/b.vis") << "b";
    std::ofstream(root + "/a.vis") << "a";
    std::ofstream(root + "/notes.txt") << "n";
    std::ofstream(root + "/sub/c.vis") << "c";

    win::FileDialogRequest open;
    open.title = "Open";
    open.filter = "Vistrel Models (*.vis)|*.vis|All Files (*.*)|*.*||";
    open.initialDir = root;
    Played().steps.push_back([&](CDialog& d) {
        EXPECT_EQ(ListTexts(Item(d, 1001)), (std::vector<std::string>{"../", "sub/", "a.vis", "b.vis"}));
        // The caption is the request's title followed by " - " and the folder shown.
        EXPECT_EQ(d.GetWindowText(), "Open - " + root);
        // Row 0 is "../", so row 1 is sub/; a double click enters it.
        win::user::DoubleClickListItem(Item(d, 1001), 1);  // into sub
    });
    Played().steps.push_back([&](CDialog& d) {
        EXPECT_EQ(ListTexts(Item(d, 1001)), (std::vector<std::string>{"../", "c.vis"}));
        // A single click on a file copies its name into control 1000, the name field, and OK
        // answers with the folder joined to that name.
        win::user::ClickListItem(Item(d, 1001), 1);
        EXPECT_EQ(d.GetDlgItem(1000)->GetWindowText(), "c.vis");
        win::user::ClickControl(Item(d, IDOK));
    });
    win::FileDialogAnswer answer = win::GetPrompter().FileDialog(open);
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.paths, (std::vector<std::string>{root + "/sub/c.vis"}));

    // A name that is not there is refused with a message box; the dialog stays.
    Played().steps.push_back([&](CDialog& d) {
        win::user::TypeText(Item(d, 1000), "missing.vis");
        win::user::ClickControl(Item(d, IDOK));
    });
    Played().steps.push_back([&](CDialog& box) {
        EXPECT_NE(box.GetDlgItem(IDOK), nullptr);
        win::user::ClickControl(Item(box, IDOK));  // the message box's OK
    });
    Played().steps.push_back([&](CDialog& d) {
        // Back in the file dialog, which must still be open after the refusal.
        EXPECT_FALSE(d.HasEnded());
        win::user::PressKey(VK_ESCAPE);
    });
    answer = win::GetPrompter().FileDialog(open);
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.paths.empty());

    // Saving: a typed name without extension gets the default one.
    win::FileDialogRequest save;
    // The request sets no title; the caption expected below shows that a save dialog then reads
    // "Save As".
    save.open = false;
    save.filter = "Vistrel Models (*.vis)|*.vis||";
    // The leading dot of ".vis" is not doubled: "fresh" becomes fresh.vis.
    save.defaultExt = ".vis";
    save.initialDir = root;
    Played().steps.push_back([&](CDialog& d) {
        EXPECT_EQ(d.GetWindowText(), "Save As - " + root);
        win::user::TypeText(Item(d, 1000), "fresh");
        // Enter acts as OK in the name field.
        win::user::PressKey(VK_RETURN);
    });
    answer = win::GetPrompter().FileDialog(save);
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.paths, (std::vector<std::string>{root + "/fresh.vis"}));
}

TEST_F(InteractivePrompterTest, ALockedFileDialogNeverLeavesItsFolder)
{
    namespace fs = std::filesystem;
    const std::string root = Home().file("locked");
    fs::create_directories(root + "/sub");
    fs::create_directories(Home().file("other"));
    std::ofstream(root + "/a.vis") << "a";

    win::FileDialogRequest save;
    save.open = false;
    save.title = "Save";
    save.filter = "Vistrel Models (*.vis)|*.vis||";
    save.defaultExt = "vis";
    save.lockedFolder = root;
    save.initialDir = Home().file("other");  // the lock wins over the start folder
    Played().steps.push_back([&](CDialog& d) {
        // No way up, no subfolders.
        EXPECT_EQ(ListTexts(Item(d, 1001)), (std::vector<std::string>{"a.vis"}));
        // Each name tries to leave the locked folder: upward, into a subfolder, through a
        // subfolder, or by an absolute path. Each must leave the dialog open, and the unchanged
        // caption shows the folder did not change.
        for (const char* away : {"../x", "sub", "sub/x", "/tmp/x"}) {
            win::user::TypeText(Item(d, 1000), away);
            win::user::ClickControl(Item(d, IDOK));
            EXPECT_FALSE(d.HasEnded()) << away;
            EXPECT_EQ(d.GetWindowText(), "Save - " + root) << away;
        }
        win::user::TypeText(Item(d, 1000), "fresh");
        win::user::ClickControl(Item(d, IDOK));
    });
    const win::FileDialogAnswer answer = win::GetPrompter().FileDialog(save);
    ASSERT_TRUE(answer.ok);
    // defaultExt without a dot gives the same ".vis" as the dotted form.
    EXPECT_EQ(answer.paths, (std::vector<std::string>{root + "/fresh.vis"}));
}

TEST_F(InteractivePrompterTest, PrintAsksForTheOutputFileAndPages)
{
    const std::string out = Home().file("page.pdf");
    Played().steps.push_back([&](CDialog& d) {
        // Controls 1002 and 1003 are the page range fields, prefilled with 1 and the request's
        // maxPage.
        EXPECT_EQ(d.GetDlgItem(1002)->GetWindowText(), "1");
        EXPECT_EQ(d.GetDlgItem(1003)->GetWindowText(), "4");
        win::user::TypeText(Item(d, 1000), out);
        win::user::TypeText(Item(d, 1002), "2");
        win::user::TypeText(Item(d, 1003), "9");  // beyond the last page: the last
        win::user::ClickControl(Item(d, IDOK));
    });
    win::PrintRequest request;
    request.maxPage = 4;
    const win::PrintAnswer answer = win::GetPrompter().Print(request);
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.outputPath, out);
    EXPECT_EQ(answer.fromPage, 2);
    // The requested end page 9 is clamped to maxPage 4.
    EXPECT_EQ(answer.toPage, 4);
    // The request sets no resolution, so 150 comes from the prompter itself.
    EXPECT_EQ(answer.dotsPerInch, 150);

    Played().steps.push_back([](CDialog& d) { win::user::ClickControl(Item(d, IDCANCEL)); });
    // A default-constructed request is enough for the cancel path.
    EXPECT_FALSE(win::GetPrompter().Print(win::PrintRequest{}).ok);

    win::PageSetupRequest setup;
    Played().steps.push_back([](CDialog& d) {
        win::user::SelectComboItem(Item(d, 1001), 1);  // A4
        win::user::ClickControl(Item(d, IDOK));
    });
    const win::PageSetupAnswer page = win::GetPrompter().PageSetup(setup);
    ASSERT_TRUE(page.ok);
    // These are the paper dimensions the answer reports for the second combo item.
    EXPECT_EQ(page.paperSize.x, 8268);
    EXPECT_EQ(page.paperSize.y, 11693);
}

TEST_F(InteractivePrompterTest, APopupMenuAtThePointAnswersWithTheEnabledItemClicked)
{
    win::PopupMenuRequest menu;
    // Each item gives an ID, the label, whether it is enabled, and whether it is marked. Cut is
    // disabled and Copy is marked.
    menu.items = {{501, "&Cut", false, false}, {502, "&Copy\tCtrl+C", true, true}, {503, "&Paste", true, false}};
    menu.screenPoint = POINT{300, 200};
    Played().steps.push_back([](CDialog& popup) {
        RECT r{};
        ::GetWindowRect(popup.m_hWnd, &r);
        EXPECT_EQ(r.left, 300);
        EXPECT_EQ(r.top, 200);
        const HWND list = Item(popup, 1001);
        // Marked items are drawn with "* " and others with two spaces. The & mnemonic marker is
        // dropped, and the tab before the shortcut becomes a space.
        EXPECT_EQ(ListTexts(list), (std::vector<std::string>{"  Cut", "* Copy Ctrl+C", "  Paste"}));
        win::user::ClickListItem(list, 0);  // disabled: nothing
        EXPECT_FALSE(popup.HasEnded());
        win::user::ClickListItem(list, 2);
    });
    // The answer is the ID of the enabled item clicked.
    EXPECT_EQ(win::GetPrompter().PopupMenu(menu), 503u);
    Played().steps.push_back([](CDialog&) { win::user::PressKey(VK_ESCAPE); });
    // Escape dismisses the popup with 0, which is the answer for no choice.
    EXPECT_EQ(win::GetPrompter().PopupMenu(menu), 0u);
}

// Runs a function once, from the message loop, a moment later.
class Later : public CWnd {
public:
    std::function<void()> action;
    void Start(std::function<void()> what)
    {
        action = std::move(what);
        ASSERT_TRUE(CreateEx(0, nullptr, "later", WS_OVERLAPPED, RECT{0, 0, 10, 10}, nullptr, 0));
        // A 5 ms timer with ID 1 on a hidden window fires from whichever message loop is running
        // at the time.
        SetTimer(1, 5, nullptr);
    }
    void OnTimer(UINT_PTR) override
    {
        // Killed before the action runs, because the action may pump messages and must not fire a
        // second time.
        KillTimer(1);
        if (action) action();
        // Cleared so the captured references are not held after use.
        action = nullptr;
    }
};

TEST_F(InteractivePrompterTest, ADragEndsOnTheWindowWhereTheButtonIsReleased)
{
    CWnd source, target;
    ASSERT_TRUE(source.CreateEx(0, nullptr, "source", WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, 200, 200}, nullptr, 0));
    ASSERT_TRUE(target.CreateEx(0, nullptr, "target", WS_OVERLAPPED | WS_VISIBLE, RECT{300, 0, 500, 200}, nullptr, 0));
    // Screen position of the target's client origin, from which the drop point is offset.
    const POINT origin = win::WindowSystem::Get().ClientOriginScreen(target.m_hWnd);
    // The drag starts with the left button already down over the source, as DragDrop expects.
    win::MouseEvent(WM_LBUTTONDOWN, win::WindowSystem::Get().ClientOriginScreen(source.m_hWnd), MK_LBUTTON);
    ASSERT_TRUE(win::IsKeyDown(VK_LBUTTON));
    Later later;
    later.Start([&] {
        win::SetKeyDown(VK_CONTROL, true);
        // The move and the release land 40 and 30 pixels inside the target's client area, so the
        // answer's client point is (40, 30).
        win::MouseEvent(WM_MOUSEMOVE, POINT{origin.x + 40, origin.y + 30}, MK_LBUTTON | MK_CONTROL);
        // The release carries only MK_CONTROL, because the button is no longer down; that is the
        // key state the answer reports.
        win::MouseEvent(WM_LBUTTONUP, POINT{origin.x + 40, origin.y + 30}, MK_CONTROL);
    });
    const win::DropAnswer answer = win::GetPrompter().DragDrop({source.m_hWnd, {CF_TEXT}, "text", DROPEFFECT_COPY});
    EXPECT_TRUE(answer.drop);
    EXPECT_EQ(answer.target, target.m_hWnd);
    EXPECT_EQ(CPoint(answer.clientPoint), CPoint(40, 30));
    EXPECT_EQ(answer.keyState, MK_CONTROL);
    // Control is released so later tests do not see it held.
    win::SetKeyDown(VK_CONTROL, false);
    later.DestroyWindow();
    source.DestroyWindow();
    target.DestroyWindow();
}

}  // namespace
