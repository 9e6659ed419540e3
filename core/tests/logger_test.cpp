#include "core/logger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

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
