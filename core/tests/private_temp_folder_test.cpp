// The program's own temporary folder: made once, inside $TMPDIR, for its
// user only, named after its process; made again after a failure; removed
// with its files; left alone by a child that ends after a fork; those of
// killed runs removed at the next start, and nothing else. And the opening of files a user names:
// regular files only, without waiting on a pipe, with the system's reason.
#include "core/private_temp_folder.h"
#include "core/regular_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A folder of the test's own, named as $TMPDIR while the object lives.
class OwnTmpdir {
public:
    OwnTmpdir()
    {
        char pattern[] = "/tmp/fendrake_core_test_XXXXXX";
        m_path = ::mkdtemp(pattern) ? pattern : "";
        const char* old = std::getenv("TMPDIR");
        m_had = old != nullptr;
        if (old) m_old = old;
        setenv("TMPDIR", m_path.c_str(), 1);
    }
    ~OwnTmpdir()
    {
        RemovePrivateTempFolder();
        if (m_had)
            setenv("TMPDIR", m_old.c_str(), 1);
        else
            unsetenv("TMPDIR");
        std::error_code ignored;
        fs::permissions(m_path, fs::perms::owner_all, ignored);
        fs::remove_all(m_path, ignored);
    }
    OwnTmpdir(const OwnTmpdir&) = delete;
    OwnTmpdir& operator=(const OwnTmpdir&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path, m_old;
    bool m_had = false;
};

TEST(PrivateTempFolder, MadeOnceInsideTmpdirForThisUserOnlyAndRemovedWithItsFiles)
{
    OwnTmpdir tmp;
    ASSERT_FALSE(tmp.path().empty());
    EXPECT_EQ(SharedTempFolder(), tmp.path());
    int error = -1;
    const std::string folder = PrivateTempFolder(&error);
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(error, 0);
    EXPECT_EQ(fs::path(folder).parent_path(), fs::path(tmp.path()));
    struct stat info{};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(PrivateTempFolder(), folder) << "one folder for the whole run";
    std::ofstream(folder + "/kzbl_x.tiff") << "x";
    fs::create_directories(folder + "/sub");
    std::ofstream(folder + "/sub/y") << "y";

    // A child that ends normally after a fork leaves the folder alone.
    std::fflush(nullptr);  // the child's end must not write the parent's output again
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RemovePrivateTempFolder();  // what its end would do
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(fs::exists(folder + "/kzbl_x.tiff"));

    RemovePrivateTempFolder();
    EXPECT_FALSE(fs::exists(folder));
    const std::string again = PrivateTempFolder();
    ASSERT_FALSE(again.empty());
    EXPECT_NE(again, folder);
}

// A shared folder that takes nothing: an empty name with the reason, and
// the next call, once the folder takes files again, makes the folder.
TEST(PrivateTempFolder, AFolderThatTakesNothingGivesTheReasonAndIsTriedAgain)
{
    OwnTmpdir tmp;
    const std::string missing = tmp.path() + "/not there";
    setenv("TMPDIR", missing.c_str(), 1);
    int error = 0;
    EXPECT_EQ(PrivateTempFolder(&error), "");
    EXPECT_EQ(error, ENOENT);
    fs::create_directories(missing);
    const std::string folder = PrivateTempFolder(&error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(fs::path(folder).parent_path(), fs::path(missing));
}

// A process that has ended: a child, reaped.
pid_t EndedProcess()
{
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// The folders of runs killed before they could remove theirs go: this
// program's name, this user's, a process that no longer exists. A running
// process's folder (this one's included), other users', links, files and
// names of any other form stay.
TEST(PrivateTempFolder, TheFoldersOfKilledRunsAreRemovedAndNothingElse)
{
    OwnTmpdir tmp;
    const std::string own = PrivateTempFolder();
    ASSERT_FALSE(own.empty());
    const std::string ownName = fs::path(own).filename().string();
    EXPECT_TRUE(ownName.starts_with("fendrake-" + std::to_string(::getpid()) + "-")) << ownName;
    EXPECT_EQ(ownName.size(), std::string("fendrake-" + std::to_string(::getpid()) + "-").size() + 6) << ownName;

    const std::string ended = std::to_string(EndedProcess());
    const std::string target = tmp.path() + "/target";
    fs::create_directories(target);
    std::ofstream(target + "/kept") << "x";
    enum Kind { kFolder, kLink, kFile, kForeign };
    struct Case {
        std::string name;
        Kind kind;
        bool removed;
    };
    const Case cases[] = {
        {"fendrake-" + ended + "-a1B2c3", kFolder, true},
        {"fendrake-" + std::to_string(::getpid()) + "-Zz9Yy8", kFolder, false},  // runs
        {"fendrake-1-abcdef", kFolder, false},                                   // init's: runs
        {"fendrake-a1B2c3", kFolder, false},                                     // no process in it
        {"fendrake-" + ended + "-a1B2c", kFolder, false},
        {"fendrake-" + ended + "-a1B2c3d", kFolder, false},
        {"fendrake_" + ended + "_a1B2c3", kFolder, false},
        {"fendrake-" + ended + "-link00", kLink, false},
        {"fendrake-" + ended + "-file00", kFile, false},
        {"fendrake-" + ended + "-other0", kForeign, false},
    };
    for (const Case& c : cases) {
        const std::string path = tmp.path() + "/" + c.name;
        if (c.kind == kLink) {
            fs::create_directory_symlink(target, path);
        } else if (c.kind == kFile) {
            std::ofstream(path) << "x";
        } else {
            fs::create_directories(path + "/sub");
            std::ofstream(path + "/sub/chip.tif") << "x";
            // Another user's folder: only root can make one.
            if (c.kind == kForeign && (::geteuid() != 0 || ::chown(path.c_str(), 4242, 4242) != 0))
                fs::remove_all(path);
        }
    }
    EXPECT_EQ(RemoveStalePrivateTempFolders(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.kind == kForeign && ::geteuid() != 0) continue;
        EXPECT_EQ(fs::exists(fs::symlink_status(tmp.path() + "/" + c.name)), !c.removed);
    }
    EXPECT_TRUE(fs::exists(target + "/kept")) << "a link was followed";
    EXPECT_TRUE(fs::exists(own)) << "the running program's own folder";
}

// Files a user names are opened only when they are regular files, and a
// pipe without a writer is refused at once (it used to hold the program in
// open() without end).
TEST(RegularFile, OnlyRegularFilesAndNeverAWaitOnAPipe)
{
    OwnTmpdir tmp;
    const std::string file = tmp.path() + "/photo.jpg", pipe = tmp.path() + "/pipe.jpg";
    std::ofstream(file) << "bytes";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_directories(tmp.path() + "/folder.jpg");
    fs::create_symlink(file, tmp.path() + "/link.jpg");
    struct Case {
        std::string path;
        int error;  // 0: opens
        const char* text;
    };
    const Case cases[] = {
        {file, 0, nullptr},
        {tmp.path() + "/link.jpg", 0, nullptr},  // a link to a regular file is followed
        {pipe, kNotRegularFile, "not a regular file"},
        {"/dev/zero", kNotRegularFile, "not a regular file"},
        {tmp.path() + "/folder.jpg", kNotRegularFile, "not a regular file"},
        {tmp.path() + "/missing.jpg", ENOENT, "No such file or directory"},
        {"", ENOENT, "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        int error = -1;
        FILE* stream = OpenRegularFileStream(c.path.c_str(), &error);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(stream != nullptr, c.error == 0);
        if (stream) {
            char text[8] = {};
            EXPECT_EQ(std::fread(text, 1, 5, stream), 5u);
            EXPECT_STREQ(text, "bytes");
            std::fclose(stream);
        } else {
            EXPECT_EQ(RegularFileErrorText(error), c.text);
        }
    }
    // Without following links, for files in folders others can write to.
    int error = 0;
    EXPECT_LT(OpenRegularFile((tmp.path() + "/link.jpg").c_str(), &error, true), 0);
    EXPECT_EQ(error, kNotRegularFile);
}

}  // namespace
