// The Initial Configuration dialog: its ranges, the hidden focal-mode index,
// the values taken from the live settings, OK field by field and Cancel,
// and the camera file's name as drawn.
#include "app/manager/super_manager.h"
#include "app/camera/app_config.h"
#include "app/dialogs/init_config_dlg.h"
#include "app/matching/tests/matching_test_helpers.h"
#include "app/shell/app_resources.h"
#include "app/tests/app_test_fixture.h"
#include "imaging/image.h"
#include "platform/win/controls/controls.h"
#include "platform/win/dialogs/data_exchange.h"
#include "platform/win/frames/user_actions.h"
#include "platform/win/gdi/window_dc.h"

#include <cstring>

namespace {

// Each test drives CInitConfigDlg through scripted steps queued on the prompter. SetUp runs the
// base set-up first and then registers the app resources, before any dialog is built.
class InitConfigDlgTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        RegisterAppResources();
    }
    // Creates a SuperManager and installs it through SetSuperManager as a raw pointer. The
    // returned unique_ptr owns it, so the caller must hold it for as long as any dialog reads the
    // live settings.
    std::unique_ptr<SuperManager> MakeManager()
    {
        auto manager = std::make_unique<SuperManager>();
        SetSuperManager(manager.get());
        return manager;
    }
    static std::string Text(CDialog& d, UINT id) { return d.GetDlgItem(id)->GetWindowText(); }
    static void Type(CDialog& d, UINT id, const std::string& text)
    {
        win::user::TypeText(d.GetDlgItem(id)->m_hWnd, text);
    }
    // Runs the dialog on `config` with one scripted step; its result.
    INT_PTR Run(AppConfig& config, std::function<void(CDialog&)> step)
    {
        // The step is queued before DoModal because DoModal does not return until the dialog ends.
        // In these tests the step itself ends it by clicking a button.
        Prompter().ExpectDialog(CInitConfigDlg::kTemplateId, std::move(step));
        CInitConfigDlg dialog;
        dialog.SetConfig(&config);
        return dialog.DoModal();
    }
};

TEST_F(InitConfigDlgTest, TheControlsShowTheRecord)
{
    AppConfig config;
    config.SetCamInfoFile("cam one.camInfo");
    config.focalLength = 28.5f;
    config.autoBalance = 0;
    config.blendWidth = 33;
    config.blendMethod = 0;
    config.screenSaverHint = 0;
    // Each control mirrors one field of the record. focalLength 28.5 shows as "28.5", and
    // autoBalance 0 leaves its box unchecked. blendMethod 0 selects the elastic radio rather than
    // the fixed one.
    EXPECT_EQ(Run(config,
                  [&](CDialog& d) {
                      EXPECT_EQ(d.GetWindowText(), "Initial Configuration");
                      EXPECT_EQ(Text(d, CInitConfigDlg::kCamInfoStatic), "cam one.camInfo");
                      EXPECT_EQ(Text(d, CInitConfigDlg::kFocalEdit), "28.5");
                      EXPECT_EQ(d.IsDlgButtonChecked(CInitConfigDlg::kAutoBalanceCheck), 0u);
                      EXPECT_EQ(Text(d, CInitConfigDlg::kBlendWidthEdit), "33");
                      EXPECT_EQ(d.GetCheckedRadioButton(CInitConfigDlg::kFixedRadio, CInitConfigDlg::kElasticRadio),
                                static_cast<int>(CInitConfigDlg::kElasticRadio));
                      EXPECT_EQ(d.IsDlgButtonChecked(CInitConfigDlg::kScreenSaverCheck), 0u);
                      win::user::ClickControl(d.GetDlgItem(IDCANCEL));
                  }),
              IDCANCEL);
    // A default record has no camera file, and the static shows "None".
    AppConfig none;
    Run(none, [&](CDialog& d) {
        EXPECT_EQ(Text(d, CInitConfigDlg::kCamInfoStatic), "None");
        win::user::ClickControl(d.GetDlgItem(IDCANCEL));
    });
}

TEST_F(InitConfigDlgTest, OutOfRangeValuesAreRefusedAndTheDialogStaysOpen)
{
    AppConfig config;
    // A blend width of 1 is below its range of 2 to 50. OK therefore shows the integer range
    // message and keeps the dialog open. The next queued step then runs against the same dialog.
    Prompter().ExpectDialog(CInitConfigDlg::kTemplateId, [&](CDialog& d) {
        Type(d, CInitConfigDlg::kBlendWidthEdit, "1");
        win::user::ClickControl(d.GetDlgItem(IDOK));
    });
    Prompter().ExpectMessageBox(win::IntegerRangeMessage(2, 50), IDOK);
    // The width of 50 sits at the top of its range and is accepted. The focal value 2.9 is below
    // the floor of 3.0, and the focus change below validates it without OK.
    Prompter().ExpectDialog(CInitConfigDlg::kTemplateId, [&](CDialog& d) {
        EXPECT_FALSE(d.HasEnded());
        Type(d, CInitConfigDlg::kBlendWidthEdit, "50");
        Type(d, CInitConfigDlg::kFocalEdit, "2.9");
        // Leaving the edit runs the exchange at once.
        ::SetFocus(d.GetDlgItem(CInitConfigDlg::kFocalEdit)->m_hWnd);
        ::SetFocus(d.GetDlgItem(CInitConfigDlg::kBlendWidthEdit)->m_hWnd);
    });
    // After the focal refusal the dialog is still open. The last step enters 150, the top of the
    // focal range, and OK closes the dialog.
    Prompter().ExpectMessageBox(win::NumberRangeMessage(3.0, 150.0), IDOK);
    Prompter().ExpectDialog(CInitConfigDlg::kTemplateId, [&](CDialog& d) {
        EXPECT_FALSE(d.HasEnded());
        Type(d, CInitConfigDlg::kFocalEdit, "150");
        win::user::ClickControl(d.GetDlgItem(IDOK));
    });
    CInitConfigDlg dialog;
    dialog.SetConfig(&config);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(config.blendWidth, 50);
    EXPECT_EQ(config.focalLength, 150.0f);
    EXPECT_TRUE(config.IsModified());
}

TEST_F(InitConfigDlgTest, TheHiddenIndexCarriesTheFocalMode)
{
    struct Case {
        int mode;
        int index;
        int stored;
        bool modified;
    };
    // Modes 3 and 4 have no index: the first one (known) stays and is stored.
    const Case cases[] = {{2, 0, 2, false}, {0, 1, 0, false}, {1, 2, 1, false}, {3, 0, 2, true}, {4, 0, 2, true}};
    // Mode 1 becomes index 2, and OK turns index 2 back into mode 1, so the record stays
    // unmodified. Mode 4 has no index and becomes index 0, which OK stores as mode 2; that counts
    // as a change.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        AppConfig config;
        config.focalMode = c.mode;
        Prompter().ExpectDialog(CInitConfigDlg::kTemplateId,
                                [&](CDialog& d) { win::user::ClickControl(d.GetDlgItem(IDOK)); });
        CInitConfigDlg dialog;
        dialog.SetConfig(&config);
        EXPECT_EQ(dialog.DoModal(), IDOK);
        // The index is read after DoModal has returned, so the dialog object keeps it after its
        // window is gone.
        EXPECT_EQ(dialog.GetFocalIndex(), c.index);
        EXPECT_EQ(config.focalMode, c.stored);
        EXPECT_EQ(config.IsModified(), c.modified);
    }
}

TEST_F(InitConfigDlgTest, OkStoresEveryChangedFieldAndCancelNone)
{
    // Cancel runs first and OK second, each on a fresh record with the same scripted edits.
    for (const int button : {IDCANCEL, IDOK}) {
        SCOPED_TRACE(button);
        AppConfig config;
        config.focalMode = 2;
        config.SetCamInfoFile("old.camInfo");
        config.cameraType = 0;
        Run(config, [&](CDialog& d) {
            d.SetDlgItemText(CInitConfigDlg::kCamInfoStatic, "None");
            Type(d, CInitConfigDlg::kFocalEdit, "24");
            win::user::ClickControl(d.GetDlgItem(CInitConfigDlg::kAutoBalanceCheck));
            Type(d, CInitConfigDlg::kBlendWidthEdit, "8");
            win::user::ClickControl(d.GetDlgItem(CInitConfigDlg::kElasticRadio));
            win::user::ClickControl(d.GetDlgItem(CInitConfigDlg::kScreenSaverCheck));
            win::user::ClickControl(d.GetDlgItem(button));
        });
        const bool ok = button == IDOK;
        EXPECT_EQ(config.IsModified(), ok);
        EXPECT_STREQ(config.GetCamInfoFile(), ok ? nullptr : "old.camInfo");
        // With Cancel, the values set up by the default-constructed record stay: focal 35,
        // autoBalance 1, width 20, blendMethod 1, hint 1.
        EXPECT_EQ(config.focalLength, ok ? 24.0f : 35.0f);
        EXPECT_EQ(config.autoBalance, ok ? 0 : 1);
        EXPECT_EQ(config.blendWidth, ok ? 8 : 20);
        EXPECT_EQ(config.blendMethod, ok ? 0 : 1);
        EXPECT_EQ(config.screenSaverHint, ok ? 0 : 1);
        // Neither button changes focalMode or cameraType. Mode 2 goes to index 0 and comes back
        // unchanged as mode 2.
        EXPECT_EQ(config.focalMode, 2);
        EXPECT_EQ(config.cameraType, 0);
    }
}

TEST_F(InitConfigDlgTest, CurrentSettingsFillTheControlsAndLeaveTheRecord)
{
    matching_test::WriteAll(Home().file("appdata") + "/Quorvane/config/fendrake.cfg", "[BlendMethod] 0\n");
    auto manager = MakeManager();
    manager->ModifyFlags(0, kFlagDistortionOn);
    manager->SetCamInfoFileName("live.camInfo");
    manager->GetBlendSettings()->autoBalance = 0;
    manager->GetBlendSettings()->blendWidth = 41;
    manager->GetStitchSettings()->focalLength = 31.0f;
    // A merged pair whose first frame stands for 48 mm: 1000 px across a
    // shorter side of 500 px.
    matching_test::MakeMergedPair(*manager, 800, 500, 1000.0f);

    struct Case {
        int focalType;
        int index;         // the hidden index afterwards (it starts at 1: mode 0 in the record)
        const char* focal;  // the focal edit's text
    };
    // Only focalType 1 takes the stitch settings' 31. Every other type shows the pair's 48. Types
    // 2, 0 and 1 select indexes 0, 1 and 2; types 3 and 4 leave the starting index of 1.
    const Case cases[] = {{2, 0, "48"}, {0, 1, "48"}, {1, 2, "31"}, {3, 1, "48"}, {4, 1, "48"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.focalType);
        manager->GetStitchSettings()->focalType = c.focalType;
        AppConfig config;
        config.focalMode = 0;
        config.screenSaverHint = 1;
        Prompter().ExpectDialog(CInitConfigDlg::kTemplateId, [&](CDialog& d) {
            // The tip box is not live state: the user's click stays.
            win::user::ClickControl(d.GetDlgItem(CInitConfigDlg::kScreenSaverCheck));
            win::user::ClickControl(d.GetDlgItem(CInitConfigDlg::kFromCurrentButton));
            EXPECT_EQ(Text(d, CInitConfigDlg::kCamInfoStatic), "live.camInfo");
            EXPECT_EQ(Text(d, CInitConfigDlg::kFocalEdit), c.focal);
            EXPECT_EQ(d.IsDlgButtonChecked(CInitConfigDlg::kAutoBalanceCheck), 0u);
            EXPECT_EQ(Text(d, CInitConfigDlg::kBlendWidthEdit), "41");
            EXPECT_EQ(d.GetCheckedRadioButton(CInitConfigDlg::kFixedRadio, CInitConfigDlg::kElasticRadio),
                      static_cast<int>(CInitConfigDlg::kElasticRadio));
            EXPECT_EQ(d.IsDlgButtonChecked(CInitConfigDlg::kScreenSaverCheck), 0u);
            EXPECT_EQ(static_cast<CInitConfigDlg&>(d).GetFocalIndex(), c.index);
            win::user::ClickControl(d.GetDlgItem(IDCANCEL));
        });
        CInitConfigDlg dialog;
        dialog.SetConfig(&config);
        // Cancel after the fill leaves the record as built. It is not modified, has no camera
        // file, and keeps the default width of 20.
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
        EXPECT_FALSE(config.IsModified());
        EXPECT_EQ(config.GetCamInfoFile(), nullptr);
        EXPECT_EQ(config.blendWidth, 20);
    }
    // Without camera-information correction the static reads "None"; OK
    // then stores what the live settings gave.
    manager->ModifyFlags(kFlagDistortionOn, 0);
    // focalType 1 makes OK store focalMode 1 together with the stitch settings' focal length of
    // 31.
    manager->GetStitchSettings()->focalType = 1;
    AppConfig config;
    config.SetCamInfoFile("old.camInfo");
    Run(config, [&](CDialog& d) {
        win::user::ClickControl(d.GetDlgItem(CInitConfigDlg::kFromCurrentButton));
        EXPECT_EQ(Text(d, CInitConfigDlg::kCamInfoStatic), "None");
        win::user::ClickControl(d.GetDlgItem(IDOK));
    });
    EXPECT_TRUE(config.IsModified());
    EXPECT_EQ(config.GetCamInfoFile(), nullptr);
    EXPECT_EQ(config.focalMode, 1);
    EXPECT_EQ(config.focalLength, 31.0f);
    EXPECT_EQ(config.blendWidth, 41);
    EXPECT_EQ(config.blendMethod, 0);
    EXPECT_EQ(config.autoBalance, 0);
}

TEST_F(InitConfigDlgTest, TheMenuCommandRunsTheDialogOnTheManagersRecord)
{
    ASSERT_TRUE(Start());
    Prompter().ExpectDialog(CInitConfigDlg::kTemplateId, [&](CDialog& d) {
        Type(d, CInitConfigDlg::kBlendWidthEdit, "12");
        win::user::ClickControl(d.GetDlgItem(IDOK));
    });
    // Choosing the command from the main frame runs the dialog on the record returned by
    // Manager().GetConfig(). The 12 typed in the step therefore lands in that record and marks it
    // modified.
    EXPECT_TRUE(win::user::ChooseCommand(&Main(), 32896));
    EXPECT_EQ(Manager().GetConfig()->blendWidth, 12);
    EXPECT_TRUE(Manager().GetConfig()->IsModified());
}

TEST_F(InitConfigDlgTest, TheCameraFileNameIsDrawnAsAStaticAlone)
{
    AppConfig config;
    const char* name = "Panasonic-DMC-TZ41.camInfo";
    config.SetCamInfoFile(name);
    Image* inDialog = nullptr;
    RECT rect{};
    Run(config, [&](CDialog& d) {
        CWnd* label = d.GetDlgItem(CInitConfigDlg::kCamInfoStatic);
        label->GetClientRect(&rect);
        // All pending painting is done before the capture.
        win::PaintAll();
        inDialog = win::CaptureWindow(label->m_hWnd);
        win::user::ClickControl(d.GetDlgItem(IDCANCEL));
    });
    ASSERT_NE(inDialog, nullptr);
    // The same static, alone in a plain window.
    CWnd parent;
    // A 400 by 100 popup serves only as the parent of the lone static.
    ASSERT_TRUE(parent.CreateEx(0, nullptr, "alone", WS_POPUP | WS_VISIBLE, RECT{0, 0, 400, 100}, nullptr, 0));
    CStatic alone;
    ASSERT_TRUE(alone.Create(name, WS_CHILD | WS_VISIBLE, RECT{0, 0, rect.right, rect.bottom}, &parent, 1179));
    win::PaintAll();
    Image* reference = win::CaptureWindow(alone.m_hWnd);
    ASSERT_NE(reference, nullptr);
    ASSERT_EQ(inDialog->GetWidth(), reference->GetWidth());
    ASSERT_EQ(inDialog->GetHeight(), reference->GetHeight());
    // Walks each row at the image's own stride from GetRowByte and compares width times 3 bytes.
    // The dialog's capture and the lone capture must match byte for byte. dark counts bytes below
    // 80 in the dialog's capture.
    int dark = 0, differing = 0;
    for (int y = 0; y < reference->GetHeight(); ++y) {
        const unsigned char* p = inDialog->GetData() + static_cast<size_t>(y) * inDialog->GetRowByte();
        const unsigned char* q = reference->GetData() + static_cast<size_t>(y) * reference->GetRowByte();
        for (int x = 0; x < reference->GetWidth() * 3; ++x) {
            differing += p[x] != q[x];
            dark += p[x] < 80;
        }
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(dark, 30);  // the text is there
    // Both captures are released and both windows destroyed here, since nothing else owns them.
    ReleaseImage(inDialog);
    ReleaseImage(reference);
    alone.DestroyWindow();
    parent.DestroyWindow();
}

}  // namespace
