// The presenter's side of the conversation with the desktop's window manager
// (ICCCM and EWMH). What our top-level X windows tell it: the program's class
// and process, the machine, the title in UTF-8, the icon, the kind of window
// (a frame, a dialog, a menu, a tip), the owner and the input model (the
// manager gives the keyboard and asks us to take it). What it tells us back:
// whether one runs, the work area it leaves, and what it did to a window
// (maximised, iconic). And the requests a program makes through it: activate,
// maximise, restore, iconify, withdraw. Only the X11 presenter calls it;
// include it after the runtime's headers (Xlib's macros must not reach them).
#pragma once

#include <X11/Xlib.h>

#include <string>

class Image;

namespace win {

class WindowManagerLink {
public:
    // `className` and `instanceName` make WM_CLASS (the desktop groups and
    // names the program's windows by them).
    WindowManagerLink(Display* display, int screen, const std::string& instanceName, const std::string& className);
    ~WindowManagerLink();
    WindowManagerLink(const WindowManagerLink&) = delete;
    WindowManagerLink& operator=(const WindowManagerLink&) = delete;

    // Whether a window manager announces itself on the screen; looked at
    // again whenever the root window's properties change.
    bool Running() const { return m_running; }

    // The part of the screen the manager leaves to windows (its panels
    // excluded); the whole screen without one.
    struct Area {
        int x = 0, y = 0, width = 0, height = 0;
    };
    Area WorkArea() const;

    enum class Kind {
        Normal,        // a frame window
        Dialog,
        DropdownMenu,  // dropped from a menu bar
        PopupMenu,     // a context menu
        ToolTip,
        Plain,         // an undecorated window with no kind of its own (a splash, a progress box)
    };
    // What a new top-level window tells the desktop before it is first
    // mapped: class, machine, process, group, input model and protocols,
    // kind, and the window it belongs to (0 for none).
    void Describe(Window window, Kind kind, Window owner);
    // A managed window the manager draws no frame around (_MOTIF_WM_HINTS).
    void SetUndecorated(Window window);
    // WM_NAME and _NET_WM_NAME; `text` is UTF-8 (bytes that are not are
    // taken as Latin-1).
    void SetTitle(Window window, const std::string& text);
    // _NET_WM_ICON from a picture (B, G, R, or B, G, R, A; the pictures' key
    // colour is transparent); null removes it.
    void SetIcon(Window window, const Image* picture);
    // The time of the user's last input in our windows: a window that opens
    // now is the answer to it, and a manager preventing focus stealing lets
    // it take the keyboard.
    void SetUserTime(Window window, Time time);
    // The state a window is mapped in (before XMapWindow).
    void SetInitialState(Window window, bool iconic, bool maximized);

    // What the manager did to a window.
    struct State {
        bool maximized = false;
        bool iconic = false;
    };
    State StateOf(Window window) const;
    // The properties that carry a window's state (WM_STATE, _NET_WM_STATE).
    bool IsStateProperty(Atom property) const;

    // Requests to the manager.
    void Activate(Window window, Time time, Window current);
    void Maximize(Window window, bool maximized);
    void Iconify(Window window);
    void Withdraw(Window window);

    // The root window's property changed; true when the work area may have
    // changed with it (a manager came or went, its panels moved).
    bool RootPropertyChanged(Atom property);
    // WM_TAKE_FOCUS and WM_DELETE_WINDOW from the manager.
    bool IsTakeFocus(const XClientMessageEvent& e, Time& time) const;
    bool IsDeleteWindow(const XClientMessageEvent& e) const;

private:
    void FindManager();
    void WriteHints(Window window, bool iconic);
    Atom Intern(const char* name) const;

    Display* m_display;
    int m_screen;
    Window m_root;
    Window m_leader = 0;  // the program's group leader (never mapped)
    std::string m_instanceName;
    std::string m_className;
    bool m_running = false;
};

}  // namespace win
