// The tour maker dialog on the headless window system: the interface the
// application drives (Open, AddVista, Close and the posted notifications),
// the working folder, the edits' rules, the page-file chooser before a
// publish, a whole publish from the dialog with Preview, Save
// Configuration into a folder that cannot take the file, and the colour
// buttons' and preview's pixels.
#include "tour/tessiv/tour_maker_dlg.h"

#include "platform/win/dialogs/choose_dialogs.h"
#include "platform/win/dialogs/data_exchange.h"
#include "platform/win/services/dynamic_library.h"
#include "platform/win/services/file_system.h"
#include "platform/win/services/shell.h"
#include "platform/win/tests/win_test_fixture.h"
#include "platform/win/frames/user_actions.h"
#include "platform/win/gdi/window_dc.h"
#include "platform/win/window/system.h"
#include "platform/httpserver/folder_server.h"
#include "platform/mci/mci.h"
#include "platform/webviewer/tests/browser_test_support.h"
#include "testkit/testkit.h"
#include "tour/tessiv/publish.h"
#include "tour/tessiv/tour_colors.h"
#include "tour/tessiv/tour_images.h"
#include "tour/tessiv/tour_project.h"
#include "tour/tessiv/vista.h"
#include "worldmap/codec_binding.h"

#include <gtest/gtest.h>

#include <cmath>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using testkit::ReadText;

constexpr UINT kNotifyMessage = WM_USER + 1000;

// The application's side: records the tour maker's notifications.
class MainFrame : public CWnd {
public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == kNotifyMessage) {
            notes.push_back(static_cast<int>(wParam));
            return 0;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
    std::vector<int> notes;
};

class TourDialog : public WinTest {
protected:
    void SetUp() override
    {
        WinTest::SetUp();
        setenv("FENDRAKE_APPDATA", m_dir.file("appdata").c_str(), 1);
        ASSERT_TRUE(m_frame.CreateEx(0, nullptr, "Fendrake", WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, 1000, 700},
                                     nullptr, 0));
    }
    void TearDown() override
    {
        if (m_tessiv) m_tessiv->Close();
        unsetenv("FENDRAKE_APPDATA");
        WinTest::TearDown();
    }

    PTourMakerDlg& Open(const std::string& programDir)
    {
        m_tessiv = CreateTessiv();
        EXPECT_TRUE(m_tessiv->Open(programDir.c_str(), &m_frame, kNotifyMessage));
        return *dynamic_cast<PTourMakerDlg*>(m_tessiv);
    }
    PTourMakerDlg& Open() { return Open(m_dir.path().string()); }

    static void Pump()
    {
        MSG msg;
        while (::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessage(&msg);
        }
    }

    // Types into an edit and presses Enter there.
    static void Enter(PTourMakerDlg& d, UINT id, const std::string& text)
    {
        win::user::TypeText(d.GetDlgItem(id)->m_hWnd, text);
        win::user::PressKey(VK_RETURN);
        Pump();
    }

    static RefPtr<Image> Thumbnail(int grey)
    {
        RefPtr<Image> t = RefPtr<Image>::adopt(new Image(96, 48, 3));
        t->Fill(grey);
        return t;
    }

    static bool Enabled(PTourMakerDlg& d, UINT id) { return d.GetDlgItem(id)->IsWindowEnabled() != FALSE; }

    // A program folder that holds the shipped templates, with the codec
    // the published images are written through.
    fs::path PublishingProgramFolder()
    {
        const fs::path program = m_dir.path() / "program";
        fs::create_directories(program);
        fs::copy(FENDRAKE_TOUR_TEMPLATES, program / "WebLinksTm", fs::copy_options::recursive);
        ReleaseIOModule();
        SetDllDirectoryA(fs::path(FENDRAKE_JPEGKIT_LIBRARY).parent_path().c_str());
        return program;
    }
    // A real panorama, 800 x 400 around the whole sphere.
    std::string PublishablePanorama()
    {
        const std::string panorama = m_dir.file("hall.jpg");
        RefPtr<Image> picture = RefPtr<Image>::adopt(new Image(800, 400, 3));
        picture->Fill(120);
        WMapRecord descriptor;
        descriptor.equatorWidth = 800;
        descriptor.mapType = 2;
        EXPECT_EQ(SaveTourImage(picture.get(), panorama.c_str(), &descriptor, 0), 0);
        return panorama;
    }

    testkit::TempDir m_dir;
    MainFrame m_frame;
    ITessiv* m_tessiv = nullptr;
};

}  // namespace

TEST_F(TourDialog, InterfaceAndNotifications)
{
    PTourMakerDlg& d = Open();
    EXPECT_TRUE(d.IsWindowVisible());
    EXPECT_EQ(d.GetWorkingFolder(), m_dir.path().string());
    EXPECT_FALSE(Enabled(d, PTourMakerDlg::kPublish));

    RefPtr<Image> thumb = Thumbnail(100);
    d.AddVista(thumb.get(), "/pics/photo.jpg", TessivPanoramaValues{1, 800, 600, 0, 0, 0});
    EXPECT_EQ(d.GetProject()->GetVistaCount(), 0);  // only panoramas
    EXPECT_FALSE(Enabled(d, PTourMakerDlg::kPublish));
    d.AddVista(thumb.get(), "/pics/hall.jpg", TessivPanoramaValues{2, 4000, 2000, 4000, 0, 0});
    d.AddVista(thumb.get(), "/pics/yard.jpg", TessivPanoramaValues{2, 3000, 1500, 3000, 0, 0});
    ASSERT_EQ(d.GetProject()->GetVistaCount(), 1);  // the second replaces the first
    EXPECT_STREQ(d.GetProject()->GetVista(0)->GetFileName(), "/pics/yard.jpg");
    EXPECT_TRUE(Enabled(d, PTourMakerDlg::kPublish));
    EXPECT_EQ(d.GetDlgItemText(PTourMakerDlg::kVistaFile), "File:  /pics/yard.jpg");
    EXPECT_EQ(d.GetDlgItemText(PTourMakerDlg::kVistaSize), "Size: 3000x1500");

    // A long name: "~" and as much of its end as fits the box.
    const std::string longName = "/" + std::string(59, 'a');
    d.AddVista(thumb.get(), longName.c_str(), TessivPanoramaValues{2, 3000, 1500, 3000, 0, 0});
    const std::string shown = d.GetDlgItemText(PTourMakerDlg::kVistaFile);
    ASSERT_EQ(shown.rfind("File: ~a", 0), 0u) << shown;
    EXPECT_EQ(longName.substr(longName.size() - (shown.size() - 7)), shown.substr(7));

    // Load asks for a panorama; Done and the close box finish, without
    // closing the window.
    win::user::ClickControl(d.GetDlgItem(PTourMakerDlg::kVistaLoad));
    win::user::ClickControl(d.GetDlgItem(PTourMakerDlg::kDone));
    d.SendMessage(WM_CLOSE);
    Pump();
    EXPECT_EQ(m_frame.notes, (std::vector<int>{1, 2, 2}));
    EXPECT_TRUE(d.GetSafeHwnd() != nullptr);
}

TEST_F(TourDialog, EditRules)
{
    PTourMakerDlg& d = Open();
    struct Case {
        UINT id;
        const char* typed;
        const char* shown;   // the edit afterwards
        UINT label;          // a label to look at, 0 none
        const char* labelText;
    };
    const Case cases[] = {
        {PTourMakerDlg::kPageWidth, "250", "300", 0, nullptr},
        {PTourMakerDlg::kPageWidth, "5000", "1200", 0, nullptr},
        {PTourMakerDlg::kSpinSpeed, "0", "1", PTourMakerDlg::kTurnTime, "360 seconds"},
        {PTourMakerDlg::kSpinSpeed, "-20", "-20", PTourMakerDlg::kTurnTime, "18 seconds"},
        {PTourMakerDlg::kSpinSpeed, "7", "7", PTourMakerDlg::kTurnTime, "51 seconds"},
    };
    for (const Case& c : cases) {
        Enter(d, c.id, c.typed);
        EXPECT_EQ(d.GetDlgItemText(c.id), c.shown) << c.typed;
        if (c.label) {
            EXPECT_EQ(d.GetDlgItemText(c.label), c.labelText) << c.typed;
        }
    }
    EXPECT_EQ(d.GetProject()->GetPageWidth(), 1200);
    EXPECT_EQ(d.GetProject()->GetSpinSpeed(), 7);

    // A height out of range is refused with the range message; the project
    // keeps its height.
    const int height = d.GetProject()->GetPageHeight();
    Prompter().ExpectMessageBox(win::IntegerRangeMessage(200, 1200), IDOK);
    Enter(d, PTourMakerDlg::kPageHeight, "150");
    EXPECT_EQ(d.GetProject()->GetPageHeight(), height);
    Enter(d, PTourMakerDlg::kPageHeight, "500");
    EXPECT_EQ(d.GetProject()->GetPageHeight(), 500);
    EXPECT_TRUE(Enabled(d, PTourMakerDlg::kSaveConfig));
}

TEST_F(TourDialog, WorkingFolder)
{
    // A program folder that cannot be written, and no configuration there:
    // the copy into the shared folder fails and the program folder stays.
    const std::string missing = m_dir.file("missing") + "/program";
    {
        PTourMakerDlg& d = Open(missing);
        EXPECT_EQ(d.GetWorkingFolder(), missing);
        m_tessiv->Close();
        m_tessiv = nullptr;
    }
    // With a configuration in the shared folder already, it is used.
    const fs::path shared = m_dir.path() / "appdata" / "Quorvane" / "stitcher";
    fs::create_directories(shared);
    std::ofstream(shared / "TessivConfig.bin") << "";
    PTourMakerDlg& d = Open(missing);
    EXPECT_EQ(fs::path(win::ToPosixPath(d.GetWorkingFolder())), shared);
}

TEST_F(TourDialog, SaveConfigurationFailureKeepsTheUnsavedState)
{
    // "TessivConfig.bin" is a folder: it cannot be written.
    fs::create_directories(m_dir.path() / "TessivConfig.bin");
    PTourMakerDlg& d = Open();
    Enter(d, PTourMakerDlg::kSpinSpeed, "9");
    ASSERT_TRUE(Enabled(d, PTourMakerDlg::kSaveConfig));
    Prompter().ExpectMessageBox("Cannot save configuration file:\n" + m_dir.path().string() + "\\TessivConfig.bin",
                                IDOK);
    win::user::ClickControl(d.GetDlgItem(PTourMakerDlg::kSaveConfig));
    EXPECT_TRUE(d.GetProject()->HasUnsavedChanges());
    EXPECT_TRUE(Enabled(d, PTourMakerDlg::kSaveConfig));

    // Into a folder that takes it: saved, and read back by the next dialog.
    fs::remove_all(m_dir.path() / "TessivConfig.bin");
    win::user::ClickControl(d.GetDlgItem(PTourMakerDlg::kSaveConfig));
    EXPECT_FALSE(d.GetProject()->HasUnsavedChanges());
    EXPECT_FALSE(Enabled(d, PTourMakerDlg::kSaveConfig));
    m_tessiv->Close();
    m_tessiv = nullptr;
    PTourMakerDlg& again = Open();
    EXPECT_EQ(again.GetProject()->GetSpinSpeed(), 9);
    EXPECT_EQ(again.GetDlgItemText(PTourMakerDlg::kSpinSpeed), "9");
}

// A write failing part-way keeps the configuration saved before, which the
// next dialog still reads; no temporary file is left in the folder.
TEST_F(TourDialog, AFailedSaveKeepsTheSavedConfiguration)
{
    PTourMakerDlg& d = Open();
    Enter(d, PTourMakerDlg::kSpinSpeed, "9");
    win::user::ClickControl(d.GetDlgItem(PTourMakerDlg::kSaveConfig));
    const fs::path config = m_dir.path() / "TessivConfig.bin";
    const testkit::Bytes saved = testkit::ReadBytes(config.string());
    ASSERT_FALSE(saved.empty());
    const std::vector<std::string> names = testkit::FolderNames(m_dir.path().string());
    Enter(d, PTourMakerDlg::kSpinSpeed, "12");
    {
        testkit::FailingWrite failing(1);
        Prompter().ExpectMessageBox("Cannot save configuration file:\n" + m_dir.path().string() + "\\TessivConfig.bin",
                                    IDOK);
        win::user::ClickControl(d.GetDlgItem(PTourMakerDlg::kSaveConfig));
    }
    EXPECT_TRUE(d.GetProject()->HasUnsavedChanges());
    EXPECT_EQ(testkit::ReadBytes(config.string()), saved);
    EXPECT_EQ(testkit::FolderNames(m_dir.path().string()), names);
    m_tessiv->Close();
    m_tessiv = nullptr;
    PTourMakerDlg& again = Open();
    EXPECT_EQ(again.GetProject()->GetSpinSpeed(), 9);
}

TEST_F(TourDialog, PublishAsksForThePageFileThenPublishes)
{
    const fs::path program = PublishingProgramFolder();
    const std::string panorama = PublishablePanorama();
    PTourMakerDlg& d = Open(program.string());
    RefPtr<Image> thumb = Thumbnail(90);
    d.AddVista(thumb.get(), panorama.c_str(), TessivPanoramaValues{2, 800, 400, 800, 0, 0});
    EXPECT_FALSE(Enabled(d, PTourMakerDlg::kPreview));

    const std::string out = m_dir.file("tours");
    win::FileDialogAnswer answer;
    answer.ok = true;
    answer.paths = {out + "/tour.htm"};
    Prompter().ExpectFileDialog("Create web htm File", answer);
    win::user::ClickControl(d.GetDlgItem(PTourMakerDlg::kPublish));
    Pump();
    EXPECT_EQ(d.GetDlgItemText(PTourMakerDlg::kFolder), out);
    EXPECT_EQ(d.GetDlgItemText(PTourMakerDlg::kPageName), "tour.htm");
    EXPECT_TRUE(d.IsPublished());
    EXPECT_TRUE(fs::exists(fs::path(out) / "tour.htm"));
    EXPECT_TRUE(fs::exists(fs::path(out) / "StitcherStarterPage_Flash_tour.htm"));
    EXPECT_TRUE(fs::exists(fs::path(out) / "data_tour" / "hall_thumb.jpg"));
    EXPECT_TRUE(Enabled(d, PTourMakerDlg::kPreview));
    EXPECT_FALSE(d.GetDlgItem(PTourMakerDlg::kProgress)->IsWindowVisible());
    EXPECT_TRUE(d.GetDlgItem(PTourMakerDlg::kPublish)->IsWindowVisible());

    // Preview serves the published folder on 127.0.0.1 and opens the
    // starter page's address; the server answers with the page as written.
    win::ClearShellRequests();
    win::user::ClickControl(d.GetDlgItem(PTourMakerDlg::kPreview));
    const std::vector<win::ShellRequest> shell = win::ShellRequests();
    ASSERT_EQ(shell.size(), 1u);
    EXPECT_EQ(shell[0].verb, "open");
    ASSERT_NE(d.GetPreviewServer(), nullptr);
    const int port = d.GetPreviewServer()->Port();
    EXPECT_EQ(shell[0].file, "http://127.0.0.1:" + std::to_string(port) + "/StitcherStarterPage_Flash_tour.htm");
    EXPECT_EQ(browsertest::HttpGet(shell[0].file), ReadText(fs::path(out) / "StitcherStarterPage_Flash_tour.htm"));
    EXPECT_EQ(browsertest::HttpGet("http://127.0.0.1:" + std::to_string(port) + "/data_tour/hall_thumb.jpg"),
              ReadText(fs::path(out) / "data_tour" / "hall_thumb.jpg"));
    // Only the tour's own files: whatever else lies in the folder is not
    // served.
    std::ofstream(fs::path(out) / "notes.txt") << "private notes";
    EXPECT_EQ(browsertest::HttpGet("http://127.0.0.1:" + std::to_string(port) + "/notes.txt"), "(no answer)");
    // A second Preview keeps the server where it is.
    win::user::ClickControl(d.GetDlgItem(PTourMakerDlg::kPreview));
    EXPECT_EQ(d.GetPreviewServer()->Port(), port);

    // A publish that fails leaves Preview as the last good publish left
    // it, and a fresh dialog's Preview stays off: the template is gone.
    fs::remove(program / "WebLinksTm" / "StitcherFlashWrapper.htm");
    m_tessiv->Close();
    m_tessiv = nullptr;
    // Closing the tour maker stopped the server: nothing answers there.
    EXPECT_EQ(browsertest::HttpGet("http://127.0.0.1:" + std::to_string(port) + "/StitcherStarterPage_Flash_tour.htm"),
              "(no answer)");
    PTourMakerDlg& second = Open(program.string());
    second.AddVista(thumb.get(), panorama.c_str(), TessivPanoramaValues{2, 800, 400, 800, 0, 0});
    Enter(second, PTourMakerDlg::kFolder, out);
    Enter(second, PTourMakerDlg::kPageName, "tour.htm");
    Prompter().ExpectMessageBox("Cannot open tour page template file!", IDOK);
    win::user::ClickControl(second.GetDlgItem(PTourMakerDlg::kPublish));
    EXPECT_FALSE(second.IsPublished());
    EXPECT_FALSE(Enabled(second, PTourMakerDlg::kPreview));
    ReleaseIOModule();
    SetDllDirectoryA(nullptr);
}

// A page name typed without an extension: the box shows the page file it
// stands for, and the tour and its starter page are written as pages that a
// browser shows, which Preview opens.
TEST_F(TourDialog, APageNameTypedWithoutExtensionIsPublishedAsAPage)
{
    const fs::path program = PublishingProgramFolder();
    const std::string panorama = PublishablePanorama();
    PTourMakerDlg& d = Open(program.string());
    RefPtr<Image> thumb = Thumbnail(90);
    d.AddVista(thumb.get(), panorama.c_str(), TessivPanoramaValues{2, 800, 400, 800, 0, 0});
    const std::string out = m_dir.file("my.tours");
    Enter(d, PTourMakerDlg::kFolder, out);
    Enter(d, PTourMakerDlg::kPageName, "durlachtour");
    EXPECT_EQ(d.GetDlgItemText(PTourMakerDlg::kPageName), "durlachtour.htm");
    EXPECT_STREQ(d.GetProject()->GetPageName(), "durlachtour.htm");
    win::user::ClickControl(d.GetDlgItem(PTourMakerDlg::kPublish));
    Pump();
    ASSERT_TRUE(d.IsPublished());
    EXPECT_TRUE(fs::is_regular_file(fs::path(out) / "durlachtour.htm"));
    EXPECT_TRUE(fs::is_regular_file(fs::path(out) / "StitcherStarterPage_Flash_durlachtour.htm"));
    EXPECT_FALSE(fs::exists(fs::path(out) / "durlachtour"));
    EXPECT_FALSE(fs::exists(fs::path(out) / "StitcherStarterPage_Flash_durlachtour"));
    win::ClearShellRequests();
    win::user::ClickControl(d.GetDlgItem(PTourMakerDlg::kPreview));
    const std::vector<win::ShellRequest> shell = win::ShellRequests();
    ASSERT_EQ(shell.size(), 1u);
    EXPECT_NE(shell[0].file.find("/StitcherStarterPage_Flash_durlachtour.htm"), std::string::npos) << shell[0].file;
    ReleaseIOModule();
    SetDllDirectoryA(nullptr);
}

// Publish pressed from the keyboard: the progress bar takes the button's
// place while the tour is written, and the keyboard is on Publish again
// afterwards, for Tab to go on to Preview.
TEST_F(TourDialog, PublishFromTheKeyboardKeepsTheKeyboardOnPublish)
{
    const fs::path program = PublishingProgramFolder();
    const std::string panorama = PublishablePanorama();
    PTourMakerDlg& d = Open(program.string());
    RefPtr<Image> thumb = Thumbnail(90);
    d.AddVista(thumb.get(), panorama.c_str(), TessivPanoramaValues{2, 800, 400, 800, 0, 0});
    const std::string out = m_dir.file("tours");
    Enter(d, PTourMakerDlg::kFolder, out);
    Enter(d, PTourMakerDlg::kPageName, "tour.htm");
    CWnd* publish = d.GetDlgItem(PTourMakerDlg::kPublish);
    publish->SetFocus();
    win::user::PressKey(VK_RETURN);
    Pump();
    ASSERT_TRUE(d.IsPublished());
    EXPECT_TRUE(fs::exists(fs::path(out) / "tour.htm"));
    EXPECT_EQ(::GetFocus(), publish->m_hWnd);
    win::user::PressKey(VK_TAB);
    EXPECT_EQ(::GetFocus(), d.GetDlgItem(PTourMakerDlg::kPreview)->m_hWnd);
    ReleaseIOModule();
    SetDllDirectoryA(nullptr);
}

// The vista's file name, its size and view, the turn time and the sound's
// name are drawn inside their boxes: each text takes one line of its box,
// and no letter of a second line peeks out at the box's bottom.
TEST_F(TourDialog, TheFieldsAreDrawnInsideTheirBoxes)
{
    PTourMakerDlg& d = Open();
    RefPtr<Image> thumb = Thumbnail(100);
    const std::string sound = m_dir.file("a folder of sounds for the tours/durlach market morning.mp3");
    win::FileDialogAnswer answer;
    answer.ok = true;
    answer.paths = {sound};
    Prompter().ExpectFileDialog("Select Sound File", answer);
    win::user::ClickControl(d.GetDlgItem(PTourMakerDlg::kSoundLoad));
    for (const char* name : {"/pics/yard.jpg", "/home/someone/Pictures/panoramas/Durlach 2009/durlach_marktplatz.jpg",
                             "/home/someone/Pictures/panoramas/durlach_marktplatz_am_morgen_blended_full_size.jpg"}) {
        d.AddVista(thumb.get(), name, TessivPanoramaValues{2, 3000, 1500, 3000, 0, 0});
        win::PaintAll();
        for (UINT id : {PTourMakerDlg::kVistaFile, PTourMakerDlg::kVistaSize, PTourMakerDlg::kInitialView,
                        PTourMakerDlg::kTurnTime, PTourMakerDlg::kSoundName}) {
            CWnd* box = d.GetDlgItem(id);
            const std::string text = box->GetWindowText();
            RECT client{};
            box->GetClientRect(&client);
            CClientDC dc(box);
            RECT need{0, 0, client.right, 0};
            dc.DrawText(text, &need, DT_CALCRECT | DT_WORDBREAK);
            const int line = dc.GetTextExtent("Ag").cy;
            EXPECT_LE(need.bottom, line) << name << ": \"" << text << "\" takes more than one line";
            RefPtr<Image> shot = RefPtr<Image>::adopt(win::CaptureWindow(box->m_hWnd));
            ASSERT_TRUE(shot);
            int inkRows = 0, below = 0;
            for (int y = 0; y < shot->GetHeight(); ++y) {
                bool ink = false;
                for (int x = 0; x < shot->GetWidth() && !ink; ++x) {
                    const uint8_t* p = shot->GetData() + y * shot->GetRowByte() + 3 * x;
                    ink = RGB(p[2], p[1], p[0]) == GetSysColor(COLOR_BTNTEXT);
                }
                inkRows += ink ? 1 : 0;
                below += ink && y >= line ? 1 : 0;
            }
            EXPECT_GT(inkRows, 0) << text;
            EXPECT_EQ(below, 0) << name << ": \"" << text << "\" shows letters below its first line";
        }
    }
    const std::string file = d.GetDlgItemText(PTourMakerDlg::kVistaFile);
    EXPECT_EQ(file.rfind("File: ~", 0), 0u) << file;
    EXPECT_NE(file.find("_full_size.jpg"), std::string::npos) << file;
    EXPECT_NE(d.GetDlgItemText(PTourMakerDlg::kSoundName).find("morning.mp3"), std::string::npos);
}

TEST_F(TourDialog, ColourButtonsAndPreviewPixels)
{
    PTourMakerDlg& d = Open();
    // A new tour's control bar has no colour: its button is disabled and
    // shows the button face.
    EXPECT_FALSE(Enabled(d, PTourMakerDlg::kBarColor));
    win::user::ClickControl(d.GetDlgItem(PTourMakerDlg::kNoColor));
    EXPECT_TRUE(Enabled(d, PTourMakerDlg::kBarColor));
    EXPECT_TRUE(d.GetProject()->GetControlBarColored());
    const COLORREF colours[3] = {0x00204080, 0x00F0E0D0, 0x00008000};
    for (int i = 0; i < 3; ++i) d.ApplyColor(i, colours[i]);
    win::PaintAll();
    const UINT ids[3] = {PTourMakerDlg::kTitleColor, PTourMakerDlg::kBarColor, PTourMakerDlg::kPageColor};
    for (int i = 0; i < 3; ++i) {
        RefPtr<Image> shot = RefPtr<Image>::adopt(win::CaptureWindow(d.GetDlgItem(ids[i])->m_hWnd));
        ASSERT_TRUE(shot);
        // A pixel inside the face, away from the caption.
        const uint8_t* p = shot->GetData() + 4 * shot->GetRowByte() + 3 * 4;
        EXPECT_EQ(RGB(p[2], p[1], p[0]), colours[i]) << i;
    }
    EXPECT_EQ(d.GetProject()->GetPageBgColor(), colours[2]);

    // A caption not starting with "." is written in the contrast colour.
    CColorButton& button = d.GetColorButton(0);
    button.SetWindowText("Aa");
    win::PaintAll();
    RefPtr<Image> shot = RefPtr<Image>::adopt(win::CaptureWindow(button.m_hWnd));
    ASSERT_TRUE(shot);
    const COLORREF contrast = ContrastColor(colours[0]);
    bool found = false;
    for (int y = 0; y < shot->GetHeight() && !found; ++y)
        for (int x = 0; x < shot->GetWidth() && !found; ++x) {
            const uint8_t* p = shot->GetData() + y * shot->GetRowByte() + 3 * x;
            found = RGB(p[2], p[1], p[0]) == contrast;
        }
    EXPECT_TRUE(found);

    // The preview without a vista: the viewer area in 0x808000, the control
    // bar band in the page colour (the bar has no colour of its own).
    d.GetProject()->SetControlBarColored(false);
    d.Invalidate();
    win::PaintAll();
    const PTourMakerDlg::PreviewBoxes b = d.ComputePreview();
    RefPtr<Image> whole = RefPtr<Image>::adopt(win::CaptureWindow(d.m_hWnd));
    ASSERT_TRUE(whole);
    auto at = [&](int x, int y) {
        const uint8_t* p = whole->GetData() + y * whole->GetRowByte() + 3 * x;
        return RGB(p[2], p[1], p[0]);
    };
    EXPECT_EQ(at(b.viewer.left + 3, b.viewer.top + 3), 0x808000u);
    EXPECT_EQ(at(b.controlBar.left + 3, b.controlBar.top + 3), colours[2]);
    // The page's proportions: 600 x 400 by default.
    const int w = b.viewer.right - b.viewer.left, h = b.viewer.bottom - b.viewer.top;
    EXPECT_NEAR(static_cast<double>(w) / h, 1.5, 0.02);
}

// The page layout's boxes drawn in the preview at its scale: each box's
// four corners carry its colour (within a pixel of where the page's layout
// puts them once scaled); a box the page does not show is not drawn.
TEST_F(TourDialog, PreviewOutlinesTheLayoutBoxes)
{
    PTourMakerDlg& d = Open();
    TourProject& p = *d.GetProject();
    struct Case {
        int width, height;
        bool title;
    };
    const Case cases[] = {{600, 400, true}, {1200, 300, true}, {300, 1200, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        p.SetPageSize(c.width, c.height);
        p.SetTitleText("Harbour");
        p.SetTitleShown(c.title);
        p.SetStripEnabled(true);
        d.Invalidate();
        win::PaintAll();
        RefPtr<Image> shot = RefPtr<Image>::adopt(win::CaptureWindow(d.m_hWnd));
        ASSERT_TRUE(shot);
        auto at = [&](int x, int y) -> COLORREF {
            if (x < 0 || y < 0 || x >= shot->GetWidth() || y >= shot->GetHeight()) return 0xFFFFFFFF;
            const uint8_t* q = shot->GetData() + static_cast<size_t>(y) * shot->GetRowByte() + 3 * x;
            return RGB(q[2], q[1], q[0]);
        };
        auto near = [&](double x, double y, COLORREF colour) {
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (at(static_cast<int>(std::lround(x)) + dx, static_cast<int>(std::lround(y)) + dy) == colour)
                        return true;
            return false;
        };
        const PTourMakerDlg::PreviewBoxes b = d.ComputePreview();
        const double sx = static_cast<double>(b.viewer.right - b.viewer.left) / c.width;
        const double sy = static_cast<double>(b.viewer.bottom - b.viewer.top) / c.height;
        int drawn = 0;
        for (int k : {kStripBox, kTitleBox, kControlBox}) {
            SCOPED_TRACE(k);
            // Left, top, width, height of the page's own layout.
            const RECT box = p.GetLayoutBox(k);
            const COLORREF colour = PTourMakerDlg::kLayoutBoxColors[k];
            const bool shown = box.right > 0 && box.bottom > 0;
            if (k == kTitleBox) {
                EXPECT_EQ(shown, c.title);
            }
            if (!shown) {
                for (int y = b.viewer.top; y < b.viewer.bottom; ++y) {
                    for (int x = b.viewer.left; x < b.viewer.right; ++x) {
                        ASSERT_NE(at(x, y), colour);
                    }
                }
                continue;
            }
            ++drawn;
            const double left = b.viewer.left + box.left * sx, top = b.viewer.top + box.top * sy;
            const double right = b.viewer.left + (box.left + box.right) * sx - 1;
            const double bottom = b.viewer.top + (box.top + box.bottom) * sy - 1;
            EXPECT_TRUE(near(left, top, colour));
            EXPECT_TRUE(near(right, top, colour));
            EXPECT_TRUE(near(left, bottom, colour));
            EXPECT_TRUE(near(right, bottom, colour));
            // The outline only: the box's middle keeps the viewer's fill.
            EXPECT_EQ(at(static_cast<int>((left + right) / 2), static_cast<int>((top + bottom) / 2)), 0x808000u);
        }
        EXPECT_EQ(drawn, c.title ? 3 : 2);
    }
}

// The colour buttons and "Font..." open the choosers preset from the tour;
// what the user confirms goes to the buttons and the project, a cancel
// changes nothing.
TEST_F(TourDialog, ColourAndFontChoosers)
{
    PTourMakerDlg& d = Open();
    const COLORREF page = d.GetProject()->GetPageBgColor();
    Prompter().ExpectDialog(CColorDialog::kTemplateId, [&](CDialog& c) {
        // Preset with the button's colour.
        EXPECT_EQ(c.GetDlgItemText(CColorDialog::kRed), std::to_string(GetRValue(page)));
        EXPECT_EQ(c.GetDlgItemText(CColorDialog::kBlue), std::to_string(GetBValue(page)));
        win::user::TypeText(c.GetDlgItem(CColorDialog::kRed)->m_hWnd, "255");
        win::user::TypeText(c.GetDlgItem(CColorDialog::kGreen)->m_hWnd, "16");
        win::user::TypeText(c.GetDlgItem(CColorDialog::kBlue)->m_hWnd, "1");
        win::user::ClickControl(c.GetDlgItem(IDOK));
    });
    win::user::ClickControl(d.GetDlgItem(PTourMakerDlg::kPageColor));
    EXPECT_EQ(d.GetProject()->GetPageBgColor(), RGB(255, 16, 1));
    EXPECT_EQ(d.GetColorButton(2).GetColor(), RGB(255, 16, 1));
    EXPECT_TRUE(Enabled(d, PTourMakerDlg::kSaveConfig));

    Prompter().ExpectDialog(CColorDialog::kTemplateId, [&](CDialog& c) {
        win::user::TypeText(c.GetDlgItem(CColorDialog::kRed)->m_hWnd, "0");
        win::user::ClickControl(c.GetDlgItem(IDCANCEL));
    });
    win::user::ClickControl(d.GetDlgItem(PTourMakerDlg::kPageColor));
    EXPECT_EQ(d.GetProject()->GetPageBgColor(), RGB(255, 16, 1));

    // The font: size in points in the chooser, twentieths in the tour.
    d.GetProject()->SetTitleFont("Arial", 360, 2);  // 18 points, italic
    Prompter().ExpectDialog(CFontDialog::kTemplateId, [&](CDialog& f) {
        EXPECT_EQ(f.GetDlgItemText(CFontDialog::kFace), "Arial");
        EXPECT_EQ(f.GetDlgItemText(CFontDialog::kSize), "18");
        EXPECT_EQ(f.IsDlgButtonChecked(CFontDialog::kItalic), 1u);
        EXPECT_EQ(f.IsDlgButtonChecked(CFontDialog::kBold), 0u);
        win::user::TypeText(f.GetDlgItem(CFontDialog::kFace)->m_hWnd, "Verdana");
        win::user::TypeText(f.GetDlgItem(CFontDialog::kSize)->m_hWnd, "12.5");
        win::user::ClickControl(f.GetDlgItem(CFontDialog::kBold));
        win::user::ClickControl(f.GetDlgItem(IDOK));
    });
    win::user::ClickControl(d.GetDlgItem(PTourMakerDlg::kTitleFont));
    const TextStyle& title = d.GetProject()->GetTitle();
    EXPECT_STREQ(title.GetFaceName(), "Verdana");
    EXPECT_EQ(title.GetSize(), 250);
    EXPECT_TRUE(title.IsBold());
    EXPECT_TRUE(title.IsItalic());
}

// The tour sound: chosen in "Select Sound File", played and stopped, and a
// preview that fails shown as a message.
TEST_F(TourDialog, SoundControls)
{
    const bool wasSilent = mci::SetSilent(true);
    PTourMakerDlg& d = Open();
    EXPECT_EQ(d.GetDlgItemText(PTourMakerDlg::kSoundName), "none");
    EXPECT_FALSE(Enabled(d, PTourMakerDlg::kSoundPlay));
    EXPECT_FALSE(Enabled(d, PTourMakerDlg::kSoundUse));

    const std::string sound = m_dir.file("wind.wav");
    std::ofstream(sound) << "RIFF";
    win::FileDialogAnswer answer;
    answer.ok = true;
    answer.paths = {sound};
    Prompter().ExpectFileDialog("Select Sound File", answer);
    win::user::ClickControl(d.GetDlgItem(PTourMakerDlg::kSoundLoad));
    EXPECT_EQ(Prompter().FileDialogs().back().filter.rfind("Sound File (*.mid,*.wav,*.mp3,*.rmi,*.wma)", 0), 0u);
    EXPECT_STREQ(d.GetProject()->GetBgSoundPath(), sound.c_str());
    EXPECT_TRUE(d.GetProject()->GetUseSound());
    EXPECT_EQ(d.IsDlgButtonChecked(PTourMakerDlg::kSoundUse), 1u);
    EXPECT_TRUE(Enabled(d, PTourMakerDlg::kSoundPlay));

    win::user::ClickControl(d.GetDlgItem(PTourMakerDlg::kSoundPlay));
    EXPECT_EQ(d.GetDlgItemText(PTourMakerDlg::kSoundPlay), "Stop");
    win::user::ClickControl(d.GetDlgItem(PTourMakerDlg::kSoundPlay));
    EXPECT_EQ(d.GetDlgItemText(PTourMakerDlg::kSoundPlay), "Play");

    // The file went away: the preview's code becomes a message.
    std::filesystem::remove(sound);
    Prompter().ExpectMessageBox("Cannot find sound file:\n" + sound, IDOK);
    win::user::ClickControl(d.GetDlgItem(PTourMakerDlg::kSoundPlay));
    EXPECT_EQ(d.GetDlgItemText(PTourMakerDlg::kSoundPlay), "Play");
    mci::SetSilent(wasSilent);
}

// The strip tells the dialog: a new initial view is shown, and dragging
// the only vista out disables Publish.
TEST_F(TourDialog, StripNotifications)
{
    PTourMakerDlg& d = Open();
    RefPtr<Image> thumb = Thumbnail(100);
    d.AddVista(thumb.get(), "/pics/hall.jpg", TessivPanoramaValues{2, 4000, 2000, 4000, 0, 0});
    BenchWnd& strip = d.GetStrip();
    const RECT r = strip.GetItemRect(0);
    const POINT centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    win::user::Drag(strip.m_hWnd, centre, POINT{centre.x + (r.right - r.left) / 4, centre.y});
    EXPECT_EQ(d.GetDlgItemText(PTourMakerDlg::kInitialView), "(H,V) = (0.50, 0.00)");
    EXPECT_TRUE(Enabled(d, PTourMakerDlg::kPublish));
    win::user::Drag(strip.m_hWnd, POINT{r.left + 3, r.top + 3}, POINT{r.left + 3, -30});
    EXPECT_EQ(d.GetProject()->GetVistaCount(), 0);
    EXPECT_FALSE(Enabled(d, PTourMakerDlg::kPublish));
    EXPECT_EQ(d.GetDlgItemText(PTourMakerDlg::kVistaFile), "File: ");
}

// The strip from the keyboard: the arrows move the initial view a twentieth
// of the way to an edge, within the edges, and the dialog shows each step.
TEST_F(TourDialog, TheArrowsMoveTheInitialViewInTheStrip)
{
    PTourMakerDlg& d = Open();
    RefPtr<Image> thumb = Thumbnail(100);
    d.AddVista(thumb.get(), "/pics/hall.jpg", TessivPanoramaValues{2, 4000, 2000, 4000, 0, 0});
    d.GetStrip().SetFocus();
    struct Case {
        UINT key;
        int times;
        const char* shown;
    };
    const Case cases[] = {
        {VK_RIGHT, 1, "(H,V) = (0.05, 0.00)"}, {VK_RIGHT, 3, "(H,V) = (0.20, 0.00)"},
        {VK_DOWN, 2, "(H,V) = (0.20, 0.10)"},  {VK_LEFT, 30, "(H,V) = (-1.00, 0.10)"},
        {VK_UP, 2, "(H,V) = (-1.00, 0.00)"},   {VK_UP, 25, "(H,V) = (-1.00, -1.00)"},
    };
    for (const Case& c : cases) {
        for (int i = 0; i < c.times; ++i) win::user::PressKey(c.key);
        EXPECT_EQ(d.GetDlgItemText(PTourMakerDlg::kInitialView), c.shown) << c.key << " x" << c.times;
        EXPECT_EQ(::GetFocus(), d.GetStrip().m_hWnd) << "an arrow took the keyboard out of the strip";
    }
    const Vista* vista = d.GetProject()->GetVista(0);
    EXPECT_FLOAT_EQ(vista->GetInitialViewH(), -1.0f);
    EXPECT_FLOAT_EQ(vista->GetInitialViewV(), -1.0f);
    EXPECT_TRUE(d.GetProject()->HasUnsavedChanges());
}

// Tab from the title walks every control a person can use, in the order
// they stand, the strip after the vista's "Load..." (greyed controls are
// passed over, the quality's radio group is one stop), and back to the
// title; each shows that it has the keyboard.
TEST_F(TourDialog, TabReachesEveryControlAndEachShowsTheFocus)
{
    using D = PTourMakerDlg;
    auto idOf = [](HWND h) { return h ? CWnd::FromHandle(h)->GetDlgCtrlID() : 0; };
    PTourMakerDlg& d = Open();
    RefPtr<Image> thumb = Thumbnail(100);
    d.AddVista(thumb.get(), "/pics/hall.jpg", TessivPanoramaValues{2, 4000, 2000, 4000, 0, 0});
    const UINT order[] = {D::kTitle,     D::kShowTitle,   D::kVistaLoad,  D::kStrip,     D::kPageWidth, D::kPageHeight,
                          D::kSpinSpeed, D::kFieldOfView, D::kSoundLoad,  D::kSoundPlay, D::kSoundUse,  D::kFolder,
                          D::kPageFile,  D::kPageName,    D::kHigh,       D::kMedium,    D::kLow,       D::kViewerKind,
                          D::kPublish,   D::kPreview,     D::kTitleColor, D::kTitleFont, D::kBarColor,  D::kNoColor,
                          D::kPageColor, D::kSaveConfig,  D::kDone};
    std::vector<HWND> expected;
    for (UINT id : order) {
        CWnd* control = d.GetDlgItem(id);
        ASSERT_NE(control, nullptr) << id;
        const bool radio = id == D::kHigh || id == D::kMedium || id == D::kLow;
        if (!control->IsWindowEnabled() || (radio && d.IsDlgButtonChecked(id) != BST_CHECKED)) continue;
        expected.push_back(control->m_hWnd);
    }
    ASSERT_GE(expected.size(), 18u);
    d.GetDlgItem(D::kTitle)->SetFocus();
    auto look = [&d] {
        win::PaintAll();
        return RefPtr<Image>::adopt(win::CaptureWindow(d.m_hWnd));
    };
    // Whether a control's place on the dialog looks different in two shots,
    // to the eye: a quarter of the scale in one colour at least (an inverted
    // frame on mid-grey changes a level and shows nothing).
    auto changed = [&d](const RefPtr<Image>& a, const RefPtr<Image>& b, HWND control) {
        RECT r{};
        ::GetWindowRect(control, &r);
        d.ScreenToClient(&r);
        for (int y = std::max(0, static_cast<int>(r.top)); y < std::min(static_cast<int>(r.bottom), a->GetHeight());
             ++y)
            for (int x = std::max(0, static_cast<int>(r.left)); x < std::min(static_cast<int>(r.right), a->GetWidth());
                 ++x)
                for (int c = 0; c < 3; ++c)
                    if (std::abs(a->GetData()[static_cast<size_t>(y) * a->GetRowByte() + 3 * x + c] -
                                 b->GetData()[static_cast<size_t>(y) * b->GetRowByte() + 3 * x + c]) >= 64)
                        return true;
        return false;
    };
    std::vector<HWND> reached{::GetFocus()};
    for (size_t i = 0; i < expected.size(); ++i) {
        const RefPtr<Image> before = look();
        win::user::PressKey(VK_TAB);
        const HWND now = ::GetFocus();
        reached.push_back(now);
        const RefPtr<Image> after = look();
        ASSERT_TRUE(before && after && now);
        EXPECT_TRUE(changed(before, after, now))
            << "control " << idOf(now) << " shows nothing when it takes the keyboard";
    }
    std::vector<HWND> cycle = expected;
    cycle.push_back(expected.front());
    std::vector<int> reachedIds, expectedIds;
    for (HWND h : reached) reachedIds.push_back(idOf(h));
    for (HWND h : cycle) expectedIds.push_back(idOf(h));
    EXPECT_EQ(reachedIds, expectedIds);
}

// The page file's chooser starts in the publishing folder typed in the
// dialog, whether "..." is pressed or Publish asks for the page; with no
// folder it starts where the chooser would.
TEST_F(TourDialog, ThePageChooserStartsInTheTypedFolder)
{
    PTourMakerDlg& d = Open();
    RefPtr<Image> thumb = Thumbnail(100);
    d.AddVista(thumb.get(), "/pics/hall.jpg", TessivPanoramaValues{2, 4000, 2000, 4000, 0, 0});
    const std::string typed = m_dir.file("published tours");
    fs::create_directories(typed);
    struct Case {
        std::string folder;
        bool tabbedAway;  // else Enter in the edit
        UINT button;
    };
    const Case cases[] = {
        {typed, true, PTourMakerDlg::kPageFile},
        {typed, false, PTourMakerDlg::kPageFile},
        {typed, true, PTourMakerDlg::kPublish},
        {"", true, PTourMakerDlg::kPageFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder + (c.tabbedAway ? ", tabbed away" : ", Enter") + ", " + std::to_string(c.button));
        win::user::TypeText(d.GetDlgItem(PTourMakerDlg::kPageName)->m_hWnd, "");
        if (c.tabbedAway) {
            win::user::TypeText(d.GetDlgItem(PTourMakerDlg::kFolder)->m_hWnd, c.folder);
            win::user::PressKey(VK_TAB);
        } else {
            Enter(d, PTourMakerDlg::kFolder, c.folder);
        }
        win::FileDialogAnswer cancelled;  // the person cancels: nothing is published
        Prompter().ExpectFileDialog("Create web htm File", cancelled);
        win::user::ClickControl(d.GetDlgItem(c.button));
        Pump();
        ASSERT_FALSE(Prompter().FileDialogs().empty());
        EXPECT_EQ(Prompter().FileDialogs().back().initialDir, c.folder);
        EXPECT_FALSE(d.IsPublished());
    }
}

// The dialog on a virtual display: the X server shows what the headless
// surface holds after the same steps.
TEST_F(TourDialog, XvfbScreenMatchesTheHeadlessSurface)
{
    ASSERT_TRUE(testkit::RequireTool("Xvfb"));
    ASSERT_TRUE(testkit::RequireTool("import"));
    ASSERT_TRUE(testkit::RequireTool("xwininfo"));
    PTourMakerDlg& d = Open();
    RefPtr<Image> thumb = Thumbnail(90);
    d.AddVista(thumb.get(), "/pics/hall.jpg", TessivPanoramaValues{2, 4000, 2000, 4000, 0, 0});
    win::PaintAll();
    RefPtr<Image> headless = RefPtr<Image>::adopt(win::CaptureWindow(d.m_hWnd));  // B, G, R
    ASSERT_TRUE(headless);
    POINT origin{0, 0};
    d.ClientToScreen(&origin);

    // The screen watched until it shows what the headless dialog does.
    const std::string shots = m_dir.file("shots");
    fs::create_directories(shots);
    const std::string start = testkit::StartProgramUntilItsWindow(
        "'" TESSIV_SHOW_PROGRAM "' '" + m_dir.path().string() + "'", "Fendrake", m_dir.file("config2"),
        m_dir.file("data2"));
    const testkit::ScreenWatch watch = testkit::WatchScreen(
        "1280x1024x24", {{start, headless.get(), origin.x, origin.y}}, testkit::EndStartedProgram(), shots);
    EXPECT_TRUE(testkit::ShowedExactly(watch, 1, *headless));
}

// Dragging the edges of the page outline (at its true size in the
// bottom-right corner) changes the page size within its limits.
TEST_F(TourDialog, PageEdgeDragging)
{
    PTourMakerDlg& d = Open();
    RECT client{};
    d.GetClientRect(&client);
    const int width = d.GetProject()->GetPageWidth(), height = d.GetProject()->GetPageHeight();
    const int top = client.bottom - height, left = client.right - width;
    struct Case {
        POINT from, to;
        int width, height;
    };
    const Case cases[] = {
        {{client.right - 5, top + 3}, {client.right - 5, top - 47}, width, height + 50},   // top edge up
        {{left - 2, client.bottom - 4}, {left - 102, client.bottom - 4}, width + 100, height + 50},  // left edge
        {{client.right - 5, top - 47}, {client.right - 5, top + 2000}, width + 100, 200},  // clamped
        {{client.right - 300, client.bottom - 200}, {0, 0}, width + 100, 200},              // not on an edge
    };
    for (const Case& c : cases) {
        win::user::Drag(d.m_hWnd, c.from, c.to);
        EXPECT_EQ(d.GetProject()->GetPageWidth(), c.width) << c.from.x << "," << c.from.y;
        EXPECT_EQ(d.GetProject()->GetPageHeight(), c.height) << c.from.x << "," << c.from.y;
    }
    EXPECT_EQ(d.GetDlgItemText(PTourMakerDlg::kPageHeight), "200");
    EXPECT_EQ(d.GetDlgItemText(PTourMakerDlg::kPageWidth), std::to_string(width + 100));
}
