// An Xvfb server of a test's own for the presenter's tests, and the
// xdotool input a user would give it.
#pragma once

#include "core/logger.h"
#include "platform/win/present_x11/x11_presenter.h"
#include "testkit/testkit.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

// An Xvfb server of the test's own (testkit::Xvfb), which Xlib has reached.
class VirtualDisplay {
public:
    // `numberFile` receives the display number from the server.
    bool Start(const std::string& numberFile, const std::string& screen = "800x600x24")
    {
        if (!m_server.Start(numberFile, screen)) return false;
        if (Display* d = XOpenDisplay(m_server.Name().c_str())) {
            XCloseDisplay(d);
            return true;
        }
        Stop();
        return false;
    }
    void Stop() { m_server.Stop(); }
    const std::string& Name() const { return m_server.Name(); }

private:
    testkit::Xvfb m_server;
};


// What a user does on the display, as xdotool commands run on a thread of
// their own while the test's thread runs the program's messages (a menu
// that the input opens runs its own loop until the input closes it).
class UserInput {
public:
    UserInput(const std::string& display, const std::string& commands)
        : m_thread([this, display, commands] {
              m_result = testkit::Run("export DISPLAY=" + display + "; ( " + commands + " ) 2>&1");
          })
    {
    }
    ~UserInput()
    {
        if (m_thread.joinable()) m_thread.join();
    }
    UserInput(const UserInput&) = delete;
    UserInput& operator=(const UserInput&) = delete;
    // Waits for the commands to end; their exit status and output.
    testkit::CommandResult Finish()
    {
        if (m_thread.joinable()) m_thread.join();
        return m_result;
    }

private:
    testkit::CommandResult m_result;
    std::thread m_thread;
};

// Starts the presenter on the display; the log tells why when it does not.
inline testing::AssertionResult StartPresenter(const std::string& displayName)
{
    LogCapture log;
    if (win::X11Presenter::Start(displayName.c_str())) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the presenter did not start on " << displayName << ": " << log.text();
}
