// The re-convert dialog on panorama files written by the program's own
// JPEG writer with the descriptor: the decision table (plain file,
// unreadable file, damaged descriptor, mismatching proportions, the
// cropped questions, full circle, small offsets), the state text and OK,
// and the manager's re-conversion running the dialog.
#include "app/panorama/rect_map_view.h"
#include "app/tests/app_test_fixture.h"
#include "app/views/reconvert_dlg.h"
#include "core/file_records.h"
#include "imaging/image.h"
#include "imaging/list.h"
#include "platform/win/frames/user_actions.h"
#include "worldmap/image_file.h"
#include "worldmap/world_map.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// Fixture for the re-convert dialog tests: it starts the application and writes JPEG files, with
// or without the panorama descriptor, into the test's home folder.
class ReconvertDlgTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        // A failed start is fatal in SetUp, so the test body does not run against an application
        // that is not there.
        ASSERT_TRUE(Start());
    }
    // A w x h JPEG at `name`; with equatorWidth > 0 (or `damaged`) it carries
    // the panorama descriptor.
    std::string WriteJpeg(const std::string& name, int w, int h, int equatorWidth, int row, bool descriptor = true)
    {
        const std::string path = Home().file(name);
        Image image(w, h, 3);
        // Each byte of the three-channel rows gets (x + y) & 0xFF, so the picture is not blank.
        // Rows are stepped by GetRowByte, which leaves any padding past w * 3 bytes untouched.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w * 3; ++x)
                image.GetData()[static_cast<size_t>(y) * image.GetRowByte() + x] = static_cast<uint8_t>((x + y) & 0xFF);
        FileExtraData extra;
        // The descriptor is written whenever `descriptor` is set, even with an equator width of 0
        // or below. That is how the decision table builds its damaged-descriptor cases.
        if (descriptor) {
            WMapRecord record;
            record.equatorWidth = equatorWidth;
            record.column = 0;
            record.row = row;
            // The record is written in its long form, and `length` tells the writer how many of
            // `bytes` to store.
            extra.length = WMapRecord::kLongSize;
            record.Write(extra.bytes);
        }
        QUORVANE_FileInfo info;
        info.path = path.c_str();
        // A plain file gets no extra data at all, not a zeroed record.
        info.extra = descriptor ? &extra : nullptr;
        // The rectangle spans the whole picture, with its right and bottom edges at w - 1 and h -
        // 1.
        RECT rect{0, 0, w - 1, h - 1};
        // EXPECT rather than ASSERT, so that the path is still returned and the caller's case
        // reports its own outcome.
        EXPECT_EQ(SaveJpeg(&image, &rect, &info), 0) << path;
        return path;
    }
};

TEST_F(ReconvertDlgTest, DecisionTable)
{
    // One row per outcome. `imageWidth` and `imageHeight` are the current image's size given to
    // the dialog, and `w` and `h` are the size of the panorama file it is checked against.
    struct Case {
        const char* what;
        int imageWidth, imageHeight;
        // The panorama file: size, equator width, row; plain or not a JPEG at all.
        int w, h, equatorWidth, row;
        enum Kind { Panorama, Plain, Junk, Missing } kind;
        const char* message;  // the message shown, or null
        // 0 means the expected box is a plain message that is answered with IDOK.
        int answer;           // to a Yes/No question
        int state;
        float angle, offset;
        bool fullCircle;
    };
    // Worked numbers: 400 of 1600 equator columns is 90 degrees, and one row is 360 / 1600 = 0.225
    // degrees. A 200-row file at row 300 is centred on row 400, the equator of a map 1600 wide, so
    // the offset is 0. At row 200 it sits 100 rows above, giving 22.5 degrees. For "below", 800 x
    // 400 against a 400 x 200 file at row 333 is 33 rows below, giving -7.425. On a 40000 equator,
    // row 9899 is one row of 0.009 degrees off and row 9898 is two rows, giving 0.018.
    const Case cases[] = {
        {"plain JPEG", 400, 200, 400, 200, 0, 0, Case::Plain, "Selected image file does not contain panorama info.",
         0, 0, 0, 0, false},
        {"not an image", 400, 200, 0, 0, 0, 0, Case::Junk, "Unable to open the file.", 0, 0, 0, 0, false},
        {"missing", 400, 200, 0, 0, 0, 0, Case::Missing, "Unable to open the file.", 0, 0, 0, 0, false},
        {"equator width 0", 400, 200, 400, 200, 0, 0, Case::Panorama,
         "Selected image file does not contain panorama info.", 0, 0, 0, 0, false},
        {"equator width -8", 400, 200, 400, 200, -8, 0, Case::Panorama,
         "Selected image file does not contain panorama info.", 0, 0, 0, 0, false},
        {"matching, on the equator", 400, 200, 400, 200, 1600, 300, Case::Panorama, nullptr, 0, 2, 90.0f, 0.0f, false},
        {"matching, above the equator", 400, 200, 400, 200, 1600, 200, Case::Panorama, nullptr, 0, 2, 90.0f, 22.5f,
         false},
        {"matching, below", 800, 400, 400, 200, 1600, 333, Case::Panorama, nullptr, 0, 2, 90.0f, -7.425f, false},
        // One row of 40000 is 0.009 degrees: taken as 0.
        {"offset below 0.01", 400, 200, 400, 200, 40000, 9899, Case::Panorama, nullptr, 0, 2, 3.6f, 0.0f, false},
        {"offset 0.018", 400, 200, 400, 200, 40000, 9898, Case::Panorama, nullptr, 0, 2, 3.6f, 0.018f, false},
        {"over 359 degrees", 400, 200, 400, 200, 401, 0, Case::Panorama, nullptr, 0, 2, 359.102234f, 0.0f, true},
        {"whole equator", 400, 200, 400, 200, 400, 0, Case::Panorama, nullptr, 0, 2, 360.0f, 0.0f, true},
        // Cropped: the proportions differ.
        {"cropped, over 180 degrees high", 100, 300, 400, 200, 1600, 300, Case::Panorama,
         "Cannot import panorama info: it seems that the current image has been cropped!", 0, 1, 0, 0, false},
        {"cropped, No", 400, 100, 400, 200, 1600, 300, Case::Panorama,
         "It seems that the current image has been cropped...\nDo you still want to import panorama info?", IDNO, 1,
         0, 0, false},
        {"cropped, Yes", 400, 100, 400, 200, 1600, 300, Case::Panorama,
         "It seems that the current image has been cropped...\nDo you still want to import panorama info?", IDYES, 2,
         90.0f, 0.0f, false},
        {"cropped, whole equator", 400, 100, 400, 200, 400, 0, Case::Panorama,
         "It seems that the current image has been cropped...\nDo you still want to import panorama info?", IDYES, 2,
         360.0f, 0.0f, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // `n` is incremented here, so the panorama and plain files written below carry the next
        // index. For the missing case nothing is ever written at `path`, so that file does not
        // exist.
        std::string path = Home().file("file" + std::to_string(n++) + ".jpg");
        if (c.kind == Case::Panorama) path = WriteJpeg("pano" + std::to_string(n) + ".jpg", c.w, c.h, c.equatorWidth, c.row);
        else if (c.kind == Case::Plain) path = WriteJpeg("plain" + std::to_string(n) + ".jpg", c.w, c.h, 0, 0, false);
        else if (c.kind == Case::Junk) std::ofstream(path) << "not a picture at all";
        // The expectation is set before the dialog is built, because UsePanoramaFile asks its
        // question synchronously.
        if (c.message) Prompter().ExpectMessageBox(c.message, c.answer ? c.answer : IDOK);
        CReconvertDlg dialog(c.imageWidth, c.imageHeight, &Main());
        dialog.UsePanoramaFile(path.c_str());
        EXPECT_EQ(dialog.GetState(), c.state);
        // Angle, offset and full circle are only checked in the ready cases; in the other cases
        // the getters are not checked.
        if (c.state == CReconvertDlg::kReady) {
            EXPECT_NEAR(dialog.GetAngularWidth(), c.angle, 1e-4);
            EXPECT_NEAR(dialog.GetOffset(), c.offset, 1e-5);
            EXPECT_EQ(dialog.GetFullCircle(), c.fullCircle);
        }
        // Every expected box was shown, so no case passes by skipping its message.
        EXPECT_TRUE(Prompter().Unused().empty());
    }
}

// The dialog as the user sees it: OK is off until a matching panorama is
// chosen, the state text tells why.
TEST_F(ReconvertDlgTest, StateTextAndOkFollowTheChoice)
{
    // This file is 2:1 while the dialog's image is 400 x 100, so the cropped question comes up. It
    // is answered No and the state text reports the mismatch. The second file matches and sits at
    // row 250, which puts its centre 100 rows above the equator and gives an offset of 22.5.
    const std::string mismatch = WriteJpeg("tall.jpg", 400, 200, 1600, 300);
    const std::string good = WriteJpeg("good.jpg", 400, 100, 1600, 250);
    win::FileDialogAnswer first;
    first.ok = true;
    first.paths = {mismatch};
    win::FileDialogAnswer second = first;
    second.paths = {good};
    // The expectations are consumed in order: first file dialog, question, second file dialog, one
    // per click of the select button.
    Prompter().ExpectFileDialog("Select parent panorama file", first);
    Prompter().ExpectMessageBox("It seems that the current image has been cropped...\nDo you still want to import panorama info?", IDNO);
    Prompter().ExpectFileDialog("Select parent panorama file", second);
    Prompter().ExpectDialog(CReconvertDlg::kTemplateId, [](CDialog& d) {
        EXPECT_FALSE(d.GetDlgItem(IDOK)->IsWindowEnabled());
        win::user::ClickControl(d.GetDlgItem(CReconvertDlg::kSelectButton));
        EXPECT_EQ(d.GetDlgItemText(CReconvertDlg::kStateText), "This image do not match with selected panorama image.");
        EXPECT_FALSE(d.GetDlgItem(IDOK)->IsWindowEnabled());
        win::user::ClickControl(d.GetDlgItem(CReconvertDlg::kSelectButton));
        EXPECT_EQ(d.GetDlgItemText(CReconvertDlg::kStateText), "You can click OK to start reconvert now.");
        EXPECT_TRUE(d.GetDlgItem(IDOK)->IsWindowEnabled());
        win::user::ClickControl(d.GetDlgItem(IDOK));
    });
    // The starting values differ from the expected results, so each output is shown to be written.
    float angle = 0, offset = 0;
    bool fullCircle = true;
    EXPECT_TRUE(RunReconvertDialog(400, 100, &angle, &offset, &fullCircle));
    EXPECT_EQ(angle, 90.0f);
    EXPECT_EQ(offset, 22.5f);
    EXPECT_FALSE(fullCircle);
    // The dialog asked for exactly two files, one per click of the select button.
    const std::vector<win::FileDialogRequest> asked = Prompter().FileDialogs();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].defaultExt, "jpg");
    EXPECT_NE(asked[0].filter.find("Panorama files (*.tif,*.jpg)"), std::string::npos);
}

TEST_F(ReconvertDlgTest, CancelGivesNothing)
{
    Prompter().ExpectDialog(CReconvertDlg::kTemplateId,
                            [](CDialog& d) { win::user::ClickControl(d.GetDlgItem(IDCANCEL)); });
    // With Cancel the result is false and the angle keeps its -1. The offset and full-circle
    // outputs are passed as null in this case.
    float angle = -1;
    EXPECT_FALSE(RunReconvertDialog(400, 200, &angle, nullptr, nullptr));
    EXPECT_EQ(angle, -1.0f);
}

// The manager's re-conversion runs this dialog: a 400 x 200 image of a
// quarter of the circle becomes a panorama window on a map 1600 wide.
TEST_F(ReconvertDlgTest, ManagerReconvertsThroughTheDialog)
{
    const std::string pano = WriteJpeg("quarter.jpg", 400, 200, 1600, 300);
    win::FileDialogAnswer answer;
    answer.ok = true;
    answer.paths = {pano};
    Prompter().ExpectFileDialog("Select parent panorama file", answer);
    Prompter().ExpectDialog(CReconvertDlg::kTemplateId, [](CDialog& d) {
        win::user::ClickControl(d.GetDlgItem(CReconvertDlg::kSelectButton));
        win::user::ClickControl(d.GetDlgItem(IDOK));
    });
    // The map keeps a reference to the image: it lives on the heap.
    auto* image = new Image(400, 200, 3);
    const int before = CRectMapView::Views().m_count;
    const bool converted = Manager().ReconvertToPanorama(image);
    // Released right after the call: the test relies on the map having taken its own reference to
    // the image.
    ReleaseImage(image);
    ASSERT_TRUE(converted);
    ASSERT_EQ(CRectMapView::Views().m_count, before + 1);
    auto* view = static_cast<CRectMapView*>(CRectMapView::Views().GetData(0));
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->GetWorldMap(), nullptr);
    EXPECT_EQ(view->GetWorldMap()->GetWidth(), 1600);
    // 801 rows for a map 1600 wide, which is half the width plus one.
    EXPECT_EQ(view->GetWorldMap()->GetHeight(), 801);
}

}  // namespace
