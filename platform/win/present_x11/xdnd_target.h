// Files dragged from other programs (a file manager, the desktop) onto the
// program's X windows, by the desktop's drag-and-drop protocol (XDND,
// versions 3 to 5): the windows announce that they take drops, a drag over
// them is accepted where a window that accepts dropped files lies under the
// pointer, and a drop's "text/uri-list" becomes the shell's dropped files,
// WM_DROPFILES to that window, as on the platform. The X11 presenter owns
// one and passes it the display's client messages and selection replies.
#pragma once

#include "platform/win/window/win_defs.h"

#include <functional>
#include <string>
#include <vector>

// Xlib's types, declared only: Xlib's macros (None, DestroyAll ...) must
// not reach the runtime's headers included after this one.
struct _XDisplay;
union _XEvent;

namespace win {

class XdndTarget {
public:
    // `locate` turns a point on the screen (root coordinates) over one of
    // our X windows into the runtime's screen coordinates; false when the
    // window is none of ours.
    using XId = unsigned long;  // an X window or atom
    using Locate = std::function<bool(XId xwindow, int rootX, int rootY, POINT& screen)>;
    XdndTarget(_XDisplay* display, Locate locate);

    // Marks an X window of ours as one that takes drops.
    void Advertise(XId xwindow) const;
    // Offered each ClientMessage and SelectionNotify; true when the event
    // belonged to a drag.
    bool Handle(const _XEvent& e);

private:
    void Enter(const _XEvent& e);
    void Position(const _XEvent& e);
    void Drop(const _XEvent& e);
    void Received(const _XEvent& e);
    void SendStatus(XId target, bool accept) const;
    void SendFinished(XId target, bool dropped) const;
    void Reset();

    _XDisplay* m_display;
    Locate m_locate;
    XId m_aware, m_enter, m_position, m_status, m_leave, m_drop, m_finished, m_selection, m_copy, m_typeList,
        m_uriList, m_property;
    // The drag in progress.
    XId m_source = 0;
    XId m_target = 0;  // our X window under the pointer
    long m_version = 0;
    bool m_offersUris = false;
    POINT m_screen{};  // the last position, runtime screen coordinates
    HWND m_dropOn = nullptr;
};

// The local paths of a "text/uri-list" (file URIs, percent-escapes
// decoded); other URIs and comment lines are left out.
std::vector<std::string> PathsOfUriList(const std::string& list);

}  // namespace win
