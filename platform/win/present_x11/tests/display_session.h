// A virtual display of a test's own and what a person does there, for the
// tests that run programs on a screen: an Xvfb server, the top-level X
// windows found by their titles, and keys and pointer moves sent as real
// input (XTest, through xdotool). Include it after the runtime's headers:
// Xlib's macros (None, DestroyAll ...) must not reach them.
#pragma once

#include "testkit/testkit.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace displaytest {

// An Xvfb server on a display number the server picks itself (tests running
// at once get different ones), ended by its process id. It does not reset
// when its last client leaves (-noreset): a reset refuses the connections of
// the moment.
class VirtualDisplay {
public:
    // `numberFile` receives the display number from the server.
    bool Start(const std::string& numberFile, const std::string& screen = "800x600x24")
    {
        const auto started = testkit::Run("Xvfb -displayfd 3 -noreset -screen 0 " + screen + " -nolisten tcp 3>'" +
                                          numberFile + "' >/dev/null 2>&1 & echo $!");
        if (started.status != 0) return false;
        m_pid = std::stoi(started.output);
        // The number is written once the server accepts clients.
        for (int i = 0; i < 200; ++i) {
            std::ifstream in(numberFile);
            std::string number;
            if (std::getline(in, number) && !in.eof() && !number.empty()) {
                m_name = ":" + number;
                if (Display* d = XOpenDisplay(m_name.c_str())) {
                    XCloseDisplay(d);
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        Stop();
        return false;
    }
    void Stop()
    {
        if (m_pid > 0) testkit::Run("kill " + std::to_string(m_pid));
        m_pid = 0;
    }
    ~VirtualDisplay() { Stop(); }
    const std::string& Name() const { return m_name; }

private:
    int m_pid = 0;
    std::string m_name;
};

// A top-level X window shown on the screen: its id and its place.
struct ShownWindow {
    Window id = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

// The viewable top-level windows whose title is `title` (all of them when
// empty), as they are now.
inline std::vector<ShownWindow> ShownWindows(const std::string& displayName, const std::string& title)
{
    std::vector<ShownWindow> found;
    Display* d = XOpenDisplay(displayName.c_str());
    if (!d) return found;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            char* name = nullptr;
            XWindowAttributes a{};
            const bool named = XFetchName(d, children[i], &name) && name;
            const bool match = title.empty() || (named && title == name);
            if (match && XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable)
                found.push_back({children[i], a.x, a.y, a.width, a.height});
            if (name) XFree(name);
        }
        if (children) XFree(children);
    }
    XCloseDisplay(d);
    return found;
}

// Waits up to `timeoutMs` for a viewable top-level window with the title.
inline bool WaitForWindow(const std::string& displayName, const std::string& title, ShownWindow& out,
                          int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        const std::vector<ShownWindow> found = ShownWindows(displayName, title);
        if (!found.empty()) {
            out = found.front();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

// Keys and pointer as a person gives them (XTest, through xdotool): the
// arguments after "xdotool", e.g. "key ctrl+a type ring".
inline testkit::CommandResult Xdotool(const std::string& displayName, const std::string& commands)
{
    return testkit::Run("DISPLAY=" + displayName + " xdotool " + commands + " 2>&1");
}

}  // namespace displaytest
