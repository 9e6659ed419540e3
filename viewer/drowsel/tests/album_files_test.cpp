// The album and the hand-over file on real files in a temporary folder.
#include "viewer/drowsel/album_files.h"

#include "core/logger.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

// Binary mode writes "\r\n" and a missing final line feed exactly as given, and the album tests
// depend on both.
void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

using testkit::ReadText;

class AlbumFilesTest : public ::testing::Test {
protected:
    // The test's own tmp folder becomes TMPDIR, which HandOverPath follows (see
    // HandOverFileInTheTemporaryFolder). No test sees another test's hand-over file. TearDown
    // removes the variable.
    void SetUp() override { setenv("TMPDIR", tmp.path().c_str(), 1); }
    void TearDown() override { unsetenv("TMPDIR"); }
    // dir holds albums and pictures, and tmp stands for the temporary folder.
    testkit::TempDir dir;
    testkit::TempDir tmp;
};

TEST_F(AlbumFilesTest, AlbumKeepsUsableEntriesInOrder)
{
    testkit::TempDir other;
    const std::string a = other.file("a.jpg");
    WriteText(a, "x");
    WriteText(dir.file("b.jpg"), "x");
    // A path longer than 255 characters stays one entry.
    std::string longName;
    // Four folders of 95 characters, each with its slash, plus "picture.jpg" give 4 * 96 + 11 =
    // 395 characters. Once dir's path is in front, the full path is over 400 characters (checked
    // below).
    for (int i = 0; i < 4; ++i) longName += std::string(95, char('p' + i)) + "/";
    longName += "picture.jpg";
    std::filesystem::create_directories(std::filesystem::path(dir.file(longName)).parent_path());
    WriteText(dir.file(longName), "x");
    WriteText(dir.file("c d.jpg"), "x");
    const std::string album = dir.file("album.txt");
    WriteText(album, "# a comment\n"
                     " b.jpg\n"
                     "\n" +
                         a + "\n"
                             "b.jpg\n"
                             "missing.jpg\n" +
                         longName + "\r\n"
                                    "c d.jpg");  // the last line has no line feed
    // " b.jpg" with its leading space is not taken as b.jpg, since a comes first in the result;
    // the later plain "b.jpg" line is the one kept. The comment, the blank line and missing.jpg
    // are dropped, the CRLF is stripped and the inner space of "c d.jpg" stays.
    std::vector<std::string> entries;
    LogCapture log;
    ASSERT_TRUE(drowsel::ReadAlbum(album, entries));
    // Relative entries come back as paths inside the album's own folder, and absolute ones come
    // back unchanged.
    const std::vector<std::string> expected{a, dir.file("b.jpg"), dir.file(longName), dir.file("c d.jpg")};
    EXPECT_EQ(entries, expected);
    EXPECT_GT(dir.file(longName).size(), 400u);
    // Skipping the missing picture logs no error.
    EXPECT_EQ(log.errorCount(), 0);
}

TEST_F(AlbumFilesTest, AbsoluteAndRelativeLines)
{
    struct Case {
        const char* line;
        bool absolute;
    } cases[] = {{"C:\\pics\\a.jpg", true}, {"/pics/a.jpg", true}, {"\\pics\\a.jpg", true},
                 {"b.jpg", false},          {"sub/b.jpg", false},  {"c", false}};
    // A drive letter or a leading slash or backslash makes a line absolute. Anything else is
    // relative to the album.
    for (const Case& c : cases) EXPECT_EQ(drowsel::IsAbsoluteAlbumEntry(c.line), c.absolute) << c.line;
    // The folder keeps its trailing separator, so an entry can be appended directly. A bare file
    // name gives an empty folder.
    EXPECT_EQ(drowsel::AlbumFolder("D:\\albums\\x.txt"), "D:\\albums\\");
    EXPECT_EQ(drowsel::AlbumFolder("/home/u/x.txt"), "/home/u/");
    EXPECT_EQ(drowsel::AlbumFolder("x.txt"), "");
}

TEST_F(AlbumFilesTest, MissingAlbumIsAnErrorAndAnAlbumOfNothingIsEmpty)
{
    // The list starts with a stale entry to show that a failed read still clears it.
    std::vector<std::string> entries{"stale"};
    {
        LogCapture log;
        EXPECT_FALSE(drowsel::ReadAlbum(dir.file("none.txt"), entries));
        EXPECT_TRUE(log.contains("ERROR ReadAlbum")) << log.text();
    }
    EXPECT_TRUE(entries.empty());
    WriteText(dir.file("gone.txt"), "# only\nmissing.jpg\n");
    // An album whose every line is dropped reads as success with no entries, unlike a missing
    // file.
    EXPECT_TRUE(drowsel::ReadAlbum(dir.file("gone.txt"), entries));
    EXPECT_TRUE(entries.empty());
}

TEST_F(AlbumFilesTest, AddToAlbumPutsThePictureFirstOnce)
{
    const std::string album = dir.file("album.txt");
    struct Case {
        std::string before;  // "<none>": no album file
        std::string picture;
        std::string after;
    } cases[] = {
        {"<none>", "/p/x.jpg", "/p/x.jpg\n"},
        {"", "/p/x.jpg", "/p/x.jpg\n"},
        {"/p/a.jpg\n/p/x.jpg\n# note\n\n/p/b.jpg", "/p/x.jpg", "/p/x.jpg\n/p/a.jpg\n# note\n/p/b.jpg\n"},
        {"/p/a.jpg\n/p/x.jpg.bak\n", "/p/x.jpg", "/p/x.jpg\n/p/a.jpg\n/p/x.jpg.bak\n"},
    };
    // The picture is put first and its old exact line is removed. A line that only begins with it
    // (x.jpg.bak) stays. Blank lines go, comments stay, and the result always ends in a line feed.
    for (const Case& c : cases) {
        // Each case starts afresh. The album is removed and written only when the case gives a
        // before-text.
        std::remove(album.c_str());
        if (c.before != "<none>") WriteText(album, c.before);
        ASSERT_TRUE(drowsel::AddToAlbum(album, c.picture));
        EXPECT_EQ(ReadText(album), c.after) << "before: " << c.before;
    }
    LogCapture log;
    // An album in a folder that does not exist cannot be written: the call returns false with an
    // error line.
    EXPECT_FALSE(drowsel::AddToAlbum(dir.file("no/such/folder/album.txt"), "/p/x.jpg"));
    EXPECT_TRUE(log.contains("ERROR AddToAlbum")) << log.text();
}

TEST_F(AlbumFilesTest, HandOverFileInTheTemporaryFolder)
{
    EXPECT_EQ(drowsel::HandOverPath(), tmp.file("quorvanealbum.txt"));
    EXPECT_EQ(drowsel::ReadHandOver(), "");  // no file: nothing handed over
    WriteText(tmp.file("quorvanealbum.txt"), "/pano/p.jpg\nsecond line\n");
    // Only the first line is handed over, and the rest of the file is ignored.
    EXPECT_EQ(drowsel::ReadHandOver(), "/pano/p.jpg");
    // After emptying, the file reads as empty and nothing more is handed over.
    ASSERT_TRUE(drowsel::EmptyHandOver());
    EXPECT_EQ(ReadText(tmp.file("quorvanealbum.txt")), "");
    EXPECT_EQ(drowsel::ReadHandOver(), "");
    // A temporary folder of any length.
    testkit::TempDir deep;
    // A 120-character folder name checks that the hand-over path is not cut at a fixed length.
    const std::string folder = deep.file(std::string(120, 't'));
    std::filesystem::create_directories(folder);
    setenv("TMPDIR", folder.c_str(), 1);
    WriteText(folder + "/quorvanealbum.txt", "/pano/q.jpg\n");
    EXPECT_EQ(drowsel::HandOverPath(), folder + "/quorvanealbum.txt");
    EXPECT_EQ(drowsel::ReadHandOver(), "/pano/q.jpg");
}

// Folders and empty files are no pictures; an album that is no album (a
// device, a huge file, a line no path has) is refused as a missing one.
TEST_F(AlbumFilesTest, WhatIsNoPictureOrNoAlbumIsRefused)
{
    WriteText(dir.file("a.jpg"), "x");
    WriteText(dir.file("empty.jpg"), "");
    std::filesystem::create_directories(dir.file("folder.jpg"));
    const std::string album = dir.file("album.txt");
    // The lines are a folder named like a picture, an empty file, a real picture, and the folder
    // again by absolute path. Only a.jpg survives.
    WriteText(album, "folder.jpg\nempty.jpg\na.jpg\n" + dir.file("folder.jpg") + "\n");
    std::vector<std::string> entries;
    ASSERT_TRUE(drowsel::ReadAlbum(album, entries));
    EXPECT_EQ(entries, std::vector<std::string>{dir.file("a.jpg")});

    // A link to /dev/zero makes an album with no end.
    std::filesystem::create_symlink("/dev/zero", dir.file("device.txt"));
    WriteText(dir.file("long.txt"), "a.jpg\n" + std::string(5000, 'p') + "\n");
    // A valid first line followed by 2 << 20 = 2,097,152 line feeds.
    WriteText(dir.file("huge.txt"), "a.jpg\n" + std::string(2 << 20, '\n'));
    for (const char* name : {"device.txt", "long.txt", "huge.txt"}) {
        // The stale entry again shows that a refused album leaves the list empty.
        entries = {"stale"};
        LogCapture log;
        EXPECT_FALSE(drowsel::ReadAlbum(dir.file(name), entries)) << name;
        EXPECT_TRUE(entries.empty()) << name;
        EXPECT_TRUE(log.contains("ERROR ReadAlbum")) << log.text();
        // Adding to it does not replace it (nor reads the device to its end).
        const bool device = std::string(name) == "device.txt";
        // Reading /dev/zero to its end would not finish, so no before-text is taken for the
        // device.
        const std::string before = device ? std::string() : ReadText(dir.file(name));
        EXPECT_FALSE(drowsel::AddToAlbum(dir.file(name), "/p/x.jpg")) << name;
        // The link is still a link afterwards, so the failed add did not replace it with a new
        // file.
        EXPECT_EQ(std::filesystem::is_symlink(dir.file(name)), device) << name;
        if (!device) {
            EXPECT_EQ(ReadText(dir.file(name)), before) << name;
        }
    }
}

// A write failing part-way keeps the album that was there.
TEST_F(AlbumFilesTest, AFailedAddKeepsTheOldAlbum)
{
    const std::string album = dir.file("album.txt");
    WriteText(album, "/p/a.jpg\n/p/b.jpg\n");
    {
        // FailingWrite makes writing fail while it is in scope.
        testkit::FailingWrite failing(1);
        EXPECT_FALSE(drowsel::AddToAlbum(album, "/p/x.jpg"));
    }
    EXPECT_EQ(ReadText(album), "/p/a.jpg\n/p/b.jpg\n");
    // Only album.txt is in the folder, so no copy from the failed write is left behind.
    EXPECT_EQ(testkit::FolderNames(dir.path().string()), std::vector<std::string>{"album.txt"});
}

// The hand-over file lies in a folder others can write to: a link planted
// in its place is never followed, neither to read nor to empty, and a file
// of another user is not taken.
TEST_F(AlbumFilesTest, APlantedHandOverIsNeitherFollowedNorTaken)
{
    const std::string handOver = tmp.file("quorvanealbum.txt");
    const std::string victim = dir.file("victim.txt");
    WriteText(victim, "/pano/not-handed-over.jpg\n");
    // A link to another file is planted where the hand-over file belongs.
    std::filesystem::create_symlink(victim, handOver);
    LogCapture log;
    // Reading through the link is refused with an error, so the victim's line is never handed
    // over.
    EXPECT_EQ(drowsel::ReadHandOver(), "");
    EXPECT_TRUE(log.contains("ERROR ReadHandOver")) << log.text();
    // Emptying succeeds without touching the victim: the link is replaced by an empty regular
    // file.
    ASSERT_TRUE(drowsel::EmptyHandOver());
    EXPECT_EQ(ReadText(victim), "/pano/not-handed-over.jpg\n");
    EXPECT_FALSE(std::filesystem::is_symlink(handOver));
    EXPECT_EQ(ReadText(handOver), "");

    // Another user's file (as root, one given to "nobody").
    std::filesystem::remove(handOver);
    WriteText(handOver, "/pano/planted.jpg\n");
    // Giving the file away needs root, so the other-user check runs only as root. Otherwise only
    // the link case is covered.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(handOver.c_str(), 65534, 65534), 0);
        EXPECT_EQ(drowsel::ReadHandOver(), "");
    }
}

}  // namespace
