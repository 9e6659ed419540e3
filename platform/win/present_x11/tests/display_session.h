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
#include <cstdint>
#include <cstdlib>
#include <functional>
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
// empty), or holds it when `part` is set, as they are now. Under a window
// manager a program's window lies inside the manager's frame (a root
// window without a title): it is found there, with its place on the screen.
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
    auto titleOf = [&](xcb_window_t w, bool& named) {
        xcb_get_property_reply_t* name = xcb_get_property_reply(
            c, xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
        named = name && name->format == 8;
        const std::string text = named ? std::string(static_cast<const char*>(xcb_get_property_value(name)),
                                                     static_cast<size_t>(xcb_get_property_value_length(name)))
                                       : std::string();
        free(name);
        return text;
    };
    std::function<void(xcb_window_t, int)> look = [&](xcb_window_t parent, int depth) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr);
        if (!tree) return;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            const xcb_window_t w = children[i];
            xcb_get_window_attributes_reply_t* a =
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
            const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
            free(a);
            if (!viewable) continue;
            bool named = false;
            const std::string text = titleOf(w, named);
            // A window manager's frame: the program's window is inside.
            if (!named && depth == 0) look(w, 1);
            const bool match =
                named ? (title.empty() || (part ? text.find(title) != std::string::npos : title == text))
                      : (title.empty() && depth == 0);
            if (!match) continue;
            xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
            xcb_translate_coordinates_reply_t* at =
                xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root, 0, 0), nullptr);
            if (g && at) found.push_back({static_cast<Window>(w), at->dst_x, at->dst_y, g->width, g->height});
            free(g);
            free(at);
        }
        free(tree);
    };
    look(root, 0);
    xcb_disconnect(c);
    return found;
}

// An X window's place on the screen (root coordinates) and size; a zero
// id when it is not there.
inline ShownWindow GeometryOf(const std::string& displayName, Window window)
{
    ShownWindow shown;
    xcb_connection_t* c = xcb_connect(displayName.c_str(), nullptr);
    if (c && !xcb_connection_has_error(c)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        const auto w = static_cast<xcb_window_t>(window);
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
        xcb_translate_coordinates_reply_t* at =
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root, 0, 0), nullptr);
        if (g && at) shown = {window, at->dst_x, at->dst_y, g->width, g->height};
        free(g);
        free(at);
    }
    if (c) xcb_disconnect(c);
    return shown;
}

// A window property of 32-bit items (CARDINAL, WINDOW, ATOM ...), empty
// when the window has none.
inline std::vector<uint32_t> PropertyItems(const std::string& displayName, Window window, const std::string& name)
{
    std::vector<uint32_t> items;
    xcb_connection_t* c = xcb_connect(displayName.c_str(), nullptr);
    if (c && !xcb_connection_has_error(c)) {
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 1, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
        if (atom && atom->atom) {
            xcb_get_property_reply_t* p = xcb_get_property_reply(
                c,
                xcb_get_property(c, 0, static_cast<xcb_window_t>(window), atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                 1 << 20),
                nullptr);
            if (p && p->format == 32) {
                const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(p));
                items.assign(v, v + xcb_get_property_value_length(p) / 4);
            }
            free(p);
        }
        free(atom);
    }
    if (c) xcb_disconnect(c);
    return items;
}

// The window that has the keyboard; the root window; a window's parent (a
// window manager's frame, or the root).
inline Window KeyboardFocus(const std::string& displayName)
{
    Window focus = 0;
    xcb_connection_t* c = xcb_connect(displayName.c_str(), nullptr);
    if (c && !xcb_connection_has_error(c)) {
        xcb_get_input_focus_reply_t* f = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
        if (f) focus = f->focus;
        free(f);
    }
    if (c) xcb_disconnect(c);
    return focus;
}

inline Window RootOf(const std::string& displayName)
{
    Window root = 0;
    xcb_connection_t* c = xcb_connect(displayName.c_str(), nullptr);
    if (c && !xcb_connection_has_error(c)) root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    if (c) xcb_disconnect(c);
    return root;
}

inline Window ParentOf(const std::string& displayName, Window window)
{
    Window parent = 0;
    xcb_connection_t* c = xcb_connect(displayName.c_str(), nullptr);
    if (c && !xcb_connection_has_error(c)) {
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(c, xcb_query_tree(c, static_cast<xcb_window_t>(window)), nullptr);
        if (tree) parent = tree->parent;
        free(tree);
    }
    if (c) xcb_disconnect(c);
    return parent;
}

// Where a window stands in the display's stacking order: the index, from the
// bottom, of the top-level window holding it (a window manager's frame, or
// the window itself); -1 when it is not there.
inline int StackingPlace(const std::string& displayName, Window window)
{
    int place = -1;
    xcb_connection_t* c = xcb_connect(displayName.c_str(), nullptr);
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return place;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_window_t top = static_cast<xcb_window_t>(window);
    for (int depth = 0; depth < 8 && top; ++depth) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr);
        const xcb_window_t parent = tree ? tree->parent : 0;
        free(tree);
        if (parent == root) break;
        top = parent;
    }
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (tree && top) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
            if (children[i] == top) place = i;  // bottom first
    }
    free(tree);
    xcb_disconnect(c);
    return place;
}

// Whether a window manager takes a window mapped now: a small window of the
// test's is mapped, and is taken when the manager puts it in a frame of
// its own (a manager starting up may announce itself before it takes
// windows). The window is destroyed again.
inline bool ManagerTakesWindows(const std::string& displayName, int timeoutMs)
{
    xcb_connection_t* c = xcb_connect(displayName.c_str(), nullptr);
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return false;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    xcb_map_window(c, probe);
    xcb_flush(c);
    bool taken = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!taken && std::chrono::steady_clock::now() < end) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, probe), nullptr);
        taken = tree && tree->parent != screen->root;
        free(tree);
        if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    xcb_destroy_window(c, probe);
    xcb_flush(c);
    xcb_disconnect(c);
    return taken;
}

// A window manager of the test's own (openbox, as a Debian desktop has it)
// on a virtual display: it decorates, places, maximises and focuses the
// windows there as on a desktop. Its settings and caches are the test's;
// it is ended by its process id.
class WindowManager {
public:
    // False when it did not come to take windows.
    bool Start(const std::string& displayName, const std::string& home)
    {
        const auto started = testkit::Run("DISPLAY=" + displayName + " XDG_CONFIG_HOME='" + home +
                                          "' XDG_CACHE_HOME='" + home + "' openbox --sm-disable >'" + home +
                                          "/openbox.log' 2>&1 & echo $!");
        if (started.status != 0) return false;
        m_pid = std::stoi(started.output);
        // A loaded machine may take seconds; a window mapped while the
        // manager starts may be passed over, so each try maps a new one.
        for (int tries = 0; tries < 60; ++tries)
            if (ManagerTakesWindows(displayName, 1000)) return true;
        Stop();
        return false;
    }
    void Stop()
    {
        if (m_pid > 0) testkit::Run("kill " + std::to_string(m_pid));
        m_pid = 0;
    }
    ~WindowManager() { Stop(); }

private:
    int m_pid = 0;
};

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
