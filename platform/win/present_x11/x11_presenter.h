// Shows the runtime's windows on a real X11 display: every visible
// top-level window gets an X window of its client size showing its surface
// (with its menu bar above it, in an outer window the window manager
// decorates; menus and tips are undecorated windows of their own), and the
// pointer, buttons, wheel, keys, resizing and closing of those X windows
// come back as the runtime's input, files dragged in from other programs as
// dropped files (xdnd_target.h); a window the program makes active takes
// the keyboard when it appears. Unless the program set a prompter of its
// own, the questions are asked in the presenter's dialogs (x11_prompter.h)
// while it runs. Programs start it after creating their
// application object when a display is there; tests never do, except the
// one that checks it under Xvfb.
#pragma once

#include "platform/win/window/win_defs.h"

#include <string>

namespace win {

class X11Presenter {
public:
    // Opens the display (null: $DISPLAY) and hooks into the message loop.
    // False when there is no display; the runtime then stays headless.
    static bool Start(const char* display = nullptr);
    static void Stop();
    static bool Running();
    // The X window that shows a top-level window's menu bar above the one
    // of its client area (0 when it has none).
    static unsigned long XMenuBarOf(HWND topLevel);
    // Brings the X windows up to date with the runtime's at once: created,
    // placed, titled and showing their surfaces (the loop does it on its own
    // while it waits).
    static void Flush();
    // The X window that shows a top-level window's client area (0 when none).
    static unsigned long XWindowOf(HWND topLevel);
    // The display's top-level X window of a top-level window: the one other
    // programs stack, raise and own dialogs by (its frame, holding the menu
    // bar and the client area's window; 0 when none).
    static unsigned long XFrameOf(HWND topLevel);
    // The display shown on ("" when not running).
    static std::string DisplayName();
};

}  // namespace win
