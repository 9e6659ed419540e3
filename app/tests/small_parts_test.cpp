// The small parts of the shell: the photo count and its dialog, the coloured
// label as drawn, the panorama document's map reference, the child frame's
// activation, the web-print upload dialog, raising zero samples, and the
// project's new, close and save-question rules.
#include "app/camera/utilities.h"
#include "app/panorama/rect_map_view.h"
#include "app/shell/app_resources.h"
#include "app/shell/child_frame.h"
#include "app/shell/image_tray.h"
#include "app/shell/image_tray_host.h"
#include "app/panorama/kestova_doc.h"
#include "app/shell/pellicot.h"
#include "app/shell/photo_count_dialog.h"
#include "app/dialogs/web_print_upload_dlg.h"
#include "app/tests/app_test_fixture.h"
#include "app/manager/image_loaders.h"
#include "app/views/image_windows.h"
#include "imaging/image.h"
#include "imaging/list.h"
#include "platform/win/controls/controls.h"
#include "platform/win/services/shell.h"
#include "platform/win/gdi/window_dc.h"
#include "projectgraph/framegrp/image_frame.h"
#include "projectgraph/framegrp/image_group.h"
#include "worldmap/world_map.h"
#include "testkit/testkit.h"

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The count written out in double precision: the 35 mm frame's half angle
// is atan(12 / f) across the short side (portrait) or atan(16 / f) across
// the long side of a 4:3 image (landscape).
int ReferencePhotoCount(int focal, int overlap, int orientation)
{
    // Focal lengths below 10 mm are lifted to 10 mm before any angle is taken, so a very short
    // lens cannot make the half angle approach a right angle.
    const double f = std::max(focal, 10);
    const double halfSide = orientation == 0 ? 12.0 : 16.0;
    const double half = std::atan(halfSide / f);  // half of the full aperture angle
    // Overlap shrinks the half angle, and the step between shots is twice the arctangent of that,
    // in degrees. For 35 mm, 40 % and portrait: half = atan(12/35) ≈ 0.3303 rad, 0.6 × 0.3303 ≈
    // 0.1982, atan ≈ 0.1957 rad, step ≈ 22.42°.
    const double step = std::atan((1.0 - overlap / 100.0) * half) * 360.0 / M_PI;
    // Adding 0.5 before truncating rounds to the nearest whole count. In the 35 mm example, 360 /
    // 22.42 ≈ 16.06, which gives 16.
    return static_cast<int>(360.0 / step + 0.5);
}

// Every combination of the listed focal lengths, overlaps and orientations must match the
// reference exactly, so any change to precision or rounding in ComputePhotoCount shows up here.
TEST(PhotoCount, AgainstTheFormulaInDoublePrecision)
{
    for (int focal : {5, 10, 18, 24, 35, 38, 150})
        for (int overlap : {0, 40, 95})
            for (int orientation : {0, 1}) {
                // The trace labels each failure with the inputs that produced it, since all the
                // checks share one expectation line.
                SCOPED_TRACE(testing::Message() << focal << " mm, " << overlap << " %, " << orientation);
                EXPECT_EQ(ComputePhotoCount(focal, overlap, orientation), ReferencePhotoCount(focal, overlap, orientation));
            }
    // 5 mm is taken as 10 mm.
    EXPECT_EQ(ComputePhotoCount(5, 40, 0), ComputePhotoCount(10, 40, 0));
    // Overlaps that give no meaningful count.
    for (int overlap : {100, 150, -1}) EXPECT_EQ(ComputePhotoCount(35, overlap, 0), -1) << overlap;
    // At 100 % the step angle is zero and the formula has no finite count, so -1 is expected there
    // and beyond. 99 % is the largest overlap that must still follow the formula.
    EXPECT_EQ(ComputePhotoCount(35, 99, 0), ReferencePhotoCount(35, 99, 0));
}

// The fixture's Start, Main, Prompter and Manager give each test a running application shell.
class SmallPartsTest : public AppTest {};

TEST_F(SmallPartsTest, PhotoCountDialogControls)
{
    // The dialog needs the running main frame as its parent.
    ASSERT_TRUE(Start());
    PhotoCountDialog dialog(&Main());
    // Before any window exists, the dialog already reports the count for its defaults of 38 mm, 40
    // % and portrait.
    EXPECT_EQ(dialog.GetResultText(), std::to_string(ReferencePhotoCount(38, 40, 0)));  // before the window
    std::string shownAtStart, afterBlank, afterLandscape, comboText, afterCompute, afterHundred;
    int selected = -1;
    COLORREF labelColour = 0;
    bool colourDrawn = false;
    // The handler runs while the modal dialog is up; every value it reads is stored and checked
    // only after DoModal returns.
    Prompter().ExpectDialog(PhotoCountDialog::kTemplateId, [&](CDialog& d) {
        shownAtStart = d.GetDlgItemText(PhotoCountDialog::kResultStatic);
        labelColour = dialog.GetLabel().GetColor();
        // Painting first ensures that the capture holds the label as actually drawn, not an
        // unpainted window.
        win::PaintAll();
        if (Image* shot = win::CaptureWindow(d.m_hWnd)) {
            CRect label;
            d.GetDlgItem(PhotoCountDialog::kResultStatic)->GetWindowRect(&label);
            d.ScreenToClient(&label);
            for (int y = label.top; y < label.bottom && !colourDrawn; ++y)
                for (int x = label.left; x < label.right; ++x) {
                    // Rows are GetRowByte apart and each pixel is 3 bytes. The colour is rebuilt
                    // as RGB(p[2], p[1], p[0]), so the bytes are taken in blue, green, red order.
                    const unsigned char* p = shot->GetData() + static_cast<size_t>(y) * shot->GetRowByte() + x * 3;
                    if (RGB(p[2], p[1], p[0]) == RGB(200, 60, 5)) colourDrawn = true;
                }
            ReleaseImage(shot);
        }
        // The dialog's own controls are driven here so that its command handlers run as they would
        // for a user.
        auto* combo = dynamic_cast<CComboBox*>(d.GetDlgItem(PhotoCountDialog::kFocalCombo));
        ASSERT_NE(combo, nullptr);
        ASSERT_EQ(combo->GetCount(), 5);
        // The blank item means 35 mm and selects "35".
        combo->SetCurSel(4);
        d.SendMessage(WM_COMMAND, MAKEWPARAM(PhotoCountDialog::kFocalCombo, CBN_SELCHANGE),
                      reinterpret_cast<LPARAM>(combo->m_hWnd));
        selected = combo->GetCurSel();
        combo->GetLBText(selected, comboText);
        afterBlank = d.GetDlgItemText(PhotoCountDialog::kResultStatic);
        // An edit typed but not read yet does not count for Landscape.
        d.SetDlgItemText(PhotoCountDialog::kOverlapEdit, "80");
        d.CheckRadioButton(PhotoCountDialog::kPortrait, PhotoCountDialog::kLandscape, PhotoCountDialog::kLandscape);
        d.SendMessage(WM_COMMAND, MAKEWPARAM(PhotoCountDialog::kLandscape, BN_CLICKED),
                      reinterpret_cast<LPARAM>(d.GetDlgItem(PhotoCountDialog::kLandscape)->m_hWnd));
        afterLandscape = d.GetDlgItemText(PhotoCountDialog::kResultStatic);
        // "??" reads the controls.
        d.SendMessage(WM_COMMAND, MAKEWPARAM(PhotoCountDialog::kComputeButton, BN_CLICKED),
                      reinterpret_cast<LPARAM>(d.GetDlgItem(PhotoCountDialog::kComputeButton)->m_hWnd));
        // Only the compute button reads the edit, which gives the 35 mm, 80 %, landscape count.
        afterCompute = d.GetDlgItemText(PhotoCountDialog::kResultStatic);
        // An overlap of 100 % has no count, and the label then shows "-".
        d.SetDlgItemText(PhotoCountDialog::kOverlapEdit, "100");
        d.SendMessage(WM_COMMAND, MAKEWPARAM(PhotoCountDialog::kComputeButton, BN_CLICKED),
                      reinterpret_cast<LPARAM>(d.GetDlgItem(PhotoCountDialog::kComputeButton)->m_hWnd));
        afterHundred = d.GetDlgItemText(PhotoCountDialog::kResultStatic);
        d.EndDialog(IDOK);
    });
    // DoModal returns the IDOK given to EndDialog inside the handler.
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(shownAtStart, std::to_string(ReferencePhotoCount(38, 40, 0)));
    EXPECT_EQ(labelColour, RGB(200, 60, 5));
    EXPECT_TRUE(colourDrawn) << "no pixel of the result drawn in RGB(200, 60, 5)";
    EXPECT_EQ(selected, 2);
    EXPECT_EQ(comboText, "35");
    // The chosen focal text outlives the window.
    EXPECT_EQ(dialog.GetFocalText(), "35");
    EXPECT_EQ(afterBlank, std::to_string(ReferencePhotoCount(35, 40, 0)));
    EXPECT_EQ(afterLandscape, std::to_string(ReferencePhotoCount(35, 40, 1)));
    EXPECT_EQ(afterCompute, std::to_string(ReferencePhotoCount(35, 80, 1)));
    EXPECT_EQ(afterHundred, "-");
}

TEST_F(SmallPartsTest, PanoramaDocumentHoldsOneReference)
{
    // A new map starts with one reference, which belongs to the test.
    auto* map = new WorldMap(64, 3);
    map->SetName("/panoramas/harbour.jpg");
    EXPECT_EQ(map->GetRefCount(), 1);
    {
        CKestovaDoc doc;
        doc.SetWorldMap(map);
        // Setting the same map a second time must not add a second reference.
        doc.SetWorldMap(map);
        EXPECT_EQ(map->GetRefCount(), 2);
        EXPECT_EQ(doc.GetTitle(), "/panoramas/harbour.jpg");
        // Clearing the map releases the document's reference but leaves the title taken from the
        // map's name.
        doc.SetWorldMap(nullptr);
        EXPECT_EQ(map->GetRefCount(), 1);
        EXPECT_EQ(doc.GetTitle(), "/panoramas/harbour.jpg");
        // The map is set again so that destroying the document at the closing brace must drop the
        // count back to 1.
        doc.SetWorldMap(map);
    }
    EXPECT_EQ(map->GetRefCount(), 1);  // the document's end released it
    map->Release();
}

TEST_F(SmallPartsTest, ChildFrameActivationBringsPanoramaViewsToTheFront)
{
    ASSERT_TRUE(Start());
    // The template ties panorama documents to CChildFrame and CRectMapView, so the frame's
    // activation handling is exercised.
    App().AddDocTemplate(new CMultiDocTemplate(129, win::ClassOf<CKestovaDoc>(), win::ClassOf<CChildFrame>(),
                                               win::ClassOf<CRectMapView>()));
    CDocTemplate* views = App().GetDocTemplates().back();
    // Passing nullptr creates a new, empty document with its own frame and view.
    CDocument* first = views->OpenDocumentFile(nullptr);
    CDocument* second = views->OpenDocumentFile(nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    auto* firstView = dynamic_cast<CRectMapView*>(first->GetViews().front());
    auto* secondView = dynamic_cast<CRectMapView*>(second->GetViews().front());
    ASSERT_NE(firstView, nullptr);
    ASSERT_NE(secondView, nullptr);
    // Clearing the status text first makes the next check prove that activation wrote it.
    Main().SetMessageText("");
    Main().MDIActivate(firstView->GetParentFrame());
    // The view list keeps the most recently activated view at index 0.
    EXPECT_EQ(CRectMapView::Views().GetData(0), static_cast<void*>(firstView));
    EXPECT_EQ(Main().GetStatusBar().GetPaneText(0), "Right-click on the image for more operations");
    Main().MDIActivate(secondView->GetParentFrame());
    EXPECT_EQ(CRectMapView::Views().GetData(0), static_cast<void*>(secondView));
    // Activating the second frame pushes the first one down to index 1.
    EXPECT_EQ(CRectMapView::Views().GetData(1), static_cast<void*>(firstView));
    // Closing clears the text; the frame activated next sets its own.
    Manager().CloseImageTray(false);
    secondView->GetParentFrame()->SendMessage(WM_CLOSE, 0, 0);
    // Closing a frame removes its view from the list, and the remaining view moves to the front.
    EXPECT_EQ(CRectMapView::Views().GetIndex(static_cast<void*>(firstView)), 0);
    EXPECT_EQ(CRectMapView::Views().m_count, 1);
    EXPECT_EQ(Main().GetStatusBar().GetPaneText(0), "Right-click on the image for more operations");
    firstView->GetParentFrame()->SendMessage(WM_CLOSE, 0, 0);
    // With no panorama frame left, the status text stays empty.
    EXPECT_EQ(Main().GetStatusBar().GetPaneText(0), "");
    EXPECT_EQ(CRectMapView::Views().m_count, 0);
}

TEST_F(SmallPartsTest, WebPrintUploadShowsTheTrimmedAddress)
{
    ASSERT_TRUE(Start());
    std::filesystem::create_directories(ProgramDir() + "/WebLinks");
    std::ofstream(ProgramDir() + "/WebLinks/Rowmap.dll") << "# printers\n0A http://print.example/upload \r\n";
    SuperManager::SetWebLinkId(10);
    std::string image, address;
    Prompter().ExpectDialog(CWebPrintUploadDlg::kTemplateId, [&](CDialog& d) {
        image = d.GetDlgItemText(CWebPrintUploadDlg::kImageStatic);
        address = d.GetDlgItemText(CWebPrintUploadDlg::kAddressStatic);
        // Upload issues one shell request for the address with "/index.htm" appended, without
        // closing the dialog.
        d.SendMessage(WM_COMMAND, MAKEWPARAM(CWebPrintUploadDlg::kUploadButton, BN_CLICKED),
                      reinterpret_cast<LPARAM>(d.GetDlgItem(CWebPrintUploadDlg::kUploadButton)->m_hWnd));
        EXPECT_TRUE(::IsWindow(d.m_hWnd));  // the dialog stays open
        d.EndDialog(IDCANCEL);
    });
    CWebPrintUploadDlg::RunFor("/panoramas/harbour.jpg", &Main());
    EXPECT_EQ(image, "/panoramas/harbour.jpg");
    EXPECT_EQ(address, "http://print.example/upload");
    ASSERT_EQ(win::ShellRequests().size(), 1u);
    EXPECT_EQ(win::ShellRequests()[0].file, "http://print.example/upload/index.htm");
    // Without a saved file the user is told; without a link nothing happens.
    Prompter().ExpectMessageBox("Please save panorama to a file first.", IDOK);
    // A null path never reaches the dialog; only the message box appears.
    CWebPrintUploadDlg::RunFor(nullptr, &Main());
    SuperManager::SetWebLinkId(11);
    CWebPrintUploadDlg::RunFor("/panoramas/harbour.jpg", &Main());
    // With no link for id 11, no further shell request is made.
    EXPECT_EQ(win::ShellRequests().size(), 1u);
}

TEST(RaiseZeroPixels, OnlyZeroFirstSamplesAreRaised)
{
    for (int channels : {1, 3}) {
        // Both a single-channel and a three-channel image are covered.
        Image* image = new Image(5, 3, channels);
        unsigned char* data = image->GetData();
        for (int y = 0; y < 3; ++y)
            for (int i = 0; i < 5 * channels; ++i) data[static_cast<size_t>(y) * image->GetRowByte() + i] = static_cast<unsigned char>((i * 7 + y) % 3 == 0 ? 0 : i + y);
        // The copy keeps the original bytes for comparison after the call changes the image in
        // place.
        std::vector<unsigned char> before(data, data + static_cast<size_t>(image->GetRowByte()) * 3);
        Utilities::RaiseZeroPixels(image);
        for (int y = 0; y < 3; ++y)
            for (int i = 0; i < 5 * channels; ++i) {
                const size_t at = static_cast<size_t>(y) * image->GetRowByte() + i;
                // Only the first sample of each pixel may change, from 0 to 1. With one channel
                // every sample is a first sample; with three, zeros in the other two samples stay
                // 0.
                const bool first = i % channels == 0;
                EXPECT_EQ(data[at], first && before[at] == 0 ? 1 : before[at]) << channels << " " << i << "," << y;
            }
        ReleaseImage(image);
    }
    // The test requires a null image to be accepted without effect.
    Utilities::RaiseZeroPixels(nullptr);
}

TEST_F(SmallPartsTest, NewProjectLeavesANamedProjectOfOneImageAndAsksOnlyWithTwo)
{
    ASSERT_TRUE(Start());
    // This path is the untitled project that the program falls back to.
    const std::string untitled = ProgramDir() + "/Project/Untitled.kzp";
    // No image, or one: a project with a name stays as it is.
    Manager().SetProjectName("/photos/trip.kzp");
    // With no images, New Project refuses and keeps the named project.
    EXPECT_FALSE(Manager().NewProject());
    EXPECT_STREQ(Manager().GetProjectName(true), "/photos/trip.kzp");
    Manager().GetImageGroup(true)->AppendImageFrame(new ImageFrame);
    // Clearing kFlagSaved marks the one-image project as changed, yet New Project still asks
    // nothing and keeps it.
    Manager().ModifyFlags(kFlagSaved, 0);
    EXPECT_FALSE(Manager().NewProject());
    EXPECT_EQ(Manager().GetImageGroup(false)->GetNumbOfImages(), 1);
    EXPECT_STREQ(Manager().GetProjectName(true), "/photos/trip.kzp");
    // The title shows only the file name of the project path.
    EXPECT_EQ(Main().GetWindowText(), "Quorvane Fendrake - [trip.kzp]");
    // Nor while a project is loading, with two images.
    Manager().GetImageGroup(false)->AppendImageFrame(new ImageFrame);
    // The loading flag is set only for this check and cleared right after it.
    Manager().ModifyFlags(0, kFlagLoading);
    EXPECT_FALSE(Manager().NewProject());
    EXPECT_EQ(Manager().GetImageGroup(false)->GetNumbOfImages(), 2);
    Manager().ModifyFlags(kFlagLoading, 0);
    // Two images: the save question; Cancel keeps the project, No closes it.
    Manager().SetProjectName(untitled.c_str());
    // The project is untitled, unsaved and in the blend stage, with two images. That is the case
    // in which the save question is asked.
    Manager().ModifyFlags(kFlagSaved | kFlagBlendStage, kFlagBlendStage);
    Prompter().ExpectMessageBox("Do you want to save current project?", IDCANCEL);
    EXPECT_FALSE(Manager().NewProject());
    EXPECT_EQ(Manager().GetImageGroup(false)->GetNumbOfImages(), 2);
    Prompter().ExpectMessageBox("Do you want to save current project?", IDNO);
    Main().SendMessage(WM_COMMAND, 32898, 0);  // Close Project
    // Answering No closes the project: no image group remains, the stage returns to preview, and a
    // tray exists again.
    EXPECT_EQ(Manager().GetImageGroup(false), nullptr);
    EXPECT_TRUE(Manager().IsPreviewStage());
    ASSERT_NE(Manager().GetImageTray(), nullptr);  // the tray comes back for the new project
    // Yes answers with the save: a save that fails keeps the project open.
    Manager().GetImageGroup(true)->AppendImageFrame(new ImageFrame);
    Manager().GetImageGroup(false)->AppendImageFrame(new ImageFrame);
    // The rebuilt two-image project is marked unsaved so that the question is asked again.
    Manager().ModifyFlags(kFlagSaved, 0);
    auto chosen = [](const std::string& path) {
        win::FileDialogAnswer answer;
        answer.ok = true;
        answer.paths = {path};
        return answer;
    };
    // The folder "missing" is never created, so writing the chosen path fails.
    const std::string nowhere = Home().file("missing") + "/trip.kzp";
    Prompter().ExpectMessageBox("Do you want to save current project?", IDYES);
    Prompter().ExpectFileDialog("Save Project", chosen(nowhere));
    // The expected text must match the program's message character for character.
    Prompter().ExpectMessageBox("can't open file  " + nowhere + " for writting:\nNo such file or directory", IDOK);
    EXPECT_FALSE(Manager().NewProject());
    EXPECT_EQ(Manager().GetImageGroup(false)->GetNumbOfImages(), 2);
    // A failed save leaves the project unsaved and open.
    EXPECT_EQ(Manager().GetFlags() & kFlagSaved, 0u);
    // A save that fails changes nothing: the project keeps its name, and the
    // window its title. Under a name that works Yes saves, then the project
    // closes.
    EXPECT_EQ(std::string(Manager().GetProjectName(true)), untitled);
    EXPECT_EQ(Main().GetWindowText(), "Quorvane Fendrake - [Untitled.kzp]");
    const std::string good = Home().file("trip.kzp");
    Manager().SetProjectName(good.c_str());
    EXPECT_EQ(Main().GetWindowText(), "Quorvane Fendrake - [trip.kzp]");
    // A project with its own name gets the question that names its file instead of the generic
    // one.
    Prompter().ExpectMessageBox("Do you want save change to current project file:\n   trip.kzp", IDYES);
    // Yes saves to the named path and then closes the project, which returns true.
    EXPECT_TRUE(Manager().NewProject());
    EXPECT_TRUE(std::filesystem::exists(good));
    EXPECT_EQ(Manager().GetImageGroup(false), nullptr);
    // After closing, the project name falls back to the untitled path.
    EXPECT_EQ(std::string(Manager().GetProjectName(true)), untitled);
}

// A new project closes the windows of the old one's photographs (the
// tray's full-size views, named by the photograph's path); an image window
// of another file stays open.
TEST_F(SmallPartsTest, NewProjectClosesThePhotographWindowsOfTheOldProject)
{
    // The test needs the sample photographs and is skipped without them.
    SKIP_WITHOUT_TESTDATA();
    ASSERT_TRUE(Start());
    std::vector<std::string> photos;
    for (const char* name : {"P1060369.JPG", "P1060370.JPG", "P1060371.JPG"})
        photos.push_back(TestData(std::string("huginsample-durlach/half/") + name));
    for (int i = 0; i < 2; ++i) {
        Image* image = nullptr;
        ASSERT_EQ(LoadImage(photos[i].c_str(), &image), 1);
        // The first two photographs become project frames, shown in the tray as stamp images.
        Manager().AddImageFrame(MakeStampImage(image), photos[i].c_str(), nullptr);
        ReleaseImage(image);
    }
    ImageTray* row = Manager().GetImageTray()->GetHost()->GetFirstRow();
    ASSERT_NE(row, nullptr);
    // Opening photograph 0 at full size creates an image document named by its path.
    row->ShowFullSize(Manager().FindImageFrame(photos[0].c_str()));
    // Photograph 2 is opened as an ordinary image file, outside the project.
    ASSERT_NE(App().OpenDocumentFile(photos[2].c_str()), nullptr);  // not of the project
    ASSERT_NE(FindImageDoc(photos[0].c_str()), nullptr);
    ASSERT_NE(FindImageDoc(photos[2].c_str()), nullptr);

    Prompter().ExpectMessageBox("Do you want to save current project?", IDNO);
    Main().SendMessage(WM_COMMAND, 57600, 0);  // New Project
    // The empty list proves that the save question was the only prompt shown.
    EXPECT_TRUE(Prompter().Unused().empty());
    EXPECT_EQ(Manager().GetImageGroup(false), nullptr);
    EXPECT_EQ(FindImageDoc(photos[0].c_str()), nullptr) << "the old project's photograph is still shown";
    EXPECT_NE(FindImageDoc(photos[2].c_str()), nullptr);
    // Only the window of the file outside the project is left.
    EXPECT_EQ(App().GetImageTemplate()->GetDocuments().size(), 1u);
}

TEST(ProjectNames, NameAndFolderParts)
{
    // Each case pairs a path with the file name and folder expected from it.
    struct Case {
        const char* path;
        const char* name;
        const char* folder;
    };
    // Both separators are accepted, even mixed in one path. A file at the root yields an empty
    // folder, and a trailing separator yields an empty name.
    const Case cases[] = {
        {"C:\\photos\\trip.kzp", "trip.kzp", "C:\\photos"},
        {"/photos/2024\\trip.kzp", "trip.kzp", "/photos/2024"},
        {"trip.kzp", "trip.kzp", ""},
        {"/trip.kzp", "trip.kzp", ""},
        {"/photos/", "", "/photos"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(GetName(c.path), c.name) << c.path;
        // Starting from "old" proves that ExtractFolder overwrites the string, including with an
        // empty folder.
        std::string folder = "old";
        ExtractFolder(c.path, folder);
        EXPECT_EQ(folder, c.folder) << c.path;
    }
    // A null path gives a null name.
    EXPECT_EQ(GetName(nullptr), nullptr);
}

}  // namespace
