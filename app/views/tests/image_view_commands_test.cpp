// The image view's commands on real windows: rotations and mirrors checked
// pixel by pixel against ImageMagick with the selection kept on its pixels,
// the crop toggle, saving (sizes read back by identify, write failures
// reported), the camera check, the legacy camera file name, distortion
// preview and correction, the size dialog, and the text overlay drawn.
#include "app/manager/super_manager.h"
#include "app/camera/cam_info.h"
#include "app/camera/distortion_record.h"
#include "app/camera/share_library.h"
#include "app/tests/app_test_fixture.h"
#include "app/views/exif_info_dlg.h"
#include "app/views/image_doc.h"
#include "app/manager/image_loaders.h"
#include "app/views/image_windows.h"
#include "app/views/image_quality_dlg.h"
#include "app/views/image_size_dlg.h"
#include "app/views/reconvert_dlg.h"
#include "core/file_records.h"
#include "core/regular_file.h"
#include "worldmap/image_file.h"
#include "app/views/image_view.h"
#include "viewkit/printing.h"
#include "imaging/image.h"
#include "platform/imgcore/exif_info.h"
#include "platform/utilkit/log_base.h"
#include "platform/win/window/system.h"
#include "platform/win/frames/user_actions.h"
#include "platform/win/gdi/window_dc.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A 3-channel image with a pattern that differs at every pixel. The first
// sample is never 0: the cell layer draws such pixels as empty.
Image* MakePattern(int w, int h)
{
    // The 3 makes three bytes per pixel, the layout Pixels and WritePpm assume.
    auto* image = new Image(w, h, 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = image->GetData() + static_cast<size_t>(y) * image->GetRowByte() + static_cast<size_t>(x) * 3;
            // The modulus keeps (x * 7 + y) at 0..254, so this sample lies in 1..255; x = 36, y =
            // 0 gives 1 + 252 = 253.
            p[0] = static_cast<uint8_t>(1 + (x * 7 + y) % 255);
            p[1] = static_cast<uint8_t>(y * 5 + x / 3);
            p[2] = static_cast<uint8_t>((x * y) & 0xFF);
        }
    return image;
}

// The rectangle's pixels, rows top-down, three bytes each.
std::vector<uint8_t> Pixels(const Image& image, const RECT& r)
{
    std::vector<uint8_t> out;
    // Both edges are inclusive: RECT{1, 2, 3, 4} yields 3 columns by 3 rows, 27 bytes.
    for (int y = r.top; y <= r.bottom; ++y)
        for (int x = r.left; x <= r.right; ++x) {
            const uint8_t* p = image.GetData() + static_cast<size_t>(y) * image.GetRowByte() + static_cast<size_t>(x) * 3;
            out.insert(out.end(), p, p + 3);
        }
    return out;
}

void WritePpm(const std::string& path, const Image& image, const RECT& r)
{
    std::ofstream out(path, std::ios::binary);
    // Binary PPM header with inclusive sizes, so RECT{0, 0, 36, 22} writes a 37 x 23 picture with
    // a maximum value of 255.
    out << "P6\n" << (r.right - r.left + 1) << " " << (r.bottom - r.top + 1) << "\n255\n";
    const std::vector<uint8_t> bytes = Pixels(image, r);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Width, height and the pixels of a binary PPM.
std::vector<uint8_t> ReadPpm(const std::string& path, int& w, int& h)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int max = 0;
    in >> magic >> w >> h >> max;
    // Skips the single whitespace byte that follows the maximum value, so the read begins at the
    // first pixel.
    in.get();
    // Three bytes per pixel is assumed, which holds for the maximum of 255 that WritePpm and
    // convert write here.
    std::vector<uint8_t> bytes(static_cast<size_t>(w) * h * 3);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

std::string Identify(const std::string& path)
{
    // The format prints only width x height, as in "500x400", which Save tests compare verbatim.
    const testkit::CommandResult r = testkit::Run("identify -format '%wx%h' '" + path + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
}

class ImageViewCommandsTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        ASSERT_TRUE(Start());
    }
    void TearDown() override
    {
        for (Image* image : m_images) ReleaseImage(image);
        AppTest::TearDown();
    }
    CImageView* Open(Image* image, const std::string& name)
    {
        // The image is recorded before the window is opened, so TearDown releases it even if
        // opening fails.
        m_images.push_back(image);
        if (!OpenImageWindow(image, name.c_str())) return nullptr;
        CImageDoc* doc = FindImageDoc(name.c_str());
        // A document can have several views; the first CImageView among them is returned.
        for (CView* view : doc->GetViews())
            if (auto* imageView = dynamic_cast<CImageView*>(view)) return imageView;
        return nullptr;
    }
    // Sends the command as a menu would, with notify code 0 and no control window.
    void Command(CImageView* view, UINT id) { view->SendMessage(WM_COMMAND, MAKEWPARAM(id, 0), 0); }
    void AnswerSave(const std::string& path)
    {
        win::FileDialogAnswer answer;
        // An empty path means the file dialog is cancelled; otherwise it answers OK with that
        // path.
        answer.ok = !path.empty();
        if (answer.ok) answer.paths = {path};
        // Queues the answer for the next file dialog with this title; the command under test opens
        // it.
        Prompter().ExpectFileDialog("Save Image", answer);
    }
    std::vector<Image*> m_images;
};

TEST(ImageViewRotation, RectangleTable)
{
    // A 10 x 6 image, selection columns 1..3, rows 2..4.
    const RECT r{1, 2, 3, 4};
    struct Case {
        int code;
        RECT expected;
    };
    const Case cases[] = {
        {-90, RECT{2, 6, 4, 8}},   // left: 6 wide, 10 high
        {90, RECT{1, 1, 3, 3}},    // right
        {180, RECT{6, 1, 8, 3}},
        {270, RECT{6, 2, 8, 4}},   // mirror left-right
        {-180, RECT{1, 1, 3, 3}},  // mirror up-down
    };
    for (const Case& c : cases) {
        // 10 x 6 image: a quarter turn to the left maps (x, y) to (y, 9 - x), so columns 1..3 and
        // rows 2..4 become columns 2..4 and rows 6..8; to the right maps (x, y) to (5 - y, x),
        // giving columns 1..3 and rows 1..3.
        const RECT got = MapRectThroughRotation(c.code, r, 10, 6);
        EXPECT_EQ(got.left, c.expected.left) << c.code;
        EXPECT_EQ(got.top, c.expected.top) << c.code;
        EXPECT_EQ(got.right, c.expected.right) << c.code;
        EXPECT_EQ(got.bottom, c.expected.bottom) << c.code;
    }
}

// Every command sequence against ImageMagick on the whole image and on the
// selection cut out before turning.
TEST_F(ImageViewCommandsTest, RotationsAndMirrorsMatchImageMagickAndKeepTheSelection)
{
    ASSERT_TRUE(testkit::HasTool("convert")) << "ImageMagick's convert is the oracle";
    struct Case {
        const char* what;
        std::vector<UINT> commands;
        const char* magick;
    };
    // -flop mirrors left-right and -flip up-down in ImageMagick, so each case's commands and
    // convert options describe the same transform.
    const Case cases[] = {
        {"left twice, then mirror", {CImageView::kRotateLeft, CImageView::kRotateLeft, CImageView::kMirrorLeftRight},
         "-rotate -90 -rotate -90 -flop"},
        {"left", {CImageView::kRotateLeft}, "-rotate -90"},
        {"right", {CImageView::kRotateRight}, "-rotate 90"},
        {"half", {CImageView::kRotateHalf}, "-rotate 180"},
        {"mirror left-right", {CImageView::kMirrorLeftRight}, "-flop"},
        {"mirror up-down", {CImageView::kMirrorUpDown}, "-flip"},
        {"right, then up-down", {CImageView::kRotateRight, CImageView::kMirrorUpDown}, "-rotate 90 -flip"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image* source = MakePattern(37, 23);
        // A fresh image and a unique document name per case, so no case turns a picture an earlier
        // case left behind.
        CImageView* view = Open(source, "turn" + std::to_string(n++));
        ASSERT_NE(view, nullptr);
        const RECT sel{5, 3, 20, 17};
        view->SetSelection(&sel);
        const std::string src = Home().file("src.ppm"), srcSel = Home().file("sel.ppm");
        // The whole source and the selection cut from it are written before any command, so
        // convert starts from the unturned pixels.
        WritePpm(src, *source, RECT{0, 0, 36, 22});
        WritePpm(srcSel, *source, sel);
        for (UINT id : c.commands) Command(view, id);
        const std::string out = Home().file("out.ppm"), outSel = Home().file("outsel.ppm");
        ASSERT_EQ(testkit::Run("convert '" + src + "' " + c.magick + " '" + out + "'").status, 0);
        ASSERT_EQ(testkit::Run("convert '" + srcSel + "' " + c.magick + " '" + outSel + "'").status, 0);
        int w = 0, h = 0, sw = 0, sh = 0;
        const std::vector<uint8_t> whole = ReadPpm(out, w, h);
        const std::vector<uint8_t> part = ReadPpm(outSel, sw, sh);
        Image* screen = view->GetScreen();
        ASSERT_EQ(screen->GetWidth(), w);
        // A quarter turn swaps the sides, so the screen's size is checked against convert's output
        // and not against 37 x 23.
        ASSERT_EQ(screen->GetHeight(), h);
        const std::vector<uint8_t> shown = Pixels(*screen, RECT{0, 0, w - 1, h - 1});
        ASSERT_EQ(shown.size(), whole.size());
        // Finds the first differing byte so the failure message can name the pixel, byte index /
        // 3.
        size_t firstDiff = 0;
        while (firstDiff < shown.size() && shown[firstDiff] == whole[firstDiff]) ++firstDiff;
        EXPECT_EQ(firstDiff, shown.size()) << "first difference at pixel " << firstDiff / 3 << " of " << w << " x " << h << ": " << int(shown[firstDiff]) << " vs " << int(whole[firstDiff]);
        // The document image turned with the screen.
        EXPECT_TRUE(Pixels(*FindImageDoc(("turn" + std::to_string(n - 1)).c_str())->GetImage(),
                           RECT{0, 0, w - 1, h - 1}) == whole);
        const RECT now = *view->GetSelectionRect();
        // The turned selection must have the size of the turned cut-out: 16 x 15 becomes 15 x 16
        // after a quarter turn.
        ASSERT_EQ(now.right - now.left + 1, sw);
        ASSERT_EQ(now.bottom - now.top + 1, sh);
        // The pixels under the selection after turning must equal the cut-out turned by convert,
        // so the selection moved with its pixels.
        EXPECT_TRUE(Pixels(*screen, now) == part) << "selection (" << now.left << "," << now.top << ")";
    }
}

TEST_F(ImageViewCommandsTest, CropBlanksOutsideTheSelectionAndUndoes)
{
    Image* source = MakePattern(40, 30);
    CImageView* view = Open(source, "crop");
    ASSERT_NE(view, nullptr);
    const RECT sel{10, 5, 19, 14};
    view->SetSelection(&sel);
    // Captured before cropping to show cropping leaves the selected pixels unchanged.
    const std::vector<uint8_t> inside = Pixels(*view->GetScreen(), sel);
    Command(view, CImageView::kCrop);
    ASSERT_TRUE(view->IsCropped());
    EXPECT_TRUE(Pixels(*view->GetScreen(), sel) == inside);
    const std::vector<uint8_t> corner = Pixels(*view->GetScreen(), RECT{0, 0, 9, 4});
    // The corner lies wholly outside the 10 x 10 selection, so every byte of it must be blanked to
    // 0.
    EXPECT_TRUE(std::all_of(corner.begin(), corner.end(), [](uint8_t v) { return v == 0; }));
    // A quarter turn keeps the crop on the same pixels.
    Command(view, CImageView::kRotateRight);
    EXPECT_TRUE(view->IsCropped());
    const RECT turned = *view->GetSelectionRect();
    // The selection is square, so a quarter turn keeps its width at 10 pixels (right - left = 9).
    EXPECT_EQ(turned.right - turned.left, 9);
    EXPECT_EQ(Pixels(*view->GetScreen(), RECT{0, 0, 0, 0}), (std::vector<uint8_t>{0, 0, 0}));
    Command(view, CImageView::kCrop);
    EXPECT_FALSE(view->IsCropped());
    // MakePattern's first sample is at least 1, so once uncropped no pattern pixel can read 0, 0,
    // 0.
    EXPECT_NE(Pixels(*view->GetScreen(), RECT{0, 0, 0, 0}), (std::vector<uint8_t>{0, 0, 0}));
}

TEST_F(ImageViewCommandsTest, SaveWritesTheSelectionAtFullOrScreenResolution)
{
    ASSERT_TRUE(testkit::HasTool("identify")) << "ImageMagick's identify reads the sizes back";
    CImageView* view = Open(MakePattern(1000, 800), "big");
    ASSERT_NE(view, nullptr);
    // At zoom 0.5 the 1000 x 800 image shows as 999 * 0.5 + 1 = 500 by 799 * 0.5 + 1 = 400, the
    // screen sizes in the table.
    ASSERT_TRUE(view->ZoomTo(0.5f));
    const std::string folder = Home().file("saved");
    std::filesystem::create_directories(folder);
    struct Case {
        const char* name;
        UINT command;
        RECT selection;  // right < 0: the whole image
        const char* size;
    };
    const Case cases[] = {
        {"screen.tif", CImageView::kSaveScreen, RECT{0, 0, -1, -1}, "500x400"},
        {"screen.gif", CImageView::kSaveScreen2, RECT{0, 0, -1, -1}, "500x400"},
        {"full.tif", CImageView::kSaveFull, RECT{100, 50, 399, 249}, "300x200"},
        {"screen-part.jpg", CImageView::kSaveScreen, RECT{100, 50, 399, 249}, "150x100"},
        {"full-as.jpg", CImageView::kSaveAs, RECT{0, 0, -1, -1}, "1000x800"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null selection makes the save take the whole image.
        if (c.selection.right < 0) view->SetSelection(nullptr);
        else view->SetSelection(&c.selection);
        const std::string path = folder + "/" + c.name;
        AnswerSave(path);
        // JPEG saves also open the quality dialog, which is answered with OK.
        if (std::string(c.name).ends_with(".jpg"))
            Prompter().ExpectDialog(CImageQualityDlg::kTemplateId,
                                    [](CDialog& d) { win::user::ClickControl(d.GetDlgItem(IDOK)); });
        Command(view, c.command);
        ASSERT_TRUE(std::filesystem::exists(path));
        EXPECT_EQ(Identify(path), c.size);
    }
    // Every save above went through one file dialog; the first request shows what a save offers.
    const std::vector<win::FileDialogRequest> asked = Prompter().FileDialogs();
    ASSERT_FALSE(asked.empty());
    EXPECT_FALSE(asked[0].open);
    EXPECT_EQ(asked[0].defaultExt, "jpg");
    // JPEG is listed first and is the default extension.
    EXPECT_EQ(asked[0].filter, "JPEG File (*.jpg)|*.jpg|TIFF File (*.tif)|*.tif|GIF File (*.gif)|*.gif||");
}

TEST_F(ImageViewCommandsTest, SaveFailuresAreReportedAndCancelsWriteNothing)
{
    CImageView* view = Open(MakePattern(64, 48), "fails");
    ASSERT_NE(view, nullptr);
    const std::string folder = Home().file("out");
    std::filesystem::create_directories(folder);
    // Cancel in the file dialog, Cancel in the quality dialog, an unknown extension.
    AnswerSave("");
    // Cancelled in the file dialog: nothing written.
    Command(view, CImageView::kSaveFull);
    AnswerSave(folder + "/q.jpg");
    Prompter().ExpectDialog(CImageQualityDlg::kTemplateId,
                            [](CDialog& d) { win::user::ClickControl(d.GetDlgItem(IDCANCEL)); });
    Command(view, CImageView::kSaveFull);
    // An unknown extension is refused before anything is written, which the empty folder check
    // confirms.
    AnswerSave(folder + "/x.xyz");
    Command(view, CImageView::kSaveFull);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    // A folder that does not exist: every writer's failure is shown, with
    // the file and the cause as the system gives it, never a status number.
    for (const char* name : {"a.tif", "b.gif", "c.jpg"}) {
        SCOPED_TRACE(name);
        const std::string path = Home().file("missing") + "/" + name;
        AnswerSave(path);
        if (std::string(name).ends_with(".jpg"))
            Prompter().ExpectDialog(CImageQualityDlg::kTemplateId,
                                    [](CDialog& d) { win::user::ClickControl(d.GetDlgItem(IDOK)); });
        // The message carries the full path and the system's words for the missing folder.
        Prompter().ExpectMessageBox("Can't save image " + path + ":\nNo such file or directory", IDOK);
        Command(view, CImageView::kSaveFull);
        // Every queued prompt was used, so each failure showed exactly the expected message box.
        EXPECT_TRUE(Prompter().Unused().empty());
    }
    // No writer created the missing folder on its way to failing.
    EXPECT_FALSE(std::filesystem::exists(Home().file("missing")));

    // A full disk: the old file stays, and the message says why.
    const std::string kept = folder + "/kept.tif";
    // Writes the old content first, so the check after the failed save can show it survived.
    std::ofstream(kept) << "the old picture";
    {
        AnswerSave(kept);
        Prompter().ExpectMessageBox("Can't save image " + kept + ":\nNo space left on device", IDOK);
        // The FailingWrite lives only inside this block, so only this save meets the injected
        // failure.
        testkit::FailingWrite failing(1);
        Command(view, CImageView::kSaveFull);
    }
    EXPECT_TRUE(Prompter().Unused().empty());
    EXPECT_EQ(testkit::ReadText(kept), "the old picture");
}

// A failed image save names the file and the cause: the system's words
// when it gave some, else what the writer's status means; never the
// status number.
TEST(SaveErrorText, TheFileAndTheCauseNeverAStatusNumber)
{
    struct Case {
        int state, error;
        const char* cause;
    } cases[] = {
        {2, ENOSPC, "No space left on device"},
        {103, EACCES, "Permission denied"},
        {1, EROFS, "Read-only file system"},
        {1, kNotRegularFile, "not a regular file"},
        {1, kForeignLink, "a link of another user in a folder others can write to"},
        {1, 0, "the file could not be created"},
        {2, 0, "the file could not be written"},
        {103, 0, "the file could not be written"},
        {3, 0, "there is no picture in the selection"},
        {101, 0, "there is no picture in the selection"},
        {102, 0, "there is not enough memory for the picture to save"},
        {-2, 0, "there is not enough memory for the picture to save"},
        {104, 0, "the picture is too large for the file type, or of a kind it cannot hold"},
        {-1, 0, "the picture to save could not be made from the selection"},
    };
    // Where error is nonzero the system's text wins whatever the state; with error 0 the state
    // alone decides, so {1, 0} and {2, 0} give different causes.
    for (const Case& c : cases)
        EXPECT_EQ(SaveErrorText(c.state, "/p/a.jpg", c.error), std::string("Can't save image /p/a.jpg:\n") + c.cause)
            << c.state << " " << c.error;
}

TEST(ImageViewCameraCheck, DecisionTable)
{
    const std::string first =
        "Camera Info has no Exif info while image does:\nPlease confirm their camera model and focal length are the same!";
    const std::string second =
        "Image has no Exif info while Camera Info does:\nPlease confirm their camera model and focal length are the same!";
    struct Case {
        const char *imageMake, *imageModel, *recordMake, *recordModel;
        int decision;
        std::string text;
    };
    // Null and empty strings both count as no Exif; make and model are compared case-sensitively,
    // so "canon" against "Canon" is a mismatch.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, nullptr, 0, ""},
        {"", "", "", "", 0, ""},
        {"Canon", "G5", nullptr, nullptr, 1, first},
        {nullptr, nullptr, "Canon", "G5", 2, second},
        {"Canon", "G5", "Canon", "G5", 0, ""},
        {"Canon", "G5", "Canon", "G6", 3,
         "Image camera model (Canon:G5) does not match\nCamera Info (Canon:G6): cannot correct!"},
        {"Canon", "G5", "canon", "G5", 3,
         "Image camera model (Canon:G5) does not match\nCamera Info (canon:G5): cannot correct!"},
    };
    for (const Case& c : cases) {
        // Starting from "stale" shows the function also overwrites the text when it returns 0 and
        // no message is needed, leaving "".
        std::string text = "stale";
        EXPECT_EQ(CameraCheckCase(c.imageMake, c.imageModel, c.recordMake, c.recordModel, text), c.decision);
        EXPECT_EQ(text, c.text);
    }
}

TEST(ImageViewLegacyCamInfo, NameStaysInsideTheLibraryFolder)
{
    struct Case {
        const char *make, *model, *name;
    };
    // Each '/', '\\' and control character becomes '_', and each ".." pair becomes "__"; "..."
    // gives "__." because only its first two dots form a pair.
    const Case cases[] = {
        {"Canon", "PowerShot G5", "Canon-PowerShot G5.camInfo_"},
        {"../x", "a/b", "___x-a_b.camInfo_"},
        {"..\\..\\evil", "m", "______evil-m.camInfo_"},
        {"A\nB", "C\x01", "A_B-C_.camInfo_"},
        {"/etc", "passwd", "_etc-passwd.camInfo_"},
        {"...", "..", "__.-__.camInfo_"},
    };
    for (const Case& c : cases) {
        const std::string name = LegacyCamInfoFileName(c.make, c.model);
        EXPECT_EQ(name, c.name);
        // Whatever the input, the name holds no separator and no "..", so it cannot leave the
        // folder it is joined to.
        EXPECT_EQ(name.find('/'), std::string::npos);
        EXPECT_EQ(name.find('\\'), std::string::npos);
        EXPECT_EQ(name.find(".."), std::string::npos);
    }
}

class ImageViewPhotoTest : public ImageViewCommandsTest {
protected:
    // A copy of a Durlach photo retagged by exiftool (no arguments: as it is).
    std::string Photo(const std::string& name, const std::string& tags)
    {
        const std::string path = Home().file(name);
        // Always starts from the unmodified fixture, overwriting what an earlier call left at the
        // same path.
        std::filesystem::copy_file(TestData("daeyun-image-stitching/ledge_1.JPG"), path,
                                   std::filesystem::copy_options::overwrite_existing);
        if (!tags.empty()) {
            // -overwrite_original keeps exiftool from leaving a backup copy beside the photo.
            const testkit::CommandResult r = testkit::Run("exiftool -q -overwrite_original " + tags + " '" + path + "'");
            EXPECT_EQ(r.status, 0) << r.output;
        }
        return path;
    }
    CImageView* OpenFile(const std::string& path)
    {
        Image* image = nullptr;
        // Only a return of 1 counts as a loaded image.
        if (LoadImage(path.c_str(), &image) != 1) return nullptr;
        return Open(image, path);
    }
    static std::unique_ptr<CamInfo> Record(const char* make, const char* model, bool distortion)
    {
        auto info = std::make_unique<CamInfo>();
        info->SetExifMake(make);
        info->SetExifModel(model);
        // Every record gets the same focal length and coefficients, so records differ only in
        // make, model and the distortion flag.
        info->SetFocalLength(5.4f);
        DistortionRecord d;
        d.b = 0.02f;
        d.c = -0.05f;
        d.d = 1.03f;
        // The distortion flag set here is what the conversion checks; false makes it refuse with
        // the m_hasDistortionInfo message.
        info->SetCorrection(&d, distortion, false);
        return info;
    }
};

TEST_F(ImageViewPhotoTest, LegacyCameraFileIsWrittenInsideTheLibrary)
{
    SKIP_WITHOUT_TESTDATA();
    ASSERT_TRUE(testkit::HasTool("exiftool")) << "exiftool makes the fixtures";
    const std::string path = Photo("hostile.jpg", "-Make=../x -Model=a/b");
    CImageView* view = OpenFile(path);
    ASSERT_NE(view, nullptr);
    const std::string folder = LogBase::ToNativePath(CamInfoLib::GetAppLibFolder().c_str());
    std::filesystem::create_directories(folder);
    // Refusals first: no record, then a record without distortion.
    Prompter().ExpectMessageBox("no camInfo: cannot convert!", IDOK);
    Command(view, CImageView::kConvertLegacyCamInfo);
    Manager().SetCamInfo(Record("x", "y", false));
    Prompter().ExpectMessageBox("camInfo->m_hasDistortionInfo==false: cannot convert!", IDOK);
    Command(view, CImageView::kConvertLegacyCamInfo);
    Manager().SetCamInfo(Record("x", "y", true));
    Prompter().ExpectMessageBox("Save camera info file: OK!", IDOK);
    Command(view, CImageView::kConvertLegacyCamInfo);
    // The hostile Make and Model are turned into the name the LegacyCamInfoFileName table gives
    // for the same strings.
    const std::string written = folder + "/___x-a_b.camInfo_";
    ASSERT_TRUE(std::filesystem::exists(written));
    std::ifstream in(written);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Converted from legacy file: "), std::string::npos) << text;
    // Nothing landed above the library folder.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder).parent_path() / "x-a"));
    // A photo without Exif cannot be converted.
    CImageView* plain = OpenFile(Photo("plain.jpg", "-all="));
    ASSERT_NE(plain, nullptr);
    Prompter().ExpectMessageBox("image has no exif info: cannot convert!", IDOK);
    Command(plain, CImageView::kConvertLegacyCamInfo);
}

TEST_F(ImageViewPhotoTest, CameraCheckGuardsTheCorrectedCopy)
{
    SKIP_WITHOUT_TESTDATA();
    ASSERT_TRUE(testkit::HasTool("exiftool")) << "exiftool makes the fixtures";
    const std::string path = Photo("canon.jpg", "-Make=Canon -Model=G5");
    CImageView* view = OpenFile(path);
    ASSERT_NE(view, nullptr);
    // The manager's record is given nonzero coefficients so the corrected copy's pixels can differ
    // from the original.
    DistortionRecord* record = Manager().GetDistortionRecord(true);
    record->b = 0.02f;
    record->c = -0.05f;
    record->d = 1.03f;
    // A record of another camera refuses; nothing opens.
    Manager().SetCamInfo(Record("Canon", "G6", true));
    Prompter().ExpectMessageBox("Image camera model (Canon:G5) does not match\nCamera Info (Canon:G6): cannot correct!",
                                IDOK);
    Command(view, CImageView::kDistortionCopy);
    // The refused copy would be a document named after the path with "--distortion corrected"
    // appended.
    EXPECT_EQ(FindImageDoc((path + "--distortion corrected").c_str()), nullptr);
    // A record without Exif: the user is asked; No stops, Yes makes the copy.
    Manager().SetCamInfo(Record(nullptr, nullptr, true));
    // Answering No to the prompt stops the copy; the identical prompt answered Yes below lets it
    // through.
    Prompter().ExpectMessageBoxPrefix("Camera Info has no Exif info while image does:", IDNO);
    Command(view, CImageView::kDistortionCopy);
    EXPECT_EQ(FindImageDoc((path + "--distortion corrected").c_str()), nullptr);
    Prompter().ExpectMessageBoxPrefix("Camera Info has no Exif info while image does:", IDYES);
    Command(view, CImageView::kDistortionCopy);
    CImageDoc* copy = FindImageDoc((path + "--distortion corrected").c_str());
    ASSERT_NE(copy, nullptr);
    // The copy is corrected (its pixels differ) and the original is not.
    Image* original = view->GetScreen();
    ASSERT_NE(copy->GetImage(), nullptr);
    // The copy may differ in size from the original, so only the area both share is compared.
    const RECT all{0, 0, std::min(original->GetWidth(), copy->GetImage()->GetWidth()) - 1,
                   std::min(original->GetHeight(), copy->GetImage()->GetHeight()) - 1};
    EXPECT_FALSE(Pixels(*original, all) == Pixels(*copy->GetImage(), all));
    // The same camera passes silently.
    Manager().SetCamInfo(Record("Canon", "G5", true));
    // Same make and model: CheckCamera returns true and no prompt is queued.
    EXPECT_TRUE(view->CheckCamera());
}

TEST_F(ImageViewPhotoTest, ImageInfoShowsTheExifReport)
{
    SKIP_WITHOUT_TESTDATA();
    ASSERT_TRUE(testkit::HasTool("exiftool")) << "exiftool makes the fixtures";
    CImageView* view = OpenFile(Photo("info.jpg", "-Make=Durlach -Model=Ledge"));
    ASSERT_NE(view, nullptr);
    Command(view, CImageView::kShowExif);
    CExifInfoDlg* dialog = GetExifInfoDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(view->GetExifRecord(false), nullptr);
    // The make read back is the one exiftool wrote into the fixture.
    EXPECT_STREQ(view->GetExifRecord(false)->GetMake(), "Durlach");
}

TEST_F(ImageViewCommandsTest, DistortionPreviewApplyAndTheDialog)
{
    CImageView* view = Open(MakePattern(120, 80), "lens");
    ASSERT_NE(view, nullptr);
    // 120 / 80 = 1.5.
    EXPECT_FLOAT_EQ(view->GetAspectRatio(), 1.5f);
    const std::vector<uint8_t> plain = Pixels(*view->GetScreen(), RECT{0, 0, 119, 79});
    view->PreviewDistortion(0.1f, 0.05f);
    EXPECT_FALSE(Pixels(*view->GetScreen(), RECT{0, 0, 119, 79}) == plain);
    // Zero coefficients restore the original pixels exactly.
    view->PreviewDistortion(0.0f, 0.0f);
    EXPECT_TRUE(Pixels(*view->GetScreen(), RECT{0, 0, 119, 79}) == plain);

    view->ApplyDistortionToStitching(0.1f, 0.05f);
    const DistortionRecord* record = Manager().GetDistortionRecord(false);
    ASSERT_NE(record, nullptr);
    EXPECT_FLOAT_EQ(record->a, 0.0f);
    // The coefficients are normalised to sum to 1: with c = 0.1 and b = 0.05 the divisor is 1 +
    // 0.1 + 0.05 = 1.15, giving c about 0.0870, b about 0.0435 and d about 0.8696.
    EXPECT_NEAR(record->a + record->b + record->c + record->d, 1.0f, 1e-6);
    EXPECT_NEAR(record->c, 0.1f / 1.15f, 1e-6);
    EXPECT_NEAR(record->b, 0.05f / 1.15f, 1e-6);
    EXPECT_TRUE(Manager().GetCameraInfoFlag());
    view->ApplyDistortionToStitching(0.0f, 0.0f);
    // Applying zero coefficients clears the camera-info flag the first apply set.
    EXPECT_FALSE(Manager().GetCameraInfoFlag());

    // The dialog opens on this view, closes itself by OK, and opens again.
    Command(view, CImageView::kDistortionDialog);
    CDistortionAdjustDlg* dialog = GetDistortionAdjustDlg();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->IsOwner(view));
    win::user::ClickControl(dialog->GetDlgItem(IDOK));
    EXPECT_FALSE(::IsWindow(dialog->GetSafeHwnd()));
    Command(view, CImageView::kDistortionDialog);
    // Reopening returns the same dialog object, so OK destroyed its window but not the object.
    EXPECT_EQ(GetDistortionAdjustDlg(), dialog);
    EXPECT_TRUE(::IsWindow(dialog->GetSafeHwnd()));
    // The view going away takes its dialog along.
    FindImageDoc("lens")->OnCloseDocument();
    // Closing the document removes the dialog along with the view.
    EXPECT_EQ(GetDistortionAdjustDlg(), nullptr);
}

TEST_F(ImageViewCommandsTest, SizeDialogZoomsTheViewAndCloses)
{
    CImageView* view = Open(MakePattern(200, 100), "sized");
    ASSERT_NE(view, nullptr);
    Command(view, CImageView::kZoomDialog);
    CImageSizeDlg* dialog = view->GetSizeDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->GetOwnerKind(), CImageSizeDlg::kImageView);
    EXPECT_EQ(dialog->GetShownWidth(), 200);
    dialog->SetDlgItemText(CImageSizeDlg::kWidthEdit, "100");
    // lParam is 0 here, so the dialog reacts to the notification without needing the edit's
    // handle.
    dialog->SendMessage(WM_COMMAND, MAKEWPARAM(CImageSizeDlg::kWidthEdit, EN_KILLFOCUS), 0);
    // Width 100 of a 200-wide image: (100 - 1) / (200 - 1) plus one millionth, the same rule as in
    // the size dialog's own tests.
    EXPECT_NEAR(view->GetZoom(), 99.0f / 199.0f + 0.000001f, 1e-6);
    const HWND hwnd = dialog->GetSafeHwnd();
    dialog->SendMessage(WM_CLOSE);
    // As the view owns the dialog, on kClosed it drops its pointer and destroys the window.
    EXPECT_EQ(view->GetSizeDialog(), nullptr);
    EXPECT_FALSE(::IsWindow(hwnd));
    Command(view, CImageView::kZoomDialog);  // opens again; the view deletes it when it goes
    EXPECT_NE(view->GetSizeDialog(), nullptr);
}

TEST_F(ImageViewCommandsTest, TextOfTheDocumentIsDrawnInRed)
{
    auto* grey = new Image(160, 100, 3);
    // An even mid-grey ground, so any pure red pixel can only come from the text.
    std::memset(grey->GetData(), 128, static_cast<size_t>(grey->GetRowByte()) * 100);
    CImageView* view = Open(grey, "text");
    ASSERT_NE(view, nullptr);
    FindImageDoc("text")->AddText("MARK", 40, 30);
    view->Invalidate();
    win::PaintAll();
    Image* drawn = win::CaptureWindow(view->GetSafeHwnd());
    ASSERT_NE(drawn, nullptr);
    int redInside = 0, redOutside = 0;
    for (int y = 0; y < std::min(drawn->GetHeight(), 100); ++y)
        for (int x = 0; x < std::min(drawn->GetWidth(), 160); ++x) {
            const uint8_t* p = drawn->GetData() + static_cast<size_t>(y) * drawn->GetRowByte() + static_cast<size_t>(x) * 3;
            // The capture stores bytes blue, green, red, so p[2] = 255 with the others 0 is pure
            // red.
            const bool red = p[2] == 255 && p[1] == 0 && p[0] == 0;  // B, G, R
            if (!red) continue;
            // The box reaches 60 pixels right of and 20 below the text origin (40, 30); red
            // anywhere else fails the test.
            if (x >= 40 && y >= 30 && x < 100 && y < 50) ++redInside;
            else ++redOutside;
        }
    RefRelease(drawn);
    EXPECT_GT(redInside, 0);
    EXPECT_EQ(redOutside, 0);
}

}  // namespace

namespace {

// Print layout mode: the layouts, the page images and a printed PDF whose
// pages pdftoppm renders.
TEST_F(ImageViewCommandsTest, PrintLayoutPagesAndPrintedPdf)
{
    ASSERT_TRUE(testkit::HasTool("pdftoppm")) << "pdftoppm renders the printed pages";
    ASSERT_TRUE(testkit::HasTool("pdfinfo")) << "pdfinfo counts the printed pages";
    CImageView* view = Open(MakePattern(300, 200), "print");
    ASSERT_NE(view, nullptr);
    Command(view, CImageView::kPrintToggle);
    ASSERT_NE(view->GetPrintLayout(), nullptr);
    ASSERT_NE(Manager().GetPageSetup(), nullptr);
    // A landscape image gets landscape paper.
    EXPECT_GT(Manager().GetPageSetup()->paperSize.x, Manager().GetPageSetup()->paperSize.y);
    EXPECT_EQ(view->GetPrintLayout()->GetNumbPages(), 1);
    // The fit commands are consecutive IDs; the fourth is "Fit 2x2 Pages".
    Command(view, CImageView::kFitOnePage + 3);  // "Fit 2x2 Pages"
    EXPECT_EQ(view->GetPrintLayout()->GetColumns(), 2);
    EXPECT_EQ(view->GetPrintLayout()->GetRows(), 2);
    const int pages = view->GetPrintLayout()->GetNumbPages();
    ASSERT_GE(pages, 2);
    Command(view, CImageView::kPageImages);
    for (int n = 1; n <= pages; ++n) {
        char name[16];
        // Page images are named Page01, Page02 and so on; %02d gives the two digits.
        std::snprintf(name, sizeof name, "Page%02d", n);
        CImageDoc* page = FindImageDoc(name);
        ASSERT_NE(page, nullptr) << name;
        EXPECT_GT(page->GetImage()->GetWidth(), 0);
    }
    char beyond[16];
    // One name past the page count must not exist, so exactly `pages` page images were made.
    std::snprintf(beyond, sizeof beyond, "Page%02d", pages + 1);
    EXPECT_EQ(FindImageDoc(beyond), nullptr);

    // Printing writes one PDF page per layout page.
    const std::string pdf = Home().file("print.pdf");
    win::PrintAnswer answer;
    answer.ok = true;
    answer.outputPath = pdf;
    answer.dotsPerInch = 72;
    answer.paperSize = Manager().GetPageSetup()->paperSize;
    // Paper size and margins follow the page setup, so the printed PDF has the layout's pages.
    answer.minMargins = RECT{250, 250, 250, 250};
    Prompter().ExpectPrint(answer);
    Command(view, CImageView::kSendToPrinter);
    const testkit::CommandResult info = testkit::Run("pdfinfo '" + pdf + "'");
    ASSERT_EQ(info.status, 0) << info.output;
    EXPECT_EQ(testkit::PdfInfoField(info.output, "Pages"), std::to_string(pages)) << info.output;
    const std::string png = Home().file("page");
    // Renders only page 1, in grey, at 36 dpi, to .pgm files starting with the given prefix.
    ASSERT_EQ(testkit::Run("pdftoppm -r 36 -f 1 -l 1 -gray '" + pdf + "' '" + png + "'").status, 0);
    // The first page is not blank paper: some of the image reached it.
    const testkit::CommandResult mean = testkit::Run("identify -format '%[fx:mean]' " + png + "*.pgm");
    ASSERT_EQ(mean.status, 0) << mean.output;
    // The mean is 1.0 on all-white paper; below 0.99 some of the image was printed.
    EXPECT_LT(std::stod(mean.output), 0.99) << mean.output;
    // The job ends the layout and keeps the page setup.
    EXPECT_EQ(view->GetPrintLayout(), nullptr);
    // Toggling twice leaves it off again.
    Command(view, CImageView::kPrintToggle);
    EXPECT_NE(view->GetPrintLayout(), nullptr);
    Command(view, CImageView::kCancelPrint);
    EXPECT_EQ(view->GetPrintLayout(), nullptr);
}

}  // namespace

namespace {

// "Re-convert to panorama format": the manager runs the dialog; on success
// the image window closes and a panorama window shows the image.
TEST_F(ImageViewCommandsTest, ReconvertClosesTheImageWindowOnlyWhenItWorked)
{
    const std::string pano = Home().file("parent.jpg");
    {
        Image parent(400, 200, 3);
        std::memset(parent.GetData(), 90, static_cast<size_t>(parent.GetRowByte()) * 200);
        WMapRecord record;
        record.equatorWidth = 1600;
        record.row = 300;
        FileExtraData extra;
        // The extra data holds the record in its long form, written into the file the reconversion
        // later selects.
        extra.length = WMapRecord::kLongSize;
        record.Write(extra.bytes);
        QUORVANE_FileInfo info;
        info.path = pano.c_str();
        info.extra = &extra;
        RECT rect{0, 0, 399, 199};
        // A return of 0 means the parent panorama was saved.
        ASSERT_EQ(SaveJpeg(&parent, &rect, &info), 0);
    }
    CImageView* view = Open(MakePattern(400, 200), "cut");
    ASSERT_NE(view, nullptr);
    // Cancel: the window stays.
    Prompter().ExpectDialog(CReconvertDlg::kTemplateId,
                            [](CDialog& d) { win::user::ClickControl(d.GetDlgItem(IDCANCEL)); });
    Command(view, CImageView::kReconvert);
    ASSERT_NE(FindImageDoc("cut"), nullptr);
    win::FileDialogAnswer answer;
    answer.ok = true;
    answer.paths = {pano};
    // The file dialog answer is queued before the dialog because pressing the Select button opens
    // it while the dialog is up.
    Prompter().ExpectFileDialog("Select parent panorama file", answer);
    Prompter().ExpectDialog(CReconvertDlg::kTemplateId, [](CDialog& d) {
        win::user::ClickControl(d.GetDlgItem(CReconvertDlg::kSelectButton));
        win::user::ClickControl(d.GetDlgItem(IDOK));
    });
    Command(view, CImageView::kReconvert);
    // With a parent chosen and OK pressed, the image window closes.
    EXPECT_EQ(FindImageDoc("cut"), nullptr);
}

}  // namespace

namespace {

// A preview point of the layout (zoomed preview pixels) as a client point of
// the view.
LPARAM PreviewToClient(CImageView* view, POINT p)
{
    int ox = 0, oy = 0;
    // Client point = preview point - scroll position + view offset; preview (100, 50) with scroll
    // (20, 0) and offset (5, 7) gives (85, 57).
    view->GetOffset(ox, oy);
    const CPoint scroll = view->GetScrollPosition();
    // MAKELPARAM packs 16-bit words, so each coordinate is cast to uint16_t; a negative result
    // wraps around.
    return MAKELPARAM(static_cast<uint16_t>(p.x - scroll.x + ox), static_cast<uint16_t>(p.y - scroll.y + oy));
}

// The first preview point (on a 2-pixel grid) that satisfies `want`.
template <typename Want>
bool FindPreviewPoint(Want want, POINT& found)
{
    // Rows are scanned top to bottom and each row left to right, every second pixel up to 900, so
    // the first hit is the top-most, then left-most.
    for (int y = 0; y < 900; y += 2)
        for (int x = 0; x < 900; x += 2)
            if (want(x, y)) {
                found = POINT{x, y};
                return true;
            }
    return false;
}

// With no page setup yet, the layout takes the default printer's page
// without a dialog (the scripted prompter would fail on one), turned to the
// image's orientation.
TEST_F(ImageViewCommandsTest, PrintLayoutTakesTheDefaultPrintersPageSilently)
{
    // The test changes the default printer's page, so the page is saved here and restored at the
    // end.
    const win::PageSetupAnswer saved = win::GetDefaultPrinterPage();
    // The default printer holds A4 in landscape; the image is portrait.
    win::PageSetupAnswer a4;
    // The paper is wider than high, so it holds landscape.
    a4.paperSize = POINT{11693, 8268};
    a4.margins = RECT{700, 600, 500, 400};
    a4.minMargins = RECT{160, 170, 180, 190};
    win::SetDefaultPrinterPage(a4);
    ASSERT_EQ(Manager().GetPageSetup(), nullptr);
    CImageView* view = Open(MakePattern(200, 300), "default page");
    ASSERT_NE(view, nullptr);
    Command(view, CImageView::kPrintToggle);
    EXPECT_NE(view->GetPrintLayout(), nullptr);
    const PageSetupRecord* record = Manager().GetPageSetup();
    ASSERT_NE(record, nullptr);
    // The 200 x 300 image is portrait, so the paper's sides are swapped: 8268 wide and 11693 high.
    EXPECT_EQ(record->paperSize.x, 8268);
    EXPECT_EQ(record->paperSize.y, 11693);
    // Margins are taken over unchanged.
    EXPECT_EQ(record->margins.left, 700);
    EXPECT_EQ(record->margins.top, 600);
    EXPECT_EQ(record->margins.bottom, 400);
    EXPECT_EQ(record->minMargins.left, 160);
    EXPECT_EQ(record->minMargins.bottom, 190);
    Command(view, CImageView::kCancelPrint);
    win::SetDefaultPrinterPage(saved);
}

// Mouse-up in the layout: with Ctrl the page under the mouse toggles; a
// plain button-up re-selects pages by how much of the image they hold, so a
// page the image covers comes back and pages a drag leaves nearly empty
// drop out.
TEST_F(ImageViewCommandsTest, PrintLayoutButtonUpTogglesWithCtrlElseDropsSmallPages)
{
    CImageView* view = Open(MakePattern(300, 200), "small pages");
    ASSERT_NE(view, nullptr);
    Command(view, CImageView::kPrintToggle);
    CPrinting* layout = view->GetPrintLayout();
    ASSERT_NE(layout, nullptr);
    Command(view, CImageView::kFitOnePage + 3);  // "Fit 2x2 Pages"
    const int pages = layout->GetNumbPages();
    ASSERT_GE(pages, 4);

    POINT onPage{};
    ASSERT_TRUE(FindPreviewPoint(
        [&](int x, int y) { return layout->GetMouseLocation(x, y) == CPrinting::kImage && layout->GetPageState(x, y) == 1; },
        onPage));
    const LPARAM at = PreviewToClient(view, onPage);
    view->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL, at);
    view->SendMessage(WM_LBUTTONUP, MK_CONTROL, at);
    // Ctrl with the mouse up moves this page from state 1 to 2, and the page count drops by one.
    EXPECT_EQ(layout->GetPageState(onPage.x, onPage.y), 2);
    EXPECT_EQ(layout->GetNumbPages(), pages - 1);
    // A plain click: the covered page is selected again.
    view->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, at);
    view->SendMessage(WM_LBUTTONUP, 0, at);
    // A plain button-up sets the covered page back to state 1 and restores the count.
    EXPECT_EQ(layout->GetPageState(onPage.x, onPage.y), 1);
    EXPECT_EQ(layout->GetNumbPages(), pages);

    // Dragging the image nearly a page to the side leaves a column of pages
    // almost empty: they stay selected while the button is held and drop
    // out when it is released.
    int pw = 0, ph = 0;
    layout->GetPagePixelNumbs(pw, ph, true);
    ASSERT_GT(pw, 20);
    // A drag of 95 percent of a page's width: a page 200 pixels wide gives dx = 200 - 10 = 190.
    const int dx = pw - pw / 20;
    view->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, at);
    // Moving in two steps, halfway then the full distance, sends the drag as a sequence of
    // positions.
    view->SendMessage(WM_MOUSEMOVE, MK_LBUTTON, PreviewToClient(view, POINT{onPage.x + dx / 2, onPage.y}));
    view->SendMessage(WM_MOUSEMOVE, MK_LBUTTON, PreviewToClient(view, POINT{onPage.x + dx, onPage.y}));
    // While the button is held, the count is unchanged.
    EXPECT_EQ(layout->GetNumbPages(), pages);
    view->SendMessage(WM_LBUTTONUP, 0, PreviewToClient(view, POINT{onPage.x + dx, onPage.y}));
    // On release some pages drop out, but at least one remains.
    EXPECT_LT(layout->GetNumbPages(), pages);
    EXPECT_GT(layout->GetNumbPages(), 0);
    Command(view, CImageView::kCancelPrint);
}

// Moving without a button over the layout sets its state, and the cursor
// shown is that state's: ratio handle, four margins, image.
TEST_F(ImageViewCommandsTest, PrintLayoutShowsOneCursorPerState)
{
    CImageView* view = Open(MakePattern(300, 200), "cursors");
    ASSERT_NE(view, nullptr);
    Command(view, CImageView::kPrintToggle);
    CPrinting* layout = view->GetPrintLayout();
    ASSERT_NE(layout, nullptr);
    // States 1 to 6 each have a cursor, at kPrintLayoutCursors[state - 1].
    for (int state = 1; state <= 6; ++state) {
        SCOPED_TRACE(state);
        POINT p{};
        ASSERT_TRUE(FindPreviewPoint([&](int x, int y) { return layout->GetMouseLocation(x, y) == state; }, p));
        view->SendMessage(WM_MOUSEMOVE, 0, PreviewToClient(view, p));
        EXPECT_EQ(layout->GetCursorState(), state);
        const HCURSOR want = LoadResourceCursor(CImageView::kPrintLayoutCursors[state - 1]);
        ASSERT_NE(want, nullptr);
        ::SetCursor(nullptr);
        // A hit-test of 1 is the client area; the handler must return true and set the cursor
        // itself.
        EXPECT_TRUE(view->SendMessage(WM_SETCURSOR, 0, MAKELPARAM(1 /* client area */, WM_MOUSEMOVE)));
        EXPECT_EQ(::GetCursor(), want);
    }
    // Off the layout: no layout cursor.
    view->SendMessage(WM_MOUSEMOVE, 0, PreviewToClient(view, POINT{0, 0}));
    // The point (0, 0) may fall on the layout, so the no-cursor check runs only if it landed
    // nowhere.
    if (layout->GetCursorState() == CPrinting::kNowhere) {
        ::SetCursor(nullptr);
        view->SendMessage(WM_SETCURSOR, 0, MAKELPARAM(1 /* client area */, WM_MOUSEMOVE));
        for (UINT id : CImageView::kPrintLayoutCursors) EXPECT_NE(::GetCursor(), LoadResourceCursor(id));
    }
    Command(view, CImageView::kCancelPrint);
}

}  // namespace
