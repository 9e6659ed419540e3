// Commands that make a picture and open an image window with it, short of
// memory for it: the panorama view's quarter-turn picture, perspective view
// and page images, the mosaic's result, the image view's corrected copy and
// page images, the tray's full-size view. Each tells the user with the
// program's memory message, opens no window, leaves the panorama number to
// the next window, and the same command works once memory is there again.
// The mosaic's preview and the re-conversion to a panorama, short of
// memory, leave the dialog and the image window usable.
#include "app/camera/distortion_record.h"
#include "app/manager/image_loaders.h"
#include "app/panorama/mosaic_layout.h"
#include "app/panorama/mosaic_maker_dlg.h"
#include "app/panorama/mosaic_preview_pane.h"
#include "app/panorama/rect_map_view.h"
#include "app/shell/image_tray.h"
#include "app/shell/image_tray_host.h"
#include "app/shell/pellicot.h"
#include "app/tests/app_test_fixture.h"
#include "app/tests/full_world_map.h"
#include "app/views/image_doc.h"
#include "app/views/image_view.h"
#include "app/views/image_windows.h"
#include "app/views/reconvert_dlg.h"
#include "core/file_records.h"
#include "imaging/image.h"
#include "platform/win/frames/user_actions.h"
#include "platform/win/frames/win_app.h"
#include "testkit/large_buffers_refused.h"
#include "testkit/testkit.h"
#include "worldmap/image_file.h"
#include "worldmap/world_map.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace command_memory_test {

using testkit::LargeBuffersRefused;
using testkit::MemoryMessage;

struct Size {
    int width = 0;
    int height = 0;
    int channels = 0;
};

// What a user does, and the image window it opens.
struct Command {
    std::function<void()> run;
    std::function<std::string()> window;  // its name as the command would give it now
    // The size the message names when the command's first picture is
    // refused, when it is not the window's picture (a copy made before the
    // picture is corrected).
    std::optional<Size> firstPicture;
};

class CommandMemoryTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        ASSERT_TRUE(Start());
        win::SetScreenSize(1280, 1024);
    }
    void TearDown() override
    {
        for (WorldMap* map : m_maps) map->Release();
        for (Image* image : m_images) ReleaseImage(image);
        AppTest::TearDown();
    }

    static void Send(CWnd* wnd, UINT id) { wnd->SendMessage(WM_COMMAND, MAKEWPARAM(id, 0), 0); }
    std::string Number()
    {
        char number[32] = {};
        Manager().FormatPanoramaNumber(number, sizeof number);
        return number;
    }
    static uint8_t Code(int row, int column, int channel)
    {
        return static_cast<uint8_t>(1 + (row * 37 + column * 11 + channel * 101) % 251);
    }
    // A final panorama window of a coded map 1000 columns wide.
    CRectMapView* Panorama()
    {
        WorldMap* map = MakeFullWorldMap(1000, 3, [](int r, int i, int c) { return Code(r, i, c); });
        m_maps.push_back(map);
        Main().ShowPanoramaWindow(map);
        CRectMapView* view = Main().FindRectMapView(map);
        map->NotifyViewers(10008, 1);
        map->NotifyViewers(10003, 1);
        return view;
    }
    CImageView* ImageWindow(int width, int height, const std::string& name)
    {
        Image* image = testkit::MakePatternImage(width, height, 3);
        m_images.push_back(image);
        if (!OpenImageWindow(image, name.c_str())) return nullptr;
        for (CView* view : FindImageDoc(name.c_str())->GetViews())
            if (auto* imageView = dynamic_cast<CImageView*>(view)) return imageView;
        return nullptr;
    }
    std::vector<std::string> Told()
    {
        std::vector<std::string> texts;
        for (const auto& box : Prompter().MessageBoxes()) texts.push_back(box.text);
        return texts;
    }
    size_t ImageWindows() { return App().GetImageTemplate()->GetDocuments().size(); }
    // A JPEG photograph of a pattern; with `map` it carries that panorama
    // descriptor.
    static bool WritePhotograph(const std::string& path, int width, int height, const WMapRecord* map)
    {
        Image* photo = testkit::MakePatternImage(width, height, 3);
        FileExtraData extra;
        QUORVANE_FileInfo info;
        info.path = path.c_str();
        if (map) {
            extra.length = WMapRecord::kLongSize;
            map->Write(extra.bytes);
            info.extra = &extra;
        }
        RECT all{0, 0, width - 1, height - 1};
        const bool written = SaveJpeg(photo, &all, &info) == 0;
        ReleaseImage(photo);
        return written;
    }

    // The page images of a panorama window, and of an image window of
    // width x height, in print layout `layout` (the two views share the
    // numbers of their print, layout and page-image commands). The pages
    // are named "Page01", "Page02"...
    Command PanoramaPages(UINT layout)
    {
        CRectMapView* view = Panorama();
        if (!Manager().GetPageSetup()) {  // asked once, then kept
            win::PageSetupAnswer letter;
            letter.ok = true;
            Prompter().ExpectPageSetup(letter);
        }
        Send(view, CImageView::kPrintToggle);
        Send(view, layout);
        return Command{[view] { Send(view, CImageView::kPageImages); }, [] { return std::string("Page01"); },
                       std::nullopt};
    }
    Command ImagePages(int width, int height, UINT layout)
    {
        CImageView* view = ImageWindow(width, height, "print");
        Send(view, CImageView::kPrintToggle);
        Send(view, layout);
        return Command{[view] { Send(view, CImageView::kPageImages); }, [] { return std::string("Page01"); },
                       std::nullopt};
    }
    static constexpr UINT kOnePage = CImageView::kFitOnePage;
    static constexpr UINT kFourPages = CImageView::kFitOnePage + 3;  // 2 x 2
    // The page windows open.
    std::vector<std::string> PagesOpen()
    {
        std::vector<std::string> names;
        for (CDocument* doc : App().GetImageTemplate()->GetDocuments())
            if (auto* image = dynamic_cast<CImageDoc*>(doc); image && image->GetName().rfind("Page", 0) == 0)
                names.push_back(image->GetName());
        return names;
    }

    std::vector<WorldMap*> m_maps;
    std::vector<Image*> m_images;
    Command m_command;  // the command under test, prepared once for both refusals
};

// Every buffer of a picture's size; the commands' small ones (a mosaic's
// boundaries, a layout's toolbar) are smaller.
constexpr size_t kLarge = 60000;

// The first picture the command makes, or the window's own copy of it,
// refused. The command is first run with memory to learn its picture and
// how many large buffers it takes, the last two of which are the window's.
TEST_F(CommandMemoryTest, ACommandShortOfMemoryForItsPictureSaysSoAndOpensNothing)
{
    enum Refused { kFirstPicture, kWindowCopy };
    struct Case {
        const char* name;
        std::function<Command()> prepare;
    };
    const auto rotated = [this] {
        CRectMapView* view = Panorama();
        const RECT selection{100, 50, 399, 149};
        view->SetSelectionRect(&selection);
        return Command{[view] { Send(view, CRectMapView::kRotatedImageCommand); },
                       [this] { return "Rotated Image " + Number(); }, std::nullopt};
    };
    const auto perspective = [this] {
        CRectMapView* view = Panorama();
        return Command{[view] { Send(view, CRectMapView::kPerspectiveViewCommand); },
                       [this] { return "Perspective View " + Number(); }, std::nullopt};
    };
    const auto mosaic = [this] {
        CRectMapView* view = Panorama();
        Send(view, CRectMapView::kMosaicCommand);
        CMosaicMakerDlg* dialog = view->GetMosaicLayout()->GetMakerDialog();
        return Command{[dialog] { win::user::ClickControl(dialog->GetDlgItem(CMosaicMakerDlg::kMake)); },
                       [this] { return "Grivelle " + Number(); }, std::nullopt};
    };
    const auto panoramaPage = [this] { return PanoramaPages(kOnePage); };
    const auto imagePage = [this] { return ImagePages(300, 200, kOnePage); };
    const auto corrected = [this] {
        CImageView* view = ImageWindow(400, 300, "lens");
        DistortionRecord* record = Manager().GetDistortionRecord(true);
        record->b = 0.02f;
        record->c = -0.05f;
        record->d = 1.03f;
        // The copy is made before it is corrected: refused, it names the
        // photograph's size.
        return Command{[view] { Send(view, CImageView::kDistortionCopy); },
                       [] { return std::string("lens--distortion corrected"); }, Size{400, 300, 3}};
    };
    const auto tray = [this] {
        const std::string path = Home().file("tray.jpg");
        EXPECT_TRUE(WritePhotograph(path, 320, 240, nullptr));
        Image* image = nullptr;
        EXPECT_EQ(LoadImage(path.c_str(), &image), 1);
        Manager().AddImageFrame(MakeStampImage(image), path.c_str(), nullptr);
        ReleaseImage(image);
        ImageTray* row = Manager().GetImageTray()->GetHost()->GetFirstRow();
        ImageFrame* frame = Manager().FindImageFrame(path.c_str());
        return Command{[row, frame] { row->ShowFullSize(frame); }, [path] { return path; }, std::nullopt};
    };
    const Case cases[] = {
        {"rotated image", rotated},      {"perspective view", perspective}, {"mosaic", mosaic},
        {"panorama page", panoramaPage}, {"image page", imagePage},         {"corrected copy", corrected},
        {"tray full size", tray},
    };
    for (const Case& c : cases) {
        for (const Refused refusal : {kFirstPicture, kWindowCopy}) {
            SCOPED_TRACE(std::string(c.name) + (refusal == kFirstPicture ? ", its picture" : ", its window's copy"));
            if (refusal == kFirstPicture) m_command = c.prepare();
            const Command& command = m_command;
            ASSERT_TRUE(Prompter().Unused().empty());

            // With memory: the window opens; how many large buffers it took.
            std::string window = command.window();
            int taken = 0;
            {
                LargeBuffersRefused counting(kLarge, 1000);
                command.run();
                taken = counting.Seen();
            }
            CImageDoc* learned = FindImageDoc(window.c_str());
            ASSERT_NE(learned, nullptr) << window;
            ASSERT_NE(learned->GetImage(), nullptr);
            const Image* picture = learned->GetImage();
            const Size shown{picture->GetWidth(), picture->GetHeight(), picture->GetChannels()};
            ASSERT_GE(taken, 3) << "its picture and the window's two";
            learned->OnCloseDocument();

            // Short of memory.
            window = command.window();
            const Size named = refusal == kFirstPicture && command.firstPicture ? *command.firstPicture : shown;
            const std::string message =
                MemoryMessage("the image window of " + window, named.width, named.height, named.channels);
            Prompter().ExpectMessageBox(message, IDOK);
            const size_t toldBefore = Prompter().MessageBoxes().size();
            const size_t windowsBefore = ImageWindows();
            int seen = 0;
            {
                LargeBuffersRefused refused(kLarge, refusal == kFirstPicture ? 0 : taken - 2);
                command.run();
                seen = refused.Seen();
            }
            EXPECT_GT(seen, refusal == kFirstPicture ? 0 : taken - 2) << "nothing was refused";
            const std::vector<std::string> told = Told();
            ASSERT_EQ(told.size(), toldBefore + 1) << "one message, the memory message";
            EXPECT_EQ(told.back(), message);
            EXPECT_EQ(FindImageDoc(window.c_str()), nullptr);
            EXPECT_EQ(ImageWindows(), windowsBefore);
            EXPECT_EQ(command.window(), window) << "the number was used up";

            // Memory back: the same command opens the window.
            command.run();
            CImageDoc* again = FindImageDoc(window.c_str());
            ASSERT_NE(again, nullptr) << window;
            EXPECT_EQ(again->GetImage()->GetWidth(), shown.width);
            EXPECT_EQ(again->GetImage()->GetHeight(), shown.height);
            again->OnCloseDocument();
        }
    }
}

// A layout of several pages whose first page finds no memory, for its
// picture or for its window's copy: one memory message, naming the first
// page, and the pages after it are not tried (no window, no second
// message). With memory back the same command opens every page.
TEST_F(CommandMemoryTest, PagesShortOfMemoryForTheFirstSaySoOnceAndOpenNone)
{
    enum Refused { kPagePicture, kWindowCopy };
    struct Case {
        const char* name;
        std::function<Command()> prepare;
    };
    const Case cases[] = {
        {"panorama pages", [this] { return PanoramaPages(kFourPages); }},
        {"image pages", [this] { return ImagePages(900, 600, kFourPages); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Command command = c.prepare();
        ASSERT_TRUE(Prompter().Unused().empty());
        ASSERT_EQ(PagesOpen(), std::vector<std::string>{});

        // With memory: every page opens; the large buffers each takes.
        int taken = 0;
        {
            LargeBuffersRefused counting(kLarge, 1000);
            command.run();
            taken = counting.Seen();
        }
        const std::vector<std::string> pages = PagesOpen();
        ASSERT_GE(pages.size(), 2u) << "one page only";
        ASSERT_EQ(taken % static_cast<int>(pages.size()), 0) << taken << " buffers for " << pages.size() << " pages";
        const int perPage = taken / static_cast<int>(pages.size());
        ASSERT_GE(perPage, 3) << "its picture and the window's two";
        const Image* first = FindImageDoc("Page01")->GetImage();
        const std::string message =
            MemoryMessage("the image window of Page01", first->GetWidth(), first->GetHeight(), first->GetChannels());
        for (const std::string& page : pages) FindImageDoc(page.c_str())->OnCloseDocument();

        for (const Refused refusal : {kPagePicture, kWindowCopy}) {
            SCOPED_TRACE(refusal == kPagePicture ? "its picture" : "its window's copy");
            const int allowed = refusal == kPagePicture ? 0 : perPage - 2;
            Prompter().ExpectMessageBox(message, IDOK);
            const size_t toldBefore = Prompter().MessageBoxes().size();
            int seen = 0;
            {
                LargeBuffersRefused refused(kLarge, allowed);
                command.run();
                seen = refused.Seen();
            }
            const std::vector<std::string> told = Told();
            ASSERT_EQ(told.size(), toldBefore + 1) << "one message in all";
            EXPECT_EQ(told.back(), message);
            EXPECT_EQ(PagesOpen(), std::vector<std::string>{});
            EXPECT_EQ(seen, allowed + 1) << "the pages after the first were tried";
        }

        // Memory back: every page opens.
        command.run();
        EXPECT_EQ(PagesOpen(), pages);
        for (const std::string& page : pages) FindImageDoc(page.c_str())->OnCloseDocument();
    }
}

// The mosaic maker's preview short of memory when the mosaic starts: the
// memory message names the preview and its size, the grid and its dialog
// stay usable without a pane, and "Make" with memory back brings the
// preview and makes the mosaic.
TEST_F(CommandMemoryTest, TheMosaicPreviewShortOfMemoryLeavesTheMakerUsable)
{
    // With memory: the preview's base picture.
    CRectMapView* first = Panorama();
    Send(first, CRectMapView::kMosaicCommand);
    ASSERT_NE(first->GetMosaicLayout(), nullptr);
    CMosaicPreviewPane* pane = first->GetMosaicLayout()->GetMakerDialog()->GetPane();
    ASSERT_NE(pane, nullptr);
    ASSERT_NE(pane->GetForeground(), nullptr);
    const Size base{pane->GetForeground()->GetWidth(), pane->GetForeground()->GetHeight(), 3};
    ASSERT_GE(static_cast<size_t>(base.width) * base.height * 3, kLarge);

    CRectMapView* view = Panorama();
    const std::string message = MemoryMessage("the preview of the Grivelle Maker", base.width, base.height, 3);
    Prompter().ExpectMessageBox(message, IDOK);
    {
        LargeBuffersRefused refused(kLarge, 0);
        Send(view, CRectMapView::kMosaicCommand);
        EXPECT_GE(refused.Seen(), 1);
    }
    EXPECT_TRUE(Prompter().Unused().empty());
    MosaicLayout* layout = view->GetMosaicLayout();
    ASSERT_NE(layout, nullptr) << "the grid went with the preview";
    CMosaicMakerDlg* dialog = layout->GetMakerDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->GetPane(), nullptr);
    EXPECT_TRUE(::IsWindow(dialog->m_hWnd));

    // The dialog still answers: the tile count regrids.
    CWnd* edit = dialog->GetDlgItem(CMosaicMakerDlg::kTileCount);
    win::user::TypeText(edit->m_hWnd, "4");
    edit->SendMessage(WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_EQ(layout->GetTileCount(), 4);

    // "Make" with memory back: the preview, then the mosaic.
    const std::string window = "Grivelle " + Number();
    win::user::ClickControl(dialog->GetDlgItem(CMosaicMakerDlg::kMake));
    ASSERT_NE(dialog->GetPane(), nullptr);
    EXPECT_NE(dialog->GetPane()->GetScreenImage(), nullptr);
    EXPECT_NE(FindImageDoc(window.c_str()), nullptr) << window;
}

// Re-converting an image to a panorama whose window cannot have its
// picture: the user is told (by the panorama window), and the image window
// stays open instead of closing on a panorama that never came.
TEST_F(CommandMemoryTest, AReconvertShortOfMemoryKeepsTheImageWindow)
{
    // The panorama the image was cut from.
    const std::string parent = Home().file("parent.jpg");
    WMapRecord record;
    record.equatorWidth = 1600;
    record.row = 300;
    ASSERT_TRUE(WritePhotograph(parent, 400, 200, &record));
    CImageView* view = ImageWindow(400, 200, "cut");
    ASSERT_NE(view, nullptr);
    const auto reconvert = [&] {
        win::FileDialogAnswer answer;
        answer.ok = true;
        answer.paths = {parent};
        Prompter().ExpectFileDialog("Select parent panorama file", answer);
        Prompter().ExpectDialog(CReconvertDlg::kTemplateId, [](CDialog& d) {
            win::user::ClickControl(d.GetDlgItem(CReconvertDlg::kSelectButton));
            win::user::ClickControl(d.GetDlgItem(IDOK));
        });
        Send(view, CImageView::kReconvert);
    };
    // The map made of the image has no file: the window is named so.
    Prompter().ExpectMessageBoxPrefix("There is not enough memory for the panorama window (", IDOK);
    {
        LargeBuffersRefused refused(kLarge, 0);
        reconvert();
        EXPECT_GE(refused.Seen(), 1);
    }
    EXPECT_TRUE(Prompter().Unused().empty());
    ASSERT_NE(FindImageDoc("cut"), nullptr) << "the image window closed";
    EXPECT_TRUE(App().GetPanoramaTemplate()->GetDocuments().empty());

    reconvert();
    EXPECT_EQ(FindImageDoc("cut"), nullptr);
    EXPECT_EQ(App().GetPanoramaTemplate()->GetDocuments().size(), 1u);
}

}  // namespace command_memory_test
