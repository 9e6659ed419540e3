#include "core/logger.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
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
