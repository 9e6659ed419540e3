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
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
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
    // Through XCB, not Xlib: opening an Xlib display takes Xlib's lock of the
    // whole process, which a program on the same display may be waiting for
    // while it holds the server (GTK does, starting up); XCB connects without it.
    std::vector<ShownWindow> found;
    xcb_connection_t* c = xcb_connect(displayName.c_str(), nullptr);
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return found;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (tree) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            const xcb_window_t w = children[i];
            xcb_get_property_reply_t* name =
                xcb_get_property_reply(c, xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
                                       nullptr);
            const bool named = name && name->format == 8;
            const std::string text =
                named ? std::string(static_cast<const char*>(xcb_get_property_value(name)),
                                    static_cast<size_t>(xcb_get_property_value_length(name)))
                      : std::string();
            free(name);
            const bool match = title.empty() || (named && (part ? text.find(title) != std::string::npos : title == text));
            if (!match) continue;
            xcb_get_window_attributes_reply_t* a =
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
            xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
            if (a && g && a->map_state == XCB_MAP_STATE_VIEWABLE)
                found.push_back({static_cast<Window>(w), g->x, g->y, g->width, g->height});
            free(a);
            free(g);
        }
        free(tree);
    }
    xcb_disconnect(c);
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
