// Files that give no image, as a user meets them: an empty "bad0.jpg", a
// text file named "notes.jpg" and a photograph cut short inside its Huffman
// table (the header's reader, which steps over the table, finds the file
// ending inside that segment), beside a good photograph. The board shows them as unreadable (a
// crossed square; in list mode the preview says why), and every action that
// tries to load them (Load Selections, a double click, a drop from the
// shell on the tray, Open Image, the command line, a project) names them
// and why in one message box, while the good photograph is loaded.
#include "app/shell/tests/browser_fixture.h"

#include "app/manager/image_chain.h"
#include "app/shell/image_tray_host.h"
#include "app/shell/pellicot.h"
#include "app/manager/image_loaders.h"
#include "app/views/image_windows.h"
#include "imaging/image.h"
#include "platform/win/dialogs/file_dialog.h"
#include "platform/win/window/system.h"
#include "platform/win/frames/user_actions.h"
#include "platform/win/gdi/window_dc.h"
#include "projectgraph/framegrp/image_frame.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kEmpty = "the file is empty";
constexpr const char* kNotAnImage = "not a JPEG, TIFF, BMP or GIF image";
constexpr const char* kCutShort = "the file ends inside a segment";

// The photograph's bytes up to a few bytes into its first Huffman table.
std::string CutInsideHuffmanTable(const std::string& jpeg)
{
    const size_t table = jpeg.find("\xFF\xC4");
    return table == std::string::npos ? std::string() : jpeg.substr(0, table + 4 + 6);
}

class UnreadableFilesTest : public BrowserTest {
protected:
    // E:\f holds, in the board's order, bad0.jpg, cut.jpg, good.jpg and
    // notes.jpg.
    void SetUp() override
    {
        BrowserTest::SetUp();
        SKIP_WITHOUT_TESTDATA();
        const std::string folder = Folder("f");
        const std::string photo = TestData("huginsample-durlach/half/P1060369.JPG");
        CopyFile(photo, folder + "/good.jpg");
        WriteBytes(folder + "/bad0.jpg", "");
        WriteBytes(folder + "/notes.jpg", "Notes of the trip: start at the church, then the hill.\n");
        const std::string cut = CutInsideHuffmanTable(testkit::ReadText(photo));
        ASSERT_FALSE(cut.empty());
        WriteBytes(folder + "/cut.jpg", cut);
        App().WriteProfileString("Recent File List", "File1", "");
        Browser().InitFolderTree("E:\\f");
        ASSERT_EQ(ListedFiles(), (std::vector<std::string>{"bad0.jpg", "cut.jpg", "good.jpg", "notes.jpg"}));
    }
    std::string Path(const std::string& name) { return DriveE() + "/f/" + name; }
    // The message for the three bad files, in the board's order.
    std::string AllThree()
    {
        return "can't load 3 images:\n  " + Path("bad0.jpg") + ": " + kEmpty + "\n  " + Path("cut.jpg") + ": " +
               kCutShort + "\n  " + Path("notes.jpg") + ": " + kNotAnImage;
    }
    std::vector<std::string> ChainNames()
    {
        std::vector<std::string> names;
        ImageChain* chain = Manager().GetImageTray() ? Manager().GetImageTray()->GetChain() : nullptr;
        for (int i = 0; chain && i < chain->GetCount(); ++i) names.push_back(chain->GetFrame(i)->GetName());
        return names;
    }
    bool PumpUntil(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            PumpPendingMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        PumpPendingMessages();
        return true;
    }
    const ThumbnailItem* Item(int i) { return static_cast<const ThumbnailItem*>(Board().GetThumbnails()->GetData(i)); }
    // Pixels of the board's cell `i` that are neither the button face nor
    // grey: the red of the cross and the word.
    int RedPixelsInCell(int i)
    {
        Board().Invalidate();
        win::PaintAll();
        RefPtr<Image> surface = RefPtr<Image>::adopt(win::CaptureWindow(Board().m_hWnd));
        if (!surface) return -1;
        CRect client;
        Board().GetClientRect(&client);
        const POINT o = CImgBoard::CellOrigin(CImgBoard::GetCellLayout(client.Width(), ThumbnailCount()), i);
        int red = 0;
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 96; ++x) {
                const unsigned char* p = surface.get()->GetData() +
                                         static_cast<size_t>(o.y + y) * surface.get()->GetRowByte() + 3 * (o.x + x);
                red += p[2] > 150 && p[1] < 80 && p[0] < 80;
            }
        return red;
    }
};

TEST_F(UnreadableFilesTest, TheBoardShowsThemAndLoadingNamesThemAllInOneMessage)
{
    SKIP_WITHOUT_TESTDATA();
    // The frame wide enough that the board shows whole.
    Browser().MoveWindow(0, 0, 1000, 700);
    Board().MoveWindow(200, 0, 420, 500);
    Board().SetListMode(false);
    ASSERT_TRUE(PumpUntil([this] { return !Board().IsLoading(); }));
    // Every file has its cell: three crossed out, the photograph's thumbnail.
    ASSERT_EQ(ThumbnailCount(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Item(i)->fileIndex, i);
        EXPECT_EQ((Item(i)->flags & kThumbnailUnreadable) != 0, i != 2);
        EXPECT_EQ(Item(i)->image != nullptr, i == 2);
        if (i != 2) {
            EXPECT_GT(RedPixelsInCell(i), 100);
        }
    }
    EXPECT_EQ(RedPixelsInCell(2), 0);

    // Load Selections with all four marked: the photograph goes into the
    // tray, one message names the three others.
    for (int i = 0; i < 4; ++i) Board().SetMarked(i, true);
    Prompter().ExpectMessageBox(AllThree(), IDOK);
    Board().LoadSelections(nullptr);
    EXPECT_TRUE(Prompter().Unused().empty());
    EXPECT_EQ(ChainNames(), std::vector<std::string>{Path("good.jpg")});

    // A double click on one of them names it alone, with why.
    CRect client;
    Board().GetClientRect(&client);
    const POINT cut = CImgBoard::CellOrigin(CImgBoard::GetCellLayout(client.Width(), 4), 1);
    Prompter().ExpectMessageBox("can't load image " + Path("cut.jpg") + ".\nThe file ends inside a segment.", IDOK);
    Board().DoubleClicked(POINT{cut.x + 40, cut.y + 40});
    EXPECT_TRUE(Prompter().Unused().empty());
    EXPECT_EQ(ChainNames(), std::vector<std::string>{Path("good.jpg")});
}

TEST_F(UnreadableFilesTest, TheListPreviewSaysWhyAndADoubleClickTellsIt)
{
    SKIP_WITHOUT_TESTDATA();
    const struct {
        int index;
        const char* why;
    } cases[] = {{0, kEmpty}, {1, kCutShort}, {3, kNotAnImage}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The photograph first, so that a stale preview would show.
        const int good = 2;
        ASSERT_TRUE(Board().LoadFiles(&good, 1, true, nullptr));
        ASSERT_NE(Board().GetPreviewImage(), nullptr);
        EXPECT_TRUE(Board().LoadFiles(&c.index, 1, true, nullptr));
        EXPECT_EQ(Board().GetPreviewImage(), nullptr);
        EXPECT_EQ(Board().GetPreviewFailure(), c.why);
        // The box shows the word and why in red.
        CWnd* preview = Board().GetDlgItem(CImgBoard::kPreview);
        ASSERT_NE(preview, nullptr);
        preview->Invalidate();
        win::PaintAll();
        RefPtr<Image> box = RefPtr<Image>::adopt(win::CaptureWindow(preview->m_hWnd));
        ASSERT_TRUE(box);
        int red = 0;
        for (int y = 0; y < box.get()->GetHeight(); ++y)
            for (int x = 0; x < box.get()->GetWidth(); ++x) {
                const unsigned char* p =
                    box.get()->GetData() + static_cast<size_t>(y) * box.get()->GetRowByte() + 3 * x;
                red += p[2] > 150 && p[1] < 80 && p[0] < 80;
            }
        EXPECT_GT(red, 20);
        // Loading it (a double click in the list) tells the user.
        std::string why = c.why;
        why[0] = static_cast<char>(std::toupper(why[0]));
        Prompter().ExpectMessageBox("can't load image " + Path(Board().FileName(c.index)) + ".\n" + why + ".", IDOK);
        win::user::DoubleClickListItem(Board().GetFileList()->m_hWnd, c.index);
        EXPECT_TRUE(Prompter().Unused().empty());
    }
    EXPECT_TRUE(ChainNames().empty());
}

TEST_F(UnreadableFilesTest, ADropOnTheTrayAndOpenImageNameThemOnce)
{
    SKIP_WITHOUT_TESTDATA();
    Manager().ShowImageTray();
    ImageTrayHost* host = Manager().GetImageTray()->GetHost();
    ASSERT_NE(host, nullptr);
    const std::vector<std::string> all = {Path("bad0.jpg"), Path("cut.jpg"), Path("good.jpg"), Path("notes.jpg")};
    Prompter().ExpectMessageBox(AllThree(), IDOK);
    win::user::DropFiles(host->m_hWnd, all, POINT{20, 20});
    EXPECT_TRUE(Prompter().Unused().empty());
    EXPECT_EQ(ChainNames(), std::vector<std::string>{Path("good.jpg")});

    // Open Image with the four chosen: the photograph's window opens.
    win::FileDialogAnswer answer;
    answer.ok = true;
    answer.paths = all;
    Prompter().ExpectFileDialog("Open Image File", answer);
    Prompter().ExpectMessageBox(AllThree(), IDOK);
    App().OnOpenImage();
    EXPECT_TRUE(Prompter().Unused().empty());
    EXPECT_NE(FindImageDoc(Path("good.jpg").c_str()), nullptr);
    for (const char* name : {"bad0.jpg", "cut.jpg", "notes.jpg"}) EXPECT_EQ(FindImageDoc(Path(name).c_str()), nullptr);

    // One file, as the command line or the recent-file list opens it.
    Prompter().ExpectMessageBox("can't load image " + Path("notes.jpg") + ".\nNot a JPEG, TIFF, BMP or GIF image.",
                                IDOK);
    EXPECT_EQ(App().OpenDocumentFile(Path("notes.jpg").c_str()), nullptr);
    EXPECT_TRUE(Prompter().Unused().empty());
    // A file that is not there (a recent file since removed).
    Prompter().ExpectMessageBox("can't load image " + Path("gone.jpg") + ".\nThe file does not exist.", IDOK);
    EXPECT_EQ(App().OpenDocumentFile(Path("gone.jpg").c_str()), nullptr);
    EXPECT_TRUE(Prompter().Unused().empty());
}

TEST_F(UnreadableFilesTest, AProjectWhosePhotographWasDamagedSaysWhichAndWhy)
{
    SKIP_WITHOUT_TESTDATA();
    const std::string folder = Folder("trip");
    for (const char* name : {"P1060370.JPG", "P1060371.JPG"})
        CopyFile(TestData(std::string("huginsample-durlach/half/") + name), folder + "/" + name);
    for (const char* name : {"P1060370.JPG", "P1060371.JPG"}) {
        const std::string path = folder + "/" + name;
        Image* image = nullptr;
        ASSERT_EQ(LoadImage(path.c_str(), &image), 1);
        Manager().AddImageFrame(MakeStampImage(image), path.c_str(), nullptr);
        ReleaseImage(image);
    }
    ASSERT_EQ(ChainNames().size(), 2u);
    win::FileDialogAnswer save;
    save.ok = true;
    save.paths = {folder + "/trip.kzp"};
    Prompter().ExpectFileDialog("Save Project", save);
    ASSERT_TRUE(Manager().SaveProject(false));
    // The second photograph is cut short on disk afterwards.
    const std::string damaged = folder + "/P1060371.JPG";
    WriteBytes(damaged, CutInsideHuffmanTable(testkit::ReadText(damaged)));
    Prompter().ExpectMessageBox("can't load image " + damaged + ".\nThe file ends inside a segment.", IDOK);
    EXPECT_FALSE(Manager().OpenProject((folder + "/trip.kzp").c_str()));
    EXPECT_TRUE(Prompter().Unused().empty());
}

}  // namespace
