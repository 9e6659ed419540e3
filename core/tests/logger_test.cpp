#include "core/logger.h"

#include "core/regular_file.h"
#include "testkit/another_user.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

TEST(Logger, CaptureSeesLinesAtOrBelowTheLevel)
{
    Logger::setLogLevel(3);
    LogCapture capture;
    Logger::log("ERROR Image::Init() size=%d", 1, 42);
    Logger::log("detail %s", 4, "hidden");
    Logger::logMsg("Enter Stitch", 3);
    EXPECT_EQ(capture.text(), "ERROR Image::Init() size=42\nEnter Stitch\n");
    EXPECT_EQ(capture.errorCount(), 1);
    Logger::setLogLevel(4);
}

TEST(Logger, WritesTheLogFileInTheGivenFolder)
{
    const auto dir = std::filesystem::temp_directory_path() / "fendrake_logger_test";
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(Logger::setLogOn("Fendrake", dir.c_str()));
    EXPECT_TRUE(Logger::isLogOn());
    Logger::log("ERROR Test::Run() code %d", 1, 7);
    const std::string name = Logger::getLogFileName();
    Logger::setLogOff();
    EXPECT_EQ(name, (dir / "Fendrake.log").string());
    std::ifstream in(name);
    std::stringstream all;
    all << in.rdbuf();
    EXPECT_NE(all.str().find("[1] ERROR Test::Run() code 7"), std::string::npos);
    std::filesystem::remove_all(dir);
}

// A pipe under the log's name, with or without a reader at its other end,
// is refused at once: the program neither waits in the opening for a
// reader nor writes its log into someone's pipe.
TEST(Logger, OnlyARegularFileTakesTheLogAndAPipeIsNeverWaitedOn)
{
    for (const bool reader : {false, true}) {
        SCOPED_TRACE(reader ? "a reader at the other end" : "no reader");
        testkit::TempDir dir;
        const std::string log = dir.file("Fendrake.log");
        ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
        const int readEnd = reader ? ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        ASSERT_EQ(readEnd >= 0, reader);
        // In a child: an opening that waits would hold the test otherwise.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) _exit(Logger::setLogOn("Fendrake", dir.path().c_str()) ? 1 : 0);
        int status = 0;
        pid_t ended = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (ended == 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "the log's opening waits on the pipe";
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the pipe took the log";
        }
        if (readEnd >= 0) {
            char byte = 0;
            EXPECT_LE(::read(readEnd, &byte, 1), 0) << "the log was written into the pipe";
            ::close(readEnd);
        }
        struct stat info{};
        ASSERT_EQ(lstat(log.c_str(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
    }
}

// The log folder may lie in a folder others can write to (an application
// data folder on a shared disk), where another user could make the log
// folder first, open to all, and plant a link to a file of the user under
// the log's name, or a second name (a hard link) of such a file. The log
// is then refused, says why, and the user's file stays as it was; the
// user's own folder, with the user's own link in it, takes the log, unless
// others can write there and the folder is not sticky (a team folder,
// where any member could have renamed the user's link to the log's name).
TEST(Logger, TheLogIsNeverWrittenThroughAnotherUsersLinkOrFolder)
{
    enum class Planted { Nothing, Link, HardLink, LinkOfAnotherUser };
    struct Case {
        const char* what;
        mode_t folderMode;
        Planted planted;
        bool folderOfAnotherUser;  // as another user made it, seen from the logger
        const char* refusal;       // null when the log is taken
    } cases[] = {
        {"a folder another user made, open to all, with a link to the user's file", 0777, Planted::Link, true,
         "a link of another user in a folder others can write to"},
        {"a folder another user made, empty", 0777, Planted::Nothing, true, "a file or folder of another user"},
        {"a folder another user made, only its owner writes", 0755, Planted::Nothing, true,
         "a file or folder of another user"},
        {"the user's own team folder, a link of another user", 02775, Planted::LinkOfAnotherUser, false,
         "a link of another user in a folder others can write to"},
        {"the user's own team folder, a second name of the user's file", 02775, Planted::HardLink, false,
         "a file or folder of another user"},
        {"the user's own folder, the user's own link", 0700, Planted::Link, false, nullptr},
        {"the user's own team folder, the user's own link", 02775, Planted::Link, false,
         "a link in a folder others can write to that is not sticky"},
        {"the user's own sticky team folder, the user's own link", 03775, Planted::Link, false, nullptr},
        {"the user's own team folder, nothing planted", 02775, Planted::Nothing, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.planted == Planted::LinkOfAnotherUser && ::geteuid() != 0) {
            std::printf("skipped (only root can give a link to another user): %s\n", c.what);
            continue;
        }
        testkit::TempDir root;
        const std::string folder = root.file("Quorvane/log"), precious = root.file("precious.txt");
        ASSERT_TRUE(std::filesystem::create_directories(folder));
        { std::ofstream(precious) << "precious\n"; }
        const std::string log = folder + "/Fendrake.log";
        if (c.planted == Planted::Link || c.planted == Planted::LinkOfAnotherUser)
            std::filesystem::create_symlink(precious, log);
        if (c.planted == Planted::LinkOfAnotherUser) {
            ASSERT_EQ(lchown(log.c_str(), 65534, 65534), 0);
        }
        if (c.planted == Planted::HardLink) std::filesystem::create_hard_link(precious, log);
        ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
        bool on = false;
        std::string errors, file;
        int cause = 0;
        {
            std::optional<testkit::ActingAsAnotherUser> other;
            if (c.folderOfAnotherUser) other.emplace();
            LogCapture capture;
            on = Logger::setLogOn("Fendrake", folder.c_str(), &file, &cause);
            errors = capture.text();
        }
        // What the user is told, as the error line says it.
        EXPECT_EQ(file, log);
        if (on) Logger::log("ERROR Test::Run() a line of the log", 1);
        Logger::setLogOff();
        chmod(folder.c_str(), 0700);
        std::ifstream in(c.planted == Planted::Nothing ? log : precious);
        std::stringstream read;
        read << in.rdbuf();
        if (c.refusal) {
            EXPECT_FALSE(on);
            EXPECT_NE(errors.find("ERROR Logger::setLogOn: cannot open " + log + ": " + c.refusal), std::string::npos)
                << errors;
            EXPECT_EQ(RegularFileErrorText(cause), c.refusal);
            if (c.planted == Planted::Nothing) {
                EXPECT_FALSE(std::filesystem::exists(log));
            } else {
                EXPECT_EQ(read.str(), "precious\n");
            }
        } else {
            EXPECT_TRUE(on) << errors;
            EXPECT_EQ(cause, 0);
            EXPECT_NE(read.str().find("a line of the log"), std::string::npos);
        }
    }
}

// The log folder is one another member made in a team folder, their own
// and open to nobody else, and under the log's name lies a link to a file
// of the user: the member's, or the user's own that the member moved in
// from the team folder (a link keeps its owner). Followed, it would end in
// a folder of the user's own, at a regular file of the user's, and the log
// would be appended to that file. It is refused as a save refuses it, and
// so is the user's own link in a log folder of the user's that the group
// writes (not sticky); in a log folder only the user writes it is
// followed. The folders and the links belong to the named users for real.
TEST(Logger, TheLogIsNeverWrittenThroughALinkInAnotherUsersOwnFolder)
{
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give folders and links to other users";
    constexpr uid_t kUser = 60201, kOther = 60202;
    struct Case {
        const char* what;
        uid_t linkOwner;
        uid_t logFolderOwner;
        mode_t logFolderMode;
        int cause;  // 0 when the log is taken
    } cases[] = {
        {"the other member's link", kOther, kOther, 0755, kLinkInForeignFolder},
        {"the user's own link, moved into the member's folder", kUser, kOther, 0755, kLinkInForeignFolder},
        {"the user's own link in a log folder of the user's its group writes", kUser, kUser, 02775,
         kLinkInOpenFolder},
        {"the user's own link in a log folder of the user's", kUser, kUser, 0755, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::TempDir root;
        const std::string team = root.file("team"), mine = root.file("mine");
        const std::string folder = team + "/other/state/Quorvane/log", log = folder + "/Fendrake.log";
        const std::string notes = mine + "/notes.txt";
        ASSERT_TRUE(std::filesystem::create_directories(folder) && std::filesystem::create_directory(mine));
        { std::ofstream(notes) << "notes\n"; }
        std::filesystem::create_symlink(notes, log);
        ASSERT_EQ(chmod(team.c_str(), 02775), 0);
        for (const std::string& own : {mine, notes}) ASSERT_EQ(chown(own.c_str(), kUser, kUser), 0);
        for (std::string at = folder; at != team; at = std::filesystem::path(at).parent_path().string())
            ASSERT_EQ(chown(at.c_str(), kOther, kOther), 0);
        ASSERT_EQ(chown(folder.c_str(), c.logFolderOwner, c.logFolderOwner), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.logFolderMode), 0);
        ASSERT_EQ(lchown(log.c_str(), c.linkOwner, c.linkOwner), 0);
        struct stat before{};
        ASSERT_EQ(stat(notes.c_str(), &before), 0);
        bool on = false;
        std::string errors, file;
        int cause = -1;
        {
            testkit::ActingAsAnotherUser user(kUser);
            LogCapture capture;
            on = Logger::setLogOn("Fendrake", folder.c_str(), &file, &cause);
            errors = capture.text();
        }
        if (on) Logger::log("ERROR Test::Run() a line of the log", 1);
        Logger::setLogOff();
        EXPECT_EQ(on, c.cause == 0) << errors;
        EXPECT_EQ(cause, c.cause);
        EXPECT_EQ(file, log);
        EXPECT_TRUE(std::filesystem::is_symlink(log));
        if (c.cause != 0) {
            EXPECT_EQ(testkit::ReadText(notes), "notes\n");
            struct stat after{};
            ASSERT_EQ(stat(notes.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_NE(errors.find("ERROR Logger::setLogOn: cannot open " + log + ": " + RegularFileErrorText(c.cause)),
                      std::string::npos)
                << errors;
        } else {
            EXPECT_NE(testkit::ReadText(notes).find("a line of the log"), std::string::npos);
        }
    }
}

// A caller tells the user why a step failed with the first error line the
// step logged on its thread, in the words after the code's name; nothing is
// kept when no log output is on, nor lines of another thread or level.
TEST(Logger, AnErrorNoteKeepsTheFirstErrorLineOfItsThread)
{
    Logger::setLogOff();
    LogErrorNote note;
    Logger::log("detail %d", 4, 1);
    std::thread([] { Logger::log("ERROR Other::Thread() %s", 1, "elsewhere"); }).join();
    EXPECT_TRUE(note.First().empty());
    Logger::log("ERROR GetJpegHeader(): the file ends inside a %s", 1, "Huffman table");
    Logger::logMsg("ERROR LoadImageWMap: second", 1);
    EXPECT_EQ(note.First(), "ERROR GetJpegHeader(): the file ends inside a Huffman table");
    EXPECT_EQ(note.Reason(), "the file ends inside a Huffman table");
    {
        LogErrorNote inner;
        Logger::logMsg("ERROR TiffReader::ReadStrip compressed strips are refused", 1);
        EXPECT_EQ(inner.Reason(), "compressed strips are refused");
    }
    EXPECT_EQ(note.First(), "ERROR GetJpegHeader(): the file ends inside a Huffman table");

    const struct {
        const char* line;
        const char* reason;
    } cases[] = {
        {"ERROR RansacFilter: dropped 2 matches", "dropped 2 matches"},
        {"ERROR cannot make a temporary file", "cannot make a temporary file"},
        {"ERROR Reader::Read(): : odd", "odd"},
        {"a plain line", "a plain line"},
    };
    for (const auto& c : cases) {
        LogErrorNote one;
        Logger::logMsg(c.line, 1);
        EXPECT_EQ(one.Reason(), c.reason) << c.line;
    }
}
