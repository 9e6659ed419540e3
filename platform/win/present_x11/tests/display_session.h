// What a person does on a virtual display of a test's own (virtual_display.h),
// for the tests that run programs on a screen: the top-level X windows found
// by their titles, and keys and pointer moves sent as real
// input (XTest, through xdotool). Include it after the runtime's headers:
// Xlib's macros (None, DestroyAll ...) must not reach them.
#pragma once

#include "platform/win/present_x11/tests/virtual_display.h"
#include "testkit/testkit.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace displaytest {

using VirtualDisplay = ::VirtualDisplay;

// A top-level X window shown on the screen: its id and its place.
struct ShownWindow {
    Window id = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

// The viewable top-level windows whose title is `title` (all of them when
// empty), or holds it when `part` is set, as they are now.
inline std::vector<ShownWindow> ShownWindows(const std::string& displayName, const std::string& title,
                                             bool part = false)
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
            const bool match = title.empty() ||
                               (named && (part ? std::string(name).find(title) != std::string::npos : title == name));
            if (match && XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable)
                found.push_back({children[i], a.x, a.y, a.width, a.height});
            if (name) XFree(name);
        }
        if (children) XFree(children);
    }
    XCloseDisplay(d);
    return found;
}

// Waits up to `timeoutMs` for a viewable top-level window with the title
// (or one holding it, with `part`).
inline bool WaitForWindow(const std::string& displayName, const std::string& title, ShownWindow& out,
                          int timeoutMs, bool part = false)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        const std::vector<ShownWindow> found = ShownWindows(displayName, title, part);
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
