// Windows that make a picture-sized buffer when they open, short of memory
// for it: the image window of a photograph, the panorama window of a
// panorama file and the pair overlap window. Each tells the user with the
// program's memory message, and nothing of it is left: no window, no
// document, no entry in the recent-file list, no place in the manager's
// list of open panoramas (the file opens once memory is there again), not
// its hint in the status bar.
// Image buffers are refused through the image allocation hook once the
// file's own decode has had what it needs.
#include "app/pairview/overlap_pair_view.h"
#include "app/panorama/kestova_doc.h"
#include "app/tests/app_test_fixture.h"
#include "app/views/image_doc.h"
#include "app/views/image_windows.h"
#include "core/file_records.h"
#include "imaging/image.h"
#include "platform/win/frames/control_bars.h"
#include "platform/win/frames/win_app.h"
#include "projectgraph/framegrp/image_frame.h"
#include "projectgraph/framegrp/image_group.h"
#include "testkit/large_buffers_refused.h"
#include "testkit/testkit.h"
#include "worldmap/image_file.h"
#include "worldmap/world_map.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace window_memory_test {

using testkit::LargeBuffersRefused;

// "There is not enough memory for <what> (<w> x <h> pixels, <MB> MB)."
std::string MemoryMessage(const std::string& what, int width, int height, int channels)
{
    char size[96];
    std::snprintf(size, sizeof size, " (%d x %d pixels, %.1f MB).", width, height,
                  static_cast<double>(width) * height * channels / (1024.0 * 1024.0));
    return "There is not enough memory for " + what + size;
}

class WindowMemoryTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        ASSERT_TRUE(testkit::RequireTool("cjpeg"));
        ASSERT_TRUE(Start());
        win::SetScreenSize(1280, 1024);
        m_windowsAtStart = static_cast<int>(Main().MDIChildren().size());  // the image tray's
    }
    // A kWidth x kHeight photograph as a JPEG file; with `panorama` it
    // carries the descriptor of a full circle as wide as the picture.
    std::string Photograph(const std::string& name, bool panorama)
    {
        Image* picture = testkit::MakePatternImage(kWidth, kHeight, 3);
        const std::string ppm = Home().file(name + ".ppm");
        const std::string path = Home().file(name + ".jpg");
        const bool written = testkit::WritePnm(*picture, ppm);
        ReleaseImage(picture);
        if (!written || testkit::Run("cjpeg '" + ppm + "' > '" + path + "'").status != 0) return {};
        if (panorama) WritePanoramaFile(path, path, kWidth);
        return path;
    }
    // How many large buffers the file's own decode takes.
    int DecodeBuffers(const std::string& path)
    {
        LargeBuffersRefused counting(kLarge, 1000);
        Image* image = nullptr;
        WorldMap* map = nullptr;
        const int status = LoadImageWMap(path.c_str(), &image, &map, true);
        ReleaseImage(image);
        if (map) map->Release();
        return status == IMGFILE_PLAIN || status == IMGFILE_WMAP ? counting.Seen() : -1;
    }
    // The windows opened since the start.
    int OpenWindows() { return static_cast<int>(Main().MDIChildren().size()) - m_windowsAtStart; }
    bool InRecentList(const std::string& path)
    {
        CRecentFileList* recent = App().m_pRecentFileList;
        for (int i = 0; recent && i < recent->GetCount(); ++i)
            if ((*recent)[i] == path) return true;
        return false;
    }
    // The status bar's message pane.
    std::string StatusMessage()
    {
        auto* bar = dynamic_cast<CStatusBar*>(Main().GetMessageBar());
        return bar ? bar->GetPaneText(0) : std::string("(no status bar)");
    }
    std::vector<std::string> Told()
    {
        std::vector<std::string> texts;
        for (const auto& box : Prompter().MessageBoxes()) texts.push_back(box.text);
        return texts;
    }

    static constexpr int kWidth = 400, kHeight = 200;
    // A buffer of the picture's size (or more); the windows' small ones and
    // the frames' stamps are smaller.
    static constexpr size_t kLarge = static_cast<size_t>(kWidth) * kHeight * 3;
    int m_windowsAtStart = 0;
};

// Opened as a user opens a file (the command line, File > Open, a drop):
// the window's first large buffer refused, then its second one. Either way
// the memory message names the window and the picture's size, nothing of
// the window stays, and with memory back the same file opens.
TEST_F(WindowMemoryTest, AWindowShortOfMemoryForItsPictureSaysSoAndLeavesNothing)
{
    struct Case {
        const char* name;
        bool panorama;
        int windowBuffersHad;  // of the window's own large buffers, before the refusal
    };
    const Case cases[] = {
        {"photo-copy", false, 0},
        {"photo-screen", false, 1},
        {"panorama-picture", true, 0},
        {"panorama-screen", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Photograph(c.name, c.panorama);
        ASSERT_FALSE(path.empty());
        const int decode = DecodeBuffers(path);
        ASSERT_GE(decode, 1);
        const std::string message =
            MemoryMessage((c.panorama ? "the panorama window of " : "the image window of ") + path, kWidth, kHeight, 3);
        Prompter().ExpectMessageBox(message, IDOK);
        const size_t toldBefore = Prompter().MessageBoxes().size();
        const std::string statusBefore = StatusMessage();
        CDocument* opened = nullptr;
        int seen = 0;
        {
            LargeBuffersRefused refused(kLarge, decode + c.windowBuffersHad);
            opened = App().OpenDocumentFile(path.c_str());
            seen = refused.Seen();
        }
        EXPECT_GT(seen, decode + c.windowBuffersHad) << "the window asked for no buffer that was refused";
        EXPECT_EQ(opened, nullptr);
        const std::vector<std::string> told = Told();
        EXPECT_EQ(told.size(), toldBefore + 1) << "one message, the memory message";
        if (told.size() > toldBefore) {
            EXPECT_EQ(told.back(), message);
        }
        EXPECT_EQ(OpenWindows(), 0);
        EXPECT_EQ(FindImageDoc(path.c_str()), nullptr);
        EXPECT_TRUE(App().GetImageTemplate()->GetDocuments().empty());
        EXPECT_TRUE(App().GetPanoramaTemplate()->GetDocuments().empty());
        EXPECT_FALSE(Manager().HasWorldMapNamed(path.c_str()));
        EXPECT_FALSE(InRecentList(path));
        EXPECT_EQ(StatusMessage(), statusBefore) << "the window's hint stayed in the status bar";

        // Memory back: the same file opens in its window.
        CDocument* again = App().OpenDocumentFile(path.c_str());
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(OpenWindows(), 1);
        EXPECT_TRUE(InRecentList(path));
        if (c.panorama) {
            auto* doc = dynamic_cast<CKestovaDoc*>(again);
            ASSERT_NE(doc, nullptr);
            ASSERT_NE(doc->GetWorldMap(), nullptr);
            EXPECT_EQ(doc->GetWorldMap()->GetWidth(), kWidth);
        } else {
            ASSERT_NE(FindImageDoc(path.c_str()), nullptr);
            EXPECT_EQ(FindImageDoc(path.c_str())->GetImage()->GetWidth(), kWidth);
        }
        again->OnCloseDocument();
        ASSERT_EQ(OpenWindows(), 0);
    }
}

// The pair overlap window renders the pair into a picture as large as the
// pair's view: without memory for it the window is not left empty on the
// screen, and the manager holds no pair window.
TEST_F(WindowMemoryTest, TheOverlapWindowShortOfMemoryForItsRenderSaysSoAndLeavesNothing)
{
    constexpr int kPhotoWidth = 320, kPhotoHeight = 240;
    ImageGroup* group = Manager().GetImageGroup(true);
    auto* a = new ImageFrame;
    auto* b = new ImageFrame;
    group->AppendImageFrame(a);
    group->AppendImageFrame(b);
    for (ImageFrame* frame : {a, b}) {
        Image* picture = testkit::MakePatternImage(kPhotoWidth, kPhotoHeight, 3);
        frame->SetImage(picture, false);
        ReleaseImage(picture);
    }
    a->SetStampLocation(0, 0);
    b->SetStampLocation(90, 0);
    Manager().GetStitchSettings()->focalType = 2;
    Manager().SetPairMethod(false);
    // Larger than either photograph: only the render is refused.
    Prompter().ExpectMessageBoxPrefix("There is not enough memory for the window \"Adjust Image Pair Overlap\" (", IDOK);
    {
        LargeBuffersRefused refused(static_cast<size_t>(kPhotoWidth) * kPhotoHeight * 3 + 1, 0);
        Manager().OpenPairWindow(a, b, true, false);
        EXPECT_GE(refused.Seen(), 1) << "the window asked for no render image";
    }
    EXPECT_EQ(Manager().GetPairWindow(), nullptr);
    EXPECT_EQ(OpenWindows(), 0);
    EXPECT_TRUE(App().GetOverlapTemplate()->GetDocuments().empty());

    // Memory back: the window opens with its render.
    Manager().OpenPairWindow(a, b, true, false);
    auto* view = dynamic_cast<COverlapPair*>(Manager().GetPairWindow());
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->GetRenderImage(), nullptr);
    EXPECT_EQ(OpenWindows(), 1);
}

}  // namespace window_memory_test
