// A drag source of another program, for the tests: it drags a list of
// files over an X window by the desktop's drag-and-drop protocol (XDND 5)
// and drops them there, as a file manager does, on a display connection of
// its own. Run it off the thread whose program receives the drop.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <time.h>

#include <chrono>
#include <string>
#include <vector>

namespace xdndtest {

struct DropResult {
    bool accepted = false;  // the target's status at the drop point
    bool finished = false;  // the target said it took the drop
    std::string why;        // what went wrong, for the test's message
};

// "file://" URIs of local paths, bytes outside the unreserved set escaped.
inline std::string UriList(const std::vector<std::string>& paths)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string list;
    for (const std::string& path : paths) {
        list += "file://";
        for (unsigned char c : path) {
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                               c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
            if (plain) {
                list += static_cast<char>(c);
            } else {
                list += '%';
                list += hex[c >> 4];
                list += hex[c & 15];
            }
        }
        list += "\r\n";
    }
    return list;
}

// The window a drag over the root point (x, y) talks to: the top-level
// window under it when that window announces XdndAware, or, under a window
// manager, the program's window inside the manager's frame that does; 0
// when none does. Inner windows of the program are not asked: the protocol
// has its top-level window carry the mark.
inline Window AwareWindowAt(Display* d, int x, int y)
{
    const Window root = DefaultRootWindow(d);
    const Atom aware = XInternAtom(d, "XdndAware", False);
    Window at = root;
    for (int depth = 0; depth < 3; ++depth) {
        int childX = 0, childY = 0;
        Window child = 0;
        if (!XTranslateCoordinates(d, root, at, x, y, &childX, &childY, &child) || child == 0) return 0;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const bool announces = XGetWindowProperty(d, child, aware, 0, 1, False, XA_ATOM, &type, &format, &count,
                                                  &after, &data) == Success &&
                               count == 1;
        if (data) XFree(data);
        if (announces) return child;
        at = child;
    }
    return 0;
}

// Drags `paths` to the root point (x, y) and drops them there on the window
// that announces XDND under it; waits for each answer up to `timeoutMs`.
inline DropResult DropFiles(const std::string& displayName, int x, int y, const std::vector<std::string>& paths,
                            int timeoutMs = 20000)
{
    DropResult result;
    Display* d = XOpenDisplay(displayName.c_str());
    if (!d) {
        result.why = "no display " + displayName;
        return result;
    }
    const Atom enter = XInternAtom(d, "XdndEnter", False), position = XInternAtom(d, "XdndPosition", False),
               status = XInternAtom(d, "XdndStatus", False), drop = XInternAtom(d, "XdndDrop", False),
               finished = XInternAtom(d, "XdndFinished", False), selection = XInternAtom(d, "XdndSelection", False),
               copy = XInternAtom(d, "XdndActionCopy", False), uriList = XInternAtom(d, "text/uri-list", False);
    const Window target = AwareWindowAt(d, x, y);
    if (!target) {
        result.why = "the top-level window under the point does not announce XdndAware";
        XCloseDisplay(d);
        return result;
    }
    const Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, selection, source, CurrentTime);

    auto send = [&](Atom message, long l1, long l2, long l3, long l4) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.display = d;
        e.xclient.window = target;
        e.xclient.message_type = message;
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(source);
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        e.xclient.data.l[4] = l4;
        XSendEvent(d, target, False, NoEventMask, &e);
        XFlush(d);
    };
    // Waits for a client message of the kind; answers selection requests
    // meanwhile.
    const std::string list = UriList(paths);
    auto await = [&](Atom message, XEvent& out) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            while (XPending(d) > 0) {
                XEvent e;
                XNextEvent(d, &e);
                if (e.type == SelectionRequest) {
                    const XSelectionRequestEvent& r = e.xselectionrequest;
                    XEvent reply{};
                    reply.xselection.type = SelectionNotify;
                    reply.xselection.display = d;
                    reply.xselection.requestor = r.requestor;
                    reply.xselection.selection = r.selection;
                    reply.xselection.target = r.target;
                    reply.xselection.time = r.time;
                    reply.xselection.property = None;
                    if (r.target == uriList) {
                        XChangeProperty(d, r.requestor, r.property, uriList, 8, PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(list.data()),
                                        static_cast<int>(list.size()));
                        reply.xselection.property = r.property;
                    }
                    XSendEvent(d, r.requestor, False, NoEventMask, &reply);
                    XFlush(d);
                } else if (e.type == ClientMessage && e.xclient.message_type == message) {
                    out = e;
                    return true;
                }
            }
            XSync(d, False);
            struct timespec pause{0, 5 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
        return false;
    };

    send(enter, 5L << 24, static_cast<long>(uriList), 0, 0);
    send(position, 0, (static_cast<long>(x) << 16) | (y & 0xFFFF), CurrentTime, static_cast<long>(copy));
    XEvent reply{};
    if (!await(status, reply)) {
        result.why = "no XdndStatus from the target";
    } else {
        result.accepted = (reply.xclient.data.l[1] & 1) != 0;
        send(drop, 0, CurrentTime, 0, 0);
        if (!await(finished, reply)) result.why = "no XdndFinished from the target";
        else result.finished = (reply.xclient.data.l[1] & 1) != 0;
    }
    XDestroyWindow(d, source);
    XCloseDisplay(d);
    return result;
}

}  // namespace xdndtest
