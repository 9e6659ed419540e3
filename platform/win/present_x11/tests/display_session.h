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

#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace displaytest {

using VirtualDisplay = ::VirtualDisplay;

// How long a test waits for what the program is to show or do (a window, a
// key's effect, a file) before it calls the program hung. A guard, not a
// measure: the wait ends as soon as the program answers, and sanitizer
// builds on a loaded machine have taken over a minute to open GTK's chooser.
constexpr int kHangGuardMs = 5 * 60 * 1000;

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

// An atom's number on the display (0 when it cannot be had).
inline uint32_t AtomNumber(const std::string& displayName, const std::string& name)
{
    xcb_connection_t* c = xcb_connect(displayName.c_str(), nullptr);
    uint32_t atom = 0;
    if (c && !xcb_connection_has_error(c)) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
        if (r) atom = r->atom;
        free(r);
    }
    if (c) xcb_disconnect(c);
    return atom;
}

// The menus dropped from a menu bar that are on the screen now: the
// viewable top-level windows a program describes to the desktop as such
// (_NET_WM_WINDOW_TYPE_DROPDOWN_MENU).
inline std::vector<ShownWindow> ShownMenus(const std::string& displayName)
{
    const uint32_t dropdown = AtomNumber(displayName, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU");
    std::vector<ShownWindow> menus;
    for (const ShownWindow& w : ShownWindows(displayName, "")) {
        const std::vector<uint32_t> types = PropertyItems(displayName, w.id, "_NET_WM_WINDOW_TYPE");
        if (dropdown && std::find(types.begin(), types.end(), dropdown) != types.end()) menus.push_back(w);
    }
    return menus;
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

// Whether the display gives the keyboard to `window` or a window inside it
// (a program's frame holds its client window) within `timeoutMs`: keys sent
// before would reach another window. Looked at every 50 ms.
inline bool KeyboardIn(const std::string& displayName, Window window, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        Window w = KeyboardFocus(displayName);
        for (int depth = 0; depth < 6 && w; ++depth, w = ParentOf(displayName, w))
            if (w == window) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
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
    // Starts `program` (openbox, or a stand-in with its arguments) and waits
    // until it takes windows. One that leaves before it takes any is started
    // again, twice at most; a failure says what the manager wrote.
    ::testing::AssertionResult Start(const std::string& displayName, const std::string& home,
                                     const std::string& program = "openbox")
    {
        const std::string log = home + "/openbox.log";
        std::string said;
        for (int start = 1; start <= 3; ++start) {
            const auto started = testkit::Run("DISPLAY=" + displayName + " XDG_CONFIG_HOME='" + home +
                                              "' XDG_CACHE_HOME='" + home + "' " + program + " --sm-disable >'" + log +
                                              "' 2>&1 & echo $!");
            m_pid = started.status == 0 ? std::atoi(started.output.c_str()) : 0;
            if (m_pid <= 0) return ::testing::AssertionFailure() << "the shell did not start " << program;
            // A loaded machine may take seconds; a window mapped while the
            // manager starts may be passed over, so each try maps a new one.
            // Three minutes is a hang guard, not a measure.
            const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(3);
            bool runs = true;
            while (runs && std::chrono::steady_clock::now() < end) {
                if (ManagerTakesWindows(displayName, 1000)) return ::testing::AssertionSuccess();
                runs = testkit::ProcessRuns(m_pid);
            }
            said += "\n" + program + " (start " + std::to_string(start) + (runs ? ", still running" : ", ended") +
                    ") wrote: " + testkit::ReadText(log);
            if (runs) {
                Stop();
                break;
            }
            m_pid = 0;
        }
        return ::testing::AssertionFailure() << "no window manager took windows on " << displayName << said;
    }
    void Stop()
    {
        if (m_pid > 0) ::kill(m_pid, SIGTERM);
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

// The titles a display's top-level windows take, as the display's own
// events tell them: made before the program that shows them starts, it
// misses none, and waiting on it takes no longer than the program does.
class TitleWatch {
public:
    explicit TitleWatch(const std::string& displayName) : m_c(xcb_connect(displayName.c_str(), nullptr))
    {
        if (!Ok()) return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        // Checked: the windows made from now on are told of.
        free(xcb_request_check(m_c, xcb_change_window_attributes_checked(m_c, m_root, XCB_CW_EVENT_MASK, &mask)));
    }
    ~TitleWatch()
    {
        if (m_c) xcb_disconnect(m_c);
    }
    TitleWatch(const TitleWatch&) = delete;
    TitleWatch& operator=(const TitleWatch&) = delete;
    bool Ok() const { return m_c && !xcb_connection_has_error(m_c); }

    enum class Outcome { kShown, kProgramEnded, kDisplayGone };
    // Waits until a top-level window takes a title that `wanted` accepts
    // (Titles().back() then), or the process `pid` (the program that should
    // show it) has ended, or the display has gone (its server ended).
    Outcome WaitFor(const std::function<bool(const std::string&)>& wanted, pid_t pid)
    {
        const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        Outcome outcome = Outcome::kDisplayGone;
        for (;;) {
            if (TakeEvents(wanted)) {
                outcome = Outcome::kShown;
                break;
            }
            if (!Ok()) break;
            pollfd watched[2] = {{xcb_get_file_descriptor(m_c), POLLIN, 0}, {ended, POLLIN, 0}};
            if (poll(watched, ended >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
            if (ended >= 0 && watched[1].revents != 0) {
                // What the program did before it ended is told first.
                outcome = TakeEvents(wanted) ? Outcome::kShown : Outcome::kProgramEnded;
                break;
            }
        }
        if (ended >= 0) close(ended);
        return outcome;
    }

    // Every title seen, in the order seen.
    const std::vector<std::string>& Titles() const { return m_titles; }

private:
    // Handles the events come so far; true once a window has a title
    // `wanted` accepts.
    bool TakeEvents(const std::function<bool(const std::string&)>& wanted)
    {
        bool shown = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_c)) {
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_CREATE_NOTIFY) {
                const auto* created = reinterpret_cast<xcb_create_notify_event_t*>(event);
                if (created->parent == m_root) {
                    // Its title changes are told from now on; the title it
                    // has already is read after the selection, so none is
                    // missed in between.
                    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
                    xcb_change_window_attributes(m_c, created->window, XCB_CW_EVENT_MASK, &mask);
                    shown = shown || Read(created->window, wanted);
                }
            } else if (type == XCB_PROPERTY_NOTIFY) {
                const auto* changed = reinterpret_cast<xcb_property_notify_event_t*>(event);
                if (changed->atom == XCB_ATOM_WM_NAME && changed->state == XCB_PROPERTY_NEW_VALUE)
                    shown = shown || Read(changed->window, wanted);
            }
            free(event);
        }
        return shown;
    }

    bool Read(xcb_window_t window, const std::function<bool(const std::string&)>& wanted)
    {
        xcb_get_property_reply_t* name = xcb_get_property_reply(
            m_c, xcb_get_property(m_c, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
        const bool named = name && name->format == 8;
        const std::string text = named ? std::string(static_cast<const char*>(xcb_get_property_value(name)),
                                                     static_cast<size_t>(xcb_get_property_value_length(name)))
                                       : std::string();
        free(name);
        if (!named) return false;
        if (m_titles.empty() || m_titles.back() != text) m_titles.push_back(text);
        return wanted(text);
    }

    xcb_connection_t* m_c;
    xcb_window_t m_root = 0;
    std::vector<std::string> m_titles;
};

// Keys and pointer as a person gives them (XTest, through xdotool): the
// arguments after "xdotool", e.g. "key ctrl+a type ring".
inline testkit::CommandResult Xdotool(const std::string& displayName, const std::string& commands)
{
    return testkit::Run("DISPLAY=" + displayName + " xdotool " + commands + " 2>&1");
}

// For a failure message: what the screen shows and the given files (the
// program's log), kept beyond the test's own folder in <tmp>/<name>_<pid>.
inline std::string KeepEvidence(const std::string& displayName, const std::string& name,
                                const std::vector<std::string>& files)
{
    namespace fs = std::filesystem;
    const fs::path kept = fs::temp_directory_path() / (name + "_" + std::to_string(getpid()));
    std::error_code error;
    fs::create_directories(kept, error);
    testkit::Run("DISPLAY=" + displayName + " import -window root '" + (kept / "screen.png").string() +
                 "' 2>/dev/null");
    for (const std::string& file : files)
        fs::copy_file(file, kept / fs::path(file).filename(), fs::copy_options::overwrite_existing, error);
    return " (the screen and the program's output are kept in " + kept.string() + ")";
}

// A click at (x, y) on the screen, inside `window`, then the time the
// display takes to give that window the keyboard (a window manager does
// when a person clicks a window): false when it had not within `timeoutMs`.
// Keys sent then reach it.
inline bool ClickForKeyboard(const std::string& displayName, Window window, int x, int y, int timeoutMs = 30000)
{
    return Xdotool(displayName, "mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1").status == 0 &&
           KeyboardIn(displayName, window, timeoutMs);
}

// Whether some client holds the pointer grabbed now (the display grabs it
// for the window a button is pressed in, a window manager for a press on its
// title bar, until the release): a grab of the test's own is refused then;
// one that is given is let go at once.
inline bool PointerGrabbed(const std::string& displayName)
{
    bool grabbed = false;
    xcb_connection_t* c = xcb_connect(displayName.c_str(), nullptr);
    if (c && !xcb_connection_has_error(c)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_grab_pointer_reply_t* r = xcb_grab_pointer_reply(
            c,
            xcb_grab_pointer(c, 0, root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE,
                             XCB_CURRENT_TIME),
            nullptr);
        grabbed = r && (r->status == XCB_GRAB_STATUS_ALREADY_GRABBED || r->status == XCB_GRAB_STATUS_FROZEN);
        if (r && r->status == XCB_GRAB_STATUS_SUCCESS) {
            xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
            xcb_flush(c);
        }
        free(r);
    }
    if (c) xcb_disconnect(c);
    return grabbed;
}

// A drag as a person makes it: the button pressed at `grip`, the pointer
// moved through `path`, released at its end. Each step waits for the display
// to have taken the one before: the pointer grabbed after the press (by the
// window pressed, or by a window manager), `followed` (when given) true
// after each motion, the grab let go after the release. A program takes the
// events of its own windows in their order; what it made of the drag is its
// own signal, for the caller to wait on. Empty when done, else what was not
// seen within `timeoutMs` at that step.
inline std::string Drag(const std::string& displayName, POINT grip, const std::vector<POINT>& path,
                        const std::function<std::string(size_t step)>& followed = {}, int timeoutMs = kHangGuardMs)
{
    auto until = [&](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    };
    auto at = [](POINT p) { return std::to_string(p.x) + " " + std::to_string(p.y); };
    testkit::CommandResult sent = Xdotool(displayName, "mousemove " + at(grip) + " mousedown 1");
    if (sent.status != 0) return "xdotool: " + sent.output;
    if (!until([&] { return PointerGrabbed(displayName); }))
        return "nothing took the pointer after the press at " + at(grip);
    for (size_t i = 0; i < path.size(); ++i) {
        sent = Xdotool(displayName, "mousemove " + at(path[i]));
        if (sent.status != 0) return "xdotool: " + sent.output;
        std::string missed;
        if (followed && !until([&] { return (missed = followed(i)).empty(); }))
            return "with the pointer at " + at(path[i]) + ": " + missed;
    }
    sent = Xdotool(displayName, "mouseup 1");
    if (sent.status != 0) return "xdotool: " + sent.output;
    if (!until([&] { return !PointerGrabbed(displayName); })) return "the pointer stayed grabbed after the release";
    return "";
}

// A window dragged by its window manager's title bar (Drag). The first
// motion, past the manager's drag threshold, starts the move; from the next
// on each waits for the window to have followed the pointer, so a manager
// slower than the input is not left behind. A manager that took the motions
// come so far as one (the one that started the move) is given the pointer
// again, a pixel aside and back, while the window has not followed.
inline std::string DragByTitleBar(const std::string& displayName, Window window, POINT grip,
                                  const std::vector<POINT>& path, int timeoutMs = kHangGuardMs)
{
    const ShownWindow start = GeometryOf(displayName, window);
    if (!start.id) return "the window is not on the display";
    int looks = 0;
    return Drag(
        displayName, grip, path,
        [&](size_t step) -> std::string {
            if (step == 0) return "";
            const int wantX = start.x + path[step].x - grip.x, wantY = start.y + path[step].y - grip.y;
            const ShownWindow now = GeometryOf(displayName, window);
            if (now.x == wantX && now.y == wantY) return "";
            if (++looks % 25 == 0) {
                const POINT p = path[step];
                Xdotool(displayName, "mousemove " + std::to_string(p.x + 1) + " " + std::to_string(p.y) +
                                         " mousemove " + std::to_string(p.x) + " " + std::to_string(p.y));
            }
            return "the window stays at " + std::to_string(now.x) + "," + std::to_string(now.y) + ", not " +
                   std::to_string(wantX) + "," + std::to_string(wantY);
        },
        timeoutMs);
}

// Whether an X window is mapped and viewable now.
inline bool Viewable(const std::string& displayName, Window window)
{
    bool viewable = false;
    xcb_connection_t* c = xcb_connect(displayName.c_str(), nullptr);
    if (c && !xcb_connection_has_error(c)) {
        xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(
            c, xcb_get_window_attributes(c, static_cast<xcb_window_t>(window)), nullptr);
        viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        free(a);
    }
    if (c) xcb_disconnect(c);
    return viewable;
}

// `key` ("Return") in a window it ends (a chooser of GTK's, a box), as a
// person presses it: once the window has the keyboard, and again while the
// window stays with the keyboard `waitMs` after the last press (a toolkit
// still busy with the keys typed before may drop it), `tries` presses at
// most. True once the window has gone; false when it stays (kHangGuardMs
// after the first press, or never takes the keyboard).
inline bool KeyUntilGone(const std::string& displayName, Window window, const std::string& key, int tries = 4,
                         int waitMs = 15000)
{
    if (!Viewable(displayName, window)) return true;
    if (!KeyboardIn(displayName, window, kHangGuardMs)) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
    auto goneBy = [&](std::chrono::steady_clock::time_point until) {
        while (Viewable(displayName, window)) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    };
    for (int i = 0; i < tries; ++i) {
        if (Xdotool(displayName, "key " + key).status != 0) return false;
        if (goneBy(std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs)))) return true;
        // Another window of the toolkit's may hold the keyboard a while.
        if (!KeyboardIn(displayName, window, waitMs)) break;
    }
    return goneBy(end);
}

// An item of a menu of the window that has the keyboard, picked from the
// keyboard: `open` (Alt and a title's letter: "alt+f") drops the menu,
// `keys` ("a", "Down Return") go once it shows, and the pick has been
// taken once the menu has closed: the item's command then comes before any
// input sent after. False when no menu showed, or it stayed (a greyed item),
// within `timeoutMs` each.
inline bool MenuKeys(const std::string& displayName, const std::string& open, const std::string& keys,
                     int timeoutMs = kHangGuardMs)
{
    auto until = [&](bool shown) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (ShownMenus(displayName).empty() == shown) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    };
    return Xdotool(displayName, "key " + open).status == 0 && until(true) &&
           Xdotool(displayName, "key " + keys).status == 0 && until(false);
}

}  // namespace displaytest
