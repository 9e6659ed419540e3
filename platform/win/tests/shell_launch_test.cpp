// The shell launcher with launching on, as on a display: a program of the
// program folder ("\\X.exe") runs with its parameters and is reaped when it
// ends, an existing file goes to xdg-open, which is reaped too, and a
// program or file that is not there is refused without xdg-open being
// asked. A stand-in xdg-open on the PATH records what it was given.
#include "platform/win/services/shell.h"
#include "platform/win/services/file_system.h"
#include "platform/win/tests/win_test_fixture.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// An executable shell script.
void WriteLaunchScript(const fs::path& path, const std::string& body)
{
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
}

// Waits (a hang guard) until `path` holds a whole line; its first line.
std::string AwaitLaunchRecord(const fs::path& path)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream in(path);
        std::string line;
        if (std::getline(in, line) && !in.eof()) return line;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}

// True once the process is gone: ended and reaped (a zombie still has its
// /proc entry).
bool LaunchedProcessReaped(int pid)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        struct stat st {};
        if (stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class ShellLaunchTest : public WinTest {
protected:
    void SetUp() override
    {
        WinTest::SetUp();
        fs::create_directories(Programs());
        fs::create_directories(Tools());
        // The stand-in opener writes its process id and argument, then ends.
        WriteLaunchScript(fs::path(Tools()) / "xdg-open", "echo \"$$ $1\" >> '" + Home().file("opened") + "'\n");
        const char* path = std::getenv("PATH");
        m_path = path ? path : "";
        setenv("PATH", (Tools() + ":" + m_path).c_str(), 1);
        win::SetProgramFolder(Programs());
        win::SetShellLaunching(true);
    }
    void TearDown() override
    {
        win::SetShellLaunching(false);
        setenv("PATH", m_path.c_str(), 1);
        WinTest::TearDown();
    }
    std::string Programs() const { return Home().file("programs"); }
    std::string Tools() const { return Home().file("tools"); }
    static bool Succeeded(HINSTANCE result) { return reinterpret_cast<uintptr_t>(result) > 32; }

private:
    std::string m_path;
};

TEST_F(ShellLaunchTest, AProgramBesideTheApplicationRunsAndIsReaped)
{
    WriteLaunchScript(fs::path(Programs()) / "Probe", "echo \"$$ $1|$2\" > '" + Home().file("ran") + "'\n");
    ASSERT_TRUE(Succeeded(ShellExecute(nullptr, "open", "\\Probe.exe", "c \"/a b/pano.jpg\"", nullptr, SW_SHOWNORMAL)));
    const std::string ran = AwaitLaunchRecord(Home().file("ran"));
    ASSERT_FALSE(ran.empty()) << "the program did not run";
    const int pid = std::stoi(ran);
    EXPECT_EQ(ran.substr(ran.find(' ') + 1), "c|/a b/pano.jpg");
    EXPECT_TRUE(LaunchedProcessReaped(pid)) << "the ended program stays a zombie";
    EXPECT_FALSE(fs::exists(Home().file("opened"))) << "a program is not handed to xdg-open";
}

TEST_F(ShellLaunchTest, AFileGoesToXdgOpenWhichIsReaped)
{
    const std::string movie = Home().file("pano.mov");
    std::ofstream(movie) << "movie";
    ASSERT_TRUE(Succeeded(ShellExecute(nullptr, "open", movie.c_str(), nullptr, nullptr, SW_SHOWNORMAL)));
    const std::string opened = AwaitLaunchRecord(Home().file("opened"));
    ASSERT_FALSE(opened.empty()) << "xdg-open was not started";
    EXPECT_EQ(opened.substr(opened.find(' ') + 1), movie);
    EXPECT_TRUE(LaunchedProcessReaped(std::stoi(opened))) << "the ended xdg-open stays a zombie";
}

TEST_F(ShellLaunchTest, WhatIsNotThereIsRefusedWithoutXdgOpen)
{
    const struct {
        const char* file;
        const char* why;
    } cases[] = {
        {"\\Missing.exe", "a program not in the program folder"},
        {"C:\\Quorvane\\Missing.exe", "a program not at its path"},
        {"/nowhere/pano.jpg", "a file that does not exist"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(ShellExecute(nullptr, "open", c.file, nullptr, nullptr, SW_SHOWNORMAL)),
                  2u)
            << c.why;
    }
    // Give a wrongly started opener the time to leave its record.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(Home().file("opened"))) << testkit::ReadText(Home().file("opened"));
}

}  // namespace
