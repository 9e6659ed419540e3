// Dialogs: the modal loop, OnInitDialog, OnOK/OnCancel, data exchange in
// both directions, range checks that keep the dialog open, the dialog keys
// and modeless dialogs; the prompter failing on what was not scripted.
#include "core/logger.h"
#include "platform/win/controls/controls.h"
#include "platform/win/dialogs/data_exchange.h"
#include "platform/win/dialogs/dialog.h"
#include "platform/win/dialogs/file_dialog.h"
#include "platform/win/frames/frame_wnd.h"
#include "platform/win/tests/win_test_fixture.h"
#include "platform/win/frames/user_actions.h"
#include "platform/win/window/window_system.h"

#include <string>

namespace {

using win::ControlKind;

// Id under which RegisterSettingsDialog adds the template and SettingsDialog opens it; the
// unscripted-prompter test finds "300" in its failure text because of it.
constexpr UINT kDialog = 300;
// Control ids; each one appears once in the template and once in SettingsDialog::DoDataExchange.
constexpr int kFocal = 1001, kRatio = 1002, kName = 1003, kCheck = 1004, kRadio1 = 1005, kRadio2 = 1006,
              kRadio3 = 1007, kDropList = 1008, kEditable = 1009, kLevel = 1010;

// Adds the Settings template to the application's resources so DoModal can find id 300. SetUp
// calls it for every fixture test, and the prompter test calls it again after its own
// ResetRuntime.
void RegisterSettingsDialog()
{
    win::DialogTemplate t;
    t.id = kDialog;
    t.caption = "Settings";
    t.size = SIZE{300, 220};
    // WS_GROUP on kRadio1 starts the radio group that DDX_Radio counts from. WS_GROUP on the drop
    // list closes that group, so it holds exactly three buttons. IDOK is the default push button
    // that Enter presses.
    t.controls = {
        {IDOK, ControlKind::DefPushButton, RECT{200, 10, 280, 34}, "OK"},
        {IDCANCEL, ControlKind::PushButton, RECT{200, 40, 280, 64}, "Cancel"},
        {kFocal, ControlKind::Edit, RECT{10, 10, 100, 30}, ""},
        {kRatio, ControlKind::Edit, RECT{10, 40, 100, 60}, ""},
        {kName, ControlKind::Edit, RECT{10, 70, 100, 90}, ""},
        {kCheck, ControlKind::CheckBox, RECT{10, 100, 100, 120}, "Loop"},
        {kRadio1, ControlKind::RadioButton, RECT{10, 130, 60, 150}, "A", WS_GROUP},
        {kRadio2, ControlKind::RadioButton, RECT{60, 130, 110, 150}, "B"},
        {kRadio3, ControlKind::RadioButton, RECT{110, 130, 160, 150}, "C"},
        {kDropList, ControlKind::ComboDropList, RECT{10, 160, 100, 180}, "", WS_GROUP},
        {kEditable, ControlKind::ComboDropDown, RECT{110, 160, 200, 180}, ""},
        {kLevel, ControlKind::Slider, RECT{10, 190, 200, 210}, ""},
    };
    win::Resources::App().AddDialog(t);
}

// A dialog with one member per kind of exchange.
class SettingsDialog : public CDialog {
public:
    // Passing kDialog is how DoModal knows which template to build.
    SettingsDialog() : CDialog(kDialog) {}
    // Each start value is what the first test expects to see in the controls when the dialog
    // opens.
    int focal = 35;
    float ratio = 0.75f;
    std::string name = "pano";
    int loop = 1;
    // A radio index counted from kRadio1, so 2 selects kRadio3.
    int method = 2;
    // An index into the strings OnInitDialog adds, so 1 shows "Elastic".
    int blend = 1;
    std::string camera = "35";
    // Must lie in the slider range 0..50 set in OnInitDialog.
    int level = 0;
    // Lets a test check that opening the dialog runs OnInitDialog exactly once.
    int initCalls = 0;

    // Fills both combo boxes and sets the slider range before calling the base. The tests see the
    // controls loaded from the members once the dialog is open, so the items must already exist;
    // otherwise index 1 or "35" would have nothing to select.
    BOOL OnInitDialog() override
    {
        ++initCalls;
        auto* list = static_cast<CComboBox*>(GetDlgItem(kDropList));
        for (const char* s : {"Fixed", "Elastic", "Preview"}) list->AddString(s);
        auto* cam = static_cast<CComboBox*>(GetDlgItem(kEditable));
        for (const char* s : {"18", "24", "35", "38"}) cam->AddString(s);
        static_cast<CSliderCtrl*>(GetDlgItem(kLevel))->SetRange(0, 50);
        return CDialog::OnInitDialog();
    }
    // Runs in both directions: loading controls when the dialog opens, and saving to members on
    // OK. Each check follows its exchange, so the first failing field in this order is the one
    // reported. With focal "60" and ratio "9", focal passes and the ratio check shows its message.
    void DoDataExchange(CDataExchange* dx) override
    {
        DDX_Text(dx, kFocal, focal);
        // "5" fails here and shows IntegerRangeMessage(10, 500).
        DDV_MinMaxInt(dx, focal, 10, 500);
        DDX_Text(dx, kRatio, ratio);
        // "9" fails here and shows NumberRangeMessage(0.1f, 2.0f).
        DDV_MinMaxFloat(dx, ratio, 0.1f, 2.0f);
        DDX_Text(dx, kName, name);
        DDX_Check(dx, kCheck, loop);
        DDX_Radio(dx, kRadio1, method);
        DDX_CBIndex(dx, kDropList, blend);
        DDX_CBString(dx, kEditable, camera);
        DDX_Slider(dx, kLevel, level);
    }
};

// Registers the template after the base SetUp, so every test starts with it available.
class DialogTest : public WinTest {
protected:
    void SetUp() override
    {
        WinTest::SetUp();
        RegisterSettingsDialog();
    }
    // Reads a control's text as the user would see it.
    static std::string Text(CDialog& d, int id) { return d.GetDlgItem(id)->GetWindowText(); }
};

TEST_F(DialogTest, ModalDialogLoadsControlsAndSavesThemOnOk)
{
    SettingsDialog dlg;
    // The callback runs while the modal loop is open, standing in for the user.
    Prompter().ExpectDialog(kDialog, [&](CDialog& d) {
        // Loaded from the members when the dialog opened.
        EXPECT_EQ(Text(d, kFocal), "35");
        EXPECT_EQ(Text(d, kRatio), "0.75");
        EXPECT_EQ(Text(d, kName), "pano");
        EXPECT_EQ(d.IsDlgButtonChecked(kCheck), 1u);
        EXPECT_EQ(d.GetCheckedRadioButton(kRadio1, kRadio3), kRadio3);
        EXPECT_EQ(Text(d, kDropList), "Elastic");
        EXPECT_EQ(Text(d, kEditable), "35");
        // The user changes every control.
        win::user::TypeText(d.GetDlgItem(kFocal)->m_hWnd, "  50 ");
        win::user::TypeText(d.GetDlgItem(kRatio)->m_hWnd, "1.5");
        win::user::TypeText(d.GetDlgItem(kName)->m_hWnd, "tour");
        // The box starts checked (loop = 1), so one click clears it and saves 0.
        win::user::ClickControl(d.GetDlgItem(kCheck));
        win::user::ClickControl(d.GetDlgItem(kRadio1));
        // Item 2 is "Preview", so blend saves as 2.
        win::user::SelectComboItem(d.GetDlgItem(kDropList)->m_hWnd, 2);
        win::user::TypeText(d.GetDlgItem(kEditable)->m_hWnd, "28");
        win::user::DragSliderTo(d.GetDlgItem(kLevel)->m_hWnd, 30);
        // OK saves every control into the members, then ends the loop.
        win::user::ClickControl(d.GetDlgItem(IDOK));
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.initCalls, 1);
    EXPECT_EQ(dlg.focal, 50);
    EXPECT_FLOAT_EQ(dlg.ratio, 1.5f);
    EXPECT_EQ(dlg.name, "tour");
    EXPECT_EQ(dlg.loop, 0);
    EXPECT_EQ(dlg.method, 0);
    EXPECT_EQ(dlg.blend, 2);
    EXPECT_EQ(dlg.camera, "28");
    EXPECT_EQ(dlg.level, 30);
    EXPECT_EQ(dlg.m_hWnd, nullptr);  // the window went with the loop
}

// The script is consumed in order. Each refused OK shows a range box, and the still-open dialog is
// then handed to the next ExpectDialog step. All three rounds happen inside one DoModal call.
TEST_F(DialogTest, ARangeFailureKeepsTheDialogOpenWithTheRangeMessage)
{
    SettingsDialog dlg;
    Prompter().ExpectDialog(kDialog, [&](CDialog& d) {
        win::user::TypeText(d.GetDlgItem(kFocal)->m_hWnd, "5");
        win::user::ClickControl(d.GetDlgItem(IDOK));
    });
    Prompter().ExpectMessageBox(win::IntegerRangeMessage(10, 500), IDOK);
    Prompter().ExpectDialog(kDialog, [&](CDialog& d) {
        EXPECT_FALSE(d.HasEnded());
        EXPECT_TRUE(::IsWindowVisible(d.m_hWnd));
        // The focus is back on the failing edit.
        EXPECT_EQ(::GetFocus(), d.GetDlgItem(kFocal)->m_hWnd);
        // Focal is fixed in the same round, so only the ratio check fails next.
        win::user::TypeText(d.GetDlgItem(kRatio)->m_hWnd, "9");
        win::user::TypeText(d.GetDlgItem(kFocal)->m_hWnd, "60");
        win::user::ClickControl(d.GetDlgItem(IDOK));
    });
    Prompter().ExpectMessageBox(win::NumberRangeMessage(0.1f, 2.0f), IDOK);
    Prompter().ExpectDialog(kDialog, [&](CDialog& d) {
        win::user::TypeText(d.GetDlgItem(kRatio)->m_hWnd, "0.5");
        win::user::ClickControl(d.GetDlgItem(IDOK));
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.focal, 60);
    EXPECT_FLOAT_EQ(dlg.ratio, 0.5f);
}

TEST_F(DialogTest, TextThatIsNoNumberIsRefusedAndTheMemberStaysAsItWas)
{
    SettingsDialog dlg;
    Prompter().ExpectDialog(kDialog, [&](CDialog& d) {
        // "35mm" is not a whole number, so saving stops at focal with NotAnIntegerMessage.
        win::user::TypeText(d.GetDlgItem(kFocal)->m_hWnd, "35mm");
        win::user::ClickControl(d.GetDlgItem(IDOK));
    });
    Prompter().ExpectMessageBox(win::NotAnIntegerMessage(), IDOK);
    Prompter().ExpectDialog(kDialog, [&](CDialog& d) {
        // The refused value was not written, so the member still holds 35.
        EXPECT_EQ(static_cast<SettingsDialog&>(d).focal, 35);
        win::user::ClickControl(d.GetDlgItem(IDCANCEL));
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.focal, 35);
}

TEST_F(DialogTest, TheOwnerTakesNoInputWhileTheModalDialogRuns)
{
    CFrameWnd* frame = new CFrameWnd;
    ASSERT_TRUE(frame->Create(nullptr, "Main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 400, 300}));
    SettingsDialog dlg;
    // The parent becomes the owner; DoModal disables it for the loop and re-enables it afterwards.
    dlg.m_pParentWnd = frame;
    Prompter().ExpectDialog(kDialog, [&](CDialog& d) {
        EXPECT_FALSE(frame->IsWindowEnabled());
        EXPECT_EQ(d.GetOwner(), frame);
        // Escape cancels.
        win::user::PressKey(VK_ESCAPE);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_TRUE(frame->IsWindowEnabled());
    frame->DestroyWindow();
}

TEST_F(DialogTest, EnterPressesTheDefaultButton)
{
    SettingsDialog dlg;
    Prompter().ExpectDialog(kDialog, [&](CDialog& d) {
        // Focus sits on an edit, not a button, yet Enter still ends with IDOK through the default
        // button.
        d.GetDlgItem(kName)->SetFocus();
        win::user::PressKey(VK_RETURN);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
}

TEST_F(DialogTest, ClosingTheWindowIsCancelAndKeepsTheEnteredData)
{
    SettingsDialog dlg;
    Prompter().ExpectDialog(kDialog, [&](CDialog& d) {
        win::user::TypeText(d.GetDlgItem(kFocal)->m_hWnd, "50");
        // Closing the window counts as Cancel, so nothing is saved and focal keeps 35 despite the
        // typed "50".
        d.PostMessage(WM_CLOSE);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.focal, 35);
    EXPECT_FALSE(::IsWindow(dlg.m_hWnd));
}

TEST_F(DialogTest, AMissingTemplateFailsWithMinusOne)
{
    // No template 999 is registered, so DoModal logs an error and returns -1 without opening
    // anything.
    CDialog dlg(999);
    LogCapture log;
    EXPECT_EQ(dlg.DoModal(), -1);
    EXPECT_TRUE(log.contains("ERROR CDialog::DoModal no dialog resource 999"));
}

TEST_F(DialogTest, AModelessDialogLivesBesideTheLoopAndHidesOnEndDialog)
{
    win::DialogTemplate t;
    t.id = 301;
    // With WS_VISIBLE in the template, Create shows the dialog without a ShowWindow call.
    t.style |= WS_VISIBLE;
    t.size = SIZE{100, 60};
    t.controls = {{1310, ControlKind::PushButton, RECT{10, 10, 90, 30}, "Cancel"}};
    win::Resources::App().AddDialog(t);
    CDialog dlg;
    ASSERT_TRUE(dlg.Create(301));
    EXPECT_TRUE(dlg.IsWindowVisible());
    EXPECT_FALSE(dlg.IsModal());
    // For a modeless dialog EndDialog only hides it; the window stays until DestroyWindow below.
    dlg.EndDialog(IDCANCEL);
    EXPECT_FALSE(dlg.IsWindowVisible());
    EXPECT_TRUE(::IsWindow(dlg.m_hWnd));
    dlg.DestroyWindow();
}

// Runs without the fixture, so it sets up its own runtime and a prompter whose failures are
// collected instead of failing the test.
TEST(ScriptedPrompter, ReportsUnscriptedQuestionsAndGivesTheSafeAnswer)
{
    win::ResetRuntime();
    std::vector<std::string> failures;
    win::ScriptedPrompter prompter([&](const std::string& what) { failures.push_back(what); });
    win::SetPrompter(&prompter);
    RegisterSettingsDialog();
    // A message box nobody expected: Cancel of Yes/No/Cancel.
    EXPECT_EQ(::AfxMessageBox("Save changes?", MB_YESNOCANCEL), IDCANCEL);
    // The wrong text fails too, even with an answer waiting.
    prompter.ExpectMessageBox("Delete it?", IDYES);
    // The waiting answer is for "Delete it?", so this box counts as unscripted and gets the No of
    // Yes/No.
    EXPECT_EQ(::AfxMessageBox("Delete all?", MB_YESNO), IDNO);
    // A modal dialog with nothing planned ends with Cancel.
    SettingsDialog dlg;
    // No ExpectDialog is queued, so the dialog ends with Cancel and records the third failure.
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    // Exactly one failure per unscripted question, in the order they were asked.
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_NE(failures[0].find("Save changes?"), std::string::npos);
    EXPECT_NE(failures[1].find("Delete all?"), std::string::npos);
    EXPECT_NE(failures[2].find("300"), std::string::npos);
    // Clears the installed prompter before the local one goes out of scope.
    win::SetPrompter(nullptr);
    win::ResetRuntime();
}

}  // namespace

namespace {

// Application-private ids from the WM_APP range, used only by StopTarget.
constexpr UINT kStopRequest = WM_APP + 40;
constexpr UINT kAfterLoops = WM_APP + 41;

// Stands for a main frame that must not go while a nested loop runs: a
// stop request inside one ends the modal loops and comes back to it from
// the main loop.
class StopTarget : public CWnd {
public:
    // -1 means the stop request has not been handled yet.
    int depthSeen = -1;
    bool handledInMainLoop = false;
    // Acts only inside a nested loop: it ends every modal loop and queues kAfterLoops for the main
    // loop. At depth 0 it does nothing.
    LRESULT OnStopRequest(WPARAM, LPARAM)
    {
        depthSeen = win::NestedLoopDepth();
        if (depthSeen > 0) {
            win::EndModalLoops();
            win::PostToMainLoop(m_hWnd, kAfterLoops, 0, 0);
        }
        return 0;
    }
    LRESULT OnAfterLoops(WPARAM, LPARAM)
    {
        handledInMainLoop = win::NestedLoopDepth() == 0;
        return 0;
    }
    // The map is built once and chains to CWnd's map, so every other message goes to the base
    // handling.
    const win::MessageMap* GetMessageMap() const override
    {
        static const win::MessageMap map(CWnd::GetMessageMap(),
                                         {
                                             win::on::Message(kStopRequest, &StopTarget::OnStopRequest),
                                             win::on::Message(kAfterLoops, &StopTarget::OnAfterLoops),
                                         });
        return &map;
    }
};

}  // namespace

// A request to end the program that arrives inside a modal dialog: the
// dialog ends as if cancelled, dialogs opened after it end at once without
// asking anyone, pumps of a long step do not hand the held request out,
// and the main loop does, once no nested loop is open any more.
TEST_F(DialogTest, AStopInsideAModalLoopEndsTheLoopsAndWaitsForTheMainLoop)
{
    StopTarget target;
    ASSERT_TRUE(target.CreateEx(0, nullptr, "target", WS_OVERLAPPED, RECT{0, 0, 50, 50}, nullptr, 0));
    EXPECT_EQ(win::NestedLoopDepth(), 0);
    SettingsDialog dlg;
    // The request arrives through the dialog's own loop, so the handler sees depth 1.
    Prompter().ExpectDialog(kDialog, [&](CDialog&) { target.PostMessage(kStopRequest, 0, 0); });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.m_hWnd, nullptr);
    EXPECT_EQ(target.depthSeen, 1);
    // The ending state outlasts the loop that received the request.
    EXPECT_TRUE(win::ModalLoopsEnding());
    EXPECT_EQ(win::NestedLoopDepth(), 0);

    // The program is ending: nobody is asked anything any more (the
    // scripted prompter would fail the test on any question).
    SettingsDialog later;
    // No ExpectDialog is queued, so a question here would record a failure; the dialog instead
    // ends with Cancel at once.
    EXPECT_EQ(later.DoModal(), IDCANCEL);
    // A pump of a long step runs, but keeps the request held.
    EXPECT_TRUE(win::PumpPendingMessages());
    EXPECT_FALSE(target.handledInMainLoop);
    {
        // The NestedLoop raises the depth until the closing brace, so the release inside it is
        // ignored.
        win::NestedLoop inside;
        win::ReleaseMainLoopMessages();  // not from inside a loop
    }
    EXPECT_TRUE(win::PumpPendingMessages());
    EXPECT_FALSE(target.handledInMainLoop);
    // The main loop's turn: handed out, and handled with no loop open.
    win::ReleaseMainLoopMessages();
    MSG msg;
    while (win::MessageQueue::Get().Peek(msg, PM_REMOVE)) win::TranslateAndDispatch(msg);
    EXPECT_TRUE(target.handledInMainLoop);
    target.DestroyWindow();
    // A fresh runtime asks again.
    win::ResetRuntime();
    EXPECT_FALSE(win::ModalLoopsEnding());
}

// A save dialog completes a name answered without an extension with the
// chosen type's, and leaves a name that has one as it was typed.
TEST_F(DialogTest, AFileDialogGivesANameWithoutExtensionTheChosenTypes)
{
    const char* const pages = "Html file (*.htm)|*.htm||";
    const char* const panoramas = "World Map File (*.jpg)|*.jpg|World Map File (*.tif)|*.tif|QuickTime (*.mov)|*.mov||";
    // chosenType is the 1-based position of the picked type in the filter string.
    struct Case {
        const char* what;
        const char* defaultExt;
        const char* filter;
        int chosenType;
        std::string answered, path;
    };
    // The extension comes from the chosen type's pattern: panoramas type 2 is "*.tif", so
    // "/pano/hall" becomes "/pano/hall.tif". A "*.*" type falls back to defaultExt, and a dot
    // inside a folder name does not count as an extension.
    const Case cases[] = {
        {"no extension", "htm", pages, 1, "/tours/durlachtour", "/tours/durlachtour.htm"},
        {"a page's extension", "htm", pages, 1, "/tours/durlachtour.htm", "/tours/durlachtour.htm"},
        {"the long page extension", "htm", pages, 1, "/tours/durlachtour.html", "/tours/durlachtour.html"},
        {"a dot in the folder's name", "htm", pages, 1, "/my.tours/durlachtour", "/my.tours/durlachtour.htm"},
        {"a Windows folder with a dot", "htm", pages, 1, "c:\\my.tours\\durlachtour", "c:\\my.tours\\durlachtour.htm"},
        {"a name ending in a dot", "htm", pages, 1, "/tours/durlachtour.", "/tours/durlachtour.htm"},
        {"a hidden name", "htm", pages, 1, "/tours/.tour", "/tours/.tour.htm"},
        {"the first type", "jpg", panoramas, 1, "/pano/hall", "/pano/hall.jpg"},
        {"the TIFF type", "jpg", panoramas, 2, "/pano/hall", "/pano/hall.tif"},
        {"the movie type", "jpg", panoramas, 3, "/pano/hall", "/pano/hall.mov"},
        {"another extension than the type's", "jpg", panoramas, 2, "/pano/hall.jpg", "/pano/hall.jpg"},
        {"a type of every file", "jpg", "All Files (*.*)|*.*||", 1, "/pano/hall", "/pano/hall.jpg"},
        {"no default extension", nullptr, pages, 1, "/tours/durlachtour", "/tours/durlachtour"},
    };
    for (const Case& c : cases) {
        win::FileDialogAnswer answer;
        answer.ok = true;
        answer.paths = {c.answered};
        answer.filterIndex = c.chosenType;
        Prompter().ExpectFileDialog("Save As", answer);
        // FALSE makes it a save dialog, which the scripted "Save As" answer matches.
        CFileDialog dialog(FALSE, c.defaultExt, nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, c.filter);
        ASSERT_EQ(dialog.DoModal(), IDOK) << c.what;
        EXPECT_EQ(dialog.GetPathName(), c.path) << c.what;
    }
}
