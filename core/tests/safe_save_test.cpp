// Saving beside the target and renaming over it: a save that fails at any
// write, on the seam or on a real file-size limit, leaves the old file byte
// for byte and no temporary file; a good save replaces the content and
// keeps the replaced file's permissions; a link planted where an owner-only
// file goes is replaced, never followed.
#include "core/safe_save.h"

#include "core/logger.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using Folder = testkit::TempDir;

// The names in the folder: a save must leave nothing but its target.
std::vector<std::string> Names(const Folder& folder) { return testkit::FolderNames(folder.path().string()); }

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A content large enough to take several writes of the stream's buffer.
std::string Content(size_t bytes, char seed)
{
    std::string text(bytes, ' ');
    for (size_t i = 0; i < bytes; ++i) text[i] = static_cast<char>(seed + static_cast<char>(i % 23));
    return text;
}

bool Save(const std::string& path, const std::string& text, SafeSave::Access access = SafeSave::Access::Shared)
{
    SafeSave save(path, access);
    if (!save.Begin()) return false;
    // In pieces, as the writers write.
    for (size_t at = 0; at < text.size(); at += 1000)
        if (!save.Write(text.data() + at, std::min<size_t>(1000, text.size() - at))) break;
    return save.Commit();
}

struct SeamOff {
    ~SeamOff() { SafeSave::FailNthWrite(0); }
};

TEST(SafeSave, AWriteFailingAnywhereKeepsTheOldFileAndLeavesNoTemporaryFile)
{
    const std::string old = Content(5000, 'a');
    const std::string replacement = Content(100000, 'k');
    SeamOff off;
    for (int n : {1, 2, 5, 13}) {
        Folder folder;
        const std::string path = folder.file("pano.jpg");
        Write(path, old);
        SafeSave::FailNthWrite(n);
        LogCapture log;
        EXPECT_FALSE(Save(path, replacement)) << n;
        EXPECT_TRUE(log.contains("ERROR SafeSave::Save: cannot write it for " + path)) << log.text();
        EXPECT_EQ(Read(path), old) << n;
        EXPECT_EQ(Names(folder), std::vector<std::string>{"pano.jpg"}) << n;
    }
    // A new file that fails is not made at all.
    Folder folder;
    SafeSave::FailNthWrite(3);
    EXPECT_FALSE(Save(folder.file("new.tif"), replacement));
    EXPECT_TRUE(Names(folder).empty());
    SafeSave::FailNthWrite(0);
    EXPECT_TRUE(Save(folder.file("new.tif"), replacement));
    EXPECT_EQ(Read(folder.file("new.tif")), replacement);
}

TEST(SafeSave, AFileSystemThatTakesNoMoreKeepsTheOldFile)
{
    Folder folder;
    const std::string path = folder.file("project.kzp");
    const std::string old = Content(3000, 'a');
    Write(path, old);
    struct rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 20000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved50k = Save(path, Content(50000, 'x'));
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(saved50k);
    EXPECT_EQ(Read(path), old);
    EXPECT_EQ(Names(folder), std::vector<std::string>{"project.kzp"});
}

TEST(SafeSave, AGoodSaveReplacesTheContentAndKeepsThePermissions)
{
    Folder folder;
    const std::string path = folder.file("fendrake.cfg");
    Write(path, "old\n");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(Save(path, "[Focal] 28.000000 3\n"));
    EXPECT_EQ(Read(path), "[Focal] 28.000000 3\n");
    struct stat info{};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(Names(folder), std::vector<std::string>{"fendrake.cfg"});

    // A new file takes the usual permissions under the umask.
    const mode_t mask = umask(027);
    ASSERT_TRUE(Save(folder.file("new.cfg"), "x"));
    umask(mask);
    ASSERT_EQ(stat(folder.file("new.cfg").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(SafeSave, AnAbandonedSaveLeavesTheOldFile)
{
    Folder folder;
    const std::string path = folder.file("album.txt");
    Write(path, "a.jpg\n");
    {
        SafeSave save(path);
        ASSERT_TRUE(save.Begin());
        ASSERT_TRUE(save.Write("b.jpg\n", 6));
        // The writer gave up (an encoder error): no Commit.
    }
    EXPECT_EQ(Read(path), "a.jpg\n");
    EXPECT_EQ(Names(folder), std::vector<std::string>{"album.txt"});
}

TEST(SafeSave, TheStreamSeeksBackToPatchWhatItWrote)
{
    Folder folder;
    const std::string path = folder.file("x.tif");
    SafeSave save(path);
    ASSERT_TRUE(save.Begin());
    ASSERT_EQ(std::fputs("abcdef", save.Stream()), 1);
    EXPECT_EQ(std::ftell(save.Stream()), 6);
    ASSERT_EQ(std::fseek(save.Stream(), 2, SEEK_SET), 0);
    ASSERT_EQ(std::fputc('X', save.Stream()), 'X');
    ASSERT_TRUE(save.Commit());
    EXPECT_EQ(Read(path), "abXdef");
}

TEST(SafeSave, ALinkToAUsersFileKeepsPointingToTheReplacedFile)
{
    Folder folder;
    const std::string real = folder.file("real.jpg");
    const std::string link = folder.file("link.jpg");
    Write(real, "old");
    fs::create_symlink(real, link);
    ASSERT_TRUE(Save(link, "new"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Read(real), "new");
}

TEST(SafeSave, AnOwnerOnlyFileReplacesAPlantedLinkAndNeverFollowsIt)
{
    Folder folder;
    const std::string victim = folder.file("victim.txt");
    const std::string handOver = folder.file("quorvanealbum.txt");
    Write(victim, "precious\n");
    fs::create_symlink(victim, handOver);
    ASSERT_TRUE(Save(handOver, "/pano/p.jpg\n", SafeSave::Access::OwnerOnly));
    EXPECT_EQ(Read(victim), "precious\n");
    EXPECT_FALSE(fs::is_symlink(handOver));
    EXPECT_EQ(Read(handOver), "/pano/p.jpg\n");
    struct stat info{};
    ASSERT_EQ(lstat(handOver.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(SafeSave, TargetsThatAreNoRegularFiles)
{
    Folder folder;
    // A pipe planted where an owner-only file goes is refused.
    const std::string pipe = folder.file("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    {
        LogCapture log;
        SafeSave save(pipe, SafeSave::Access::OwnerOnly);
        EXPECT_FALSE(save.Begin());
        EXPECT_TRUE(log.contains("not a regular file")) << log.text();
    }
    // A device is written directly and never removed: a full one fails.
    EXPECT_FALSE(Save("/dev/full", Content(20000, 'a')));
    EXPECT_TRUE(fs::exists("/dev/full"));
    EXPECT_TRUE(Save("/dev/null", Content(20000, 'a')));
    // A folder cannot be replaced by a file.
    fs::create_directory(folder.file("sub"));
    EXPECT_FALSE(Save(folder.file("sub"), "x"));
    EXPECT_TRUE(fs::is_directory(folder.file("sub")));
    // Nor can a file be made in a folder that does not exist.
    EXPECT_FALSE(Save(folder.file("none/x.jpg"), "x"));
}

}  // namespace
