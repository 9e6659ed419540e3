// The browser driver's end of a browser (drive_page.js): the browser's
// profile goes only once nothing the browser started names it, since
// Chromium's crash handlers outlive the browser and write into the profile
// until they end. A shell whose command line names the profile stands in for
// such a handler: it writes its report there when the test lets it go.
#include "testkit/hang_guard.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// A program run with its standard input and output on pipes of the test's
// own, and `variable`=`value` added to its environment.
class PipedProgram {
public:
    PipedProgram(const std::vector<std::string>& argv, const std::string& variable = {}, const std::string& value = {})
    {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        std::vector<char*> args, env;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (char** e = environ; *e; ++e) env.push_back(*e);
        const std::string added = variable + "=" + value;
        if (!variable.empty()) env.push_back(const_cast<char*>(added.c_str()));
        env.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::execve(args[0], args.data(), env.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        m_input = in[1];
        m_output = ::fdopen(out[0], "r");
    }
    ~PipedProgram()
    {
        if (m_pid > 0) ::kill(m_pid, SIGKILL);
        CloseInput();
        Wait();
        if (m_output) std::fclose(m_output);
    }
    PipedProgram(const PipedProgram&) = delete;
    PipedProgram& operator=(const PipedProgram&) = delete;
    bool Started() const { return m_pid > 0 && m_output; }
    // The next line it writes, without its end; empty once it closed its
    // output.
    std::string Line()
    {
        char buffer[4096];
        if (!m_output || !std::fgets(buffer, sizeof buffer, m_output)) return {};
        std::string line = buffer;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        return line;
    }
    void CloseInput()
    {
        if (m_input >= 0) ::close(m_input);
        m_input = -1;
    }
    // Its exit status once it ended (-1 when it was ended by a signal).
    int Wait()
    {
        int status = 0;
        if (m_pid <= 0 || ::waitpid(m_pid, &status, 0) != m_pid) return -1;
        m_pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void End()
    {
        if (m_pid > 0) ::kill(m_pid, SIGKILL);
    }

private:
    int m_pid = 0;
    int m_input = -1;
    FILE* m_output = nullptr;
};

}  // namespace

TEST(BrowserDriver, RemovesTheProfileOnlyOnceNothingNamingItRuns)
{
    const testkit::TempDir home;
    const std::string profile = home.file("profile");
    ASSERT_TRUE(std::filesystem::create_directory(profile));
    // The stand-in handler: says it runs, waits to be let go, then writes its
    // report into the profile (failing, with a status of 1, when the profile
    // is gone).
    PipedProgram handler({"/bin/sh", "-c", "echo running; read line; echo report > \"$0/report\"", profile});
    ASSERT_TRUE(handler.Started());
    // The driver's removal, started and left waiting: the profile reaches it
    // in its environment, so that nothing but the handler names it.
    const std::string script =
        "const removal = require(process.argv[1]).removeProfile(process.env.FENDRAKE_PROFILE);"
        "console.log('asked');"
        "removal.then(() => console.log('removed'), (e) => { console.log('failed ' + e); process.exit(1); });";
    PipedProgram driver({FENDRAKE_NODE_PROGRAM, "-e", script, FENDRAKE_BROWSER_DRIVER}, "FENDRAKE_PROFILE", profile);
    ASSERT_TRUE(driver.Started());
    testkit::HangGuard guard("the removal of the profile", std::chrono::seconds(180), [&] {
        handler.End();
        driver.End();
    });
    ASSERT_EQ(handler.Line(), "running");
    ASSERT_EQ(driver.Line(), "asked");
    EXPECT_TRUE(std::filesystem::exists(profile)) << "removed while the handler naming it runs";
    handler.CloseInput();
    EXPECT_EQ(handler.Wait(), 0) << "the handler could not write its report into the profile";
    EXPECT_EQ(driver.Line(), "removed");
    EXPECT_EQ(driver.Wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(profile)) << "the profile was left once the handler ended";
}
