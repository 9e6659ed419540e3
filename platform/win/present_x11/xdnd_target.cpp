/*
 * Receives files dropped by other programs through XDND. Handle routes each drag message: Enter
 * records the source window, its protocol version and whether it offers "text/uri-list"; Position
 * maps the pointer to the runtime's screen point, picks the window that takes dropped files there
 * and answers with XdndStatus; Drop asks for the selection to be put on our window; Received reads
 * that data, turns it into local paths, posts them as a file drop, answers XdndFinished and clears
 * the drag. Position and Drop act only while Enter's source is current, and all steps share the
 * drag fields that Reset clears.
 */
#include "platform/win/present_x11/xdnd_target.h"

#include "core/logger.h"
#include "platform/win/services/drag_drop.h"
#include "platform/win/window/wnd.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <unistd.h>
#include <algorithm>
#include <climits>

namespace win {

namespace {

// The newest protocol version spoken; older sources (3 and 4) are answered
// in theirs.
constexpr long kXdndVersion = 5;

// Gives a hex digit's value, 0 to 15, or -1 for any other character.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string PercentDecoded(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape counts only when two characters follow the '%' and both are hex digits; "%4"
        // or "%zz" is copied unchanged.
        const int high = text[i] == '%' && i + 2 < text.size() ? HexDigit(text[i + 1]) : -1;
        const int low = high >= 0 ? HexDigit(text[i + 2]) : -1;
        if (high >= 0 && low >= 0) {
            // "a%20b" gives 2*16+0 = 32, a space, so the result is "a b"; i then skips the two
            // digits.
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool IsThisHost(const std::string& host)
{
    if (host.empty() || host == "localhost") return true;
    char name[256] = {};
    // The buffer starts zeroed and gethostname gets one byte less, so the name always ends in a
    // zero.
    return gethostname(name, sizeof name - 1) == 0 && host == name;
}

}  // namespace

std::vector<std::string> PathsOfUriList(const std::string& list)
{
    std::vector<std::string> paths;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find('\n', start);
        if (end == std::string::npos) end = list.size();
        std::string line = list.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        static const char scheme[] = "file://";
        if (line.compare(0, sizeof scheme - 1, scheme) != 0) continue;
        const size_t slash = line.find('/', sizeof scheme - 1);
        if (slash == std::string::npos) continue;
        if (!IsThisHost(line.substr(sizeof scheme - 1, slash - (sizeof scheme - 1)))) continue;
        const std::string path = PercentDecoded(line.substr(slash));
        if (!path.empty()) paths.push_back(path);
    }
    return paths;
}

// Each atom is interned once; m_property names the property on our window that the dropped data is
// delivered to.
XdndTarget::XdndTarget(_XDisplay* display, Locate locate) : m_display(display), m_locate(std::move(locate))
{
    m_aware = XInternAtom(display, "XdndAware", False);
    m_enter = XInternAtom(display, "XdndEnter", False);
    m_position = XInternAtom(display, "XdndPosition", False);
    m_status = XInternAtom(display, "XdndStatus", False);
    m_leave = XInternAtom(display, "XdndLeave", False);
    m_drop = XInternAtom(display, "XdndDrop", False);
    m_finished = XInternAtom(display, "XdndFinished", False);
    m_selection = XInternAtom(display, "XdndSelection", False);
    m_copy = XInternAtom(display, "XdndActionCopy", False);
    m_typeList = XInternAtom(display, "XdndTypeList", False);
    m_uriList = XInternAtom(display, "text/uri-list", False);
    m_property = XInternAtom(display, "FENDRAKE_XDND_DATA", False);
}

void XdndTarget::Advertise(XId xwindow) const
{
    // Format 32 properties hold longs, so the version is written as an Atom-sized value.
    const Atom version = kXdndVersion;
    XChangeProperty(m_display, xwindow, m_aware, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&version), 1);
}

bool XdndTarget::Handle(const XEvent& e)
{
    // Selection replies for other selections are left to the caller.
    if (e.type == SelectionNotify) {
        if (e.xselection.selection != m_selection) return false;
        Received(e);
        return true;
    }
    // The messages below are read through data.l, which holds only for format 32.
    if (e.type != ClientMessage || e.xclient.format != 32) return false;
    const XClientMessageEvent& m = e.xclient;
    if (m.message_type == m_enter) Enter(e);
    else if (m.message_type == m_position) Position(e);
    else if (m.message_type == m_drop) Drop(e);
    else if (m.message_type == m_leave) Reset();
    else return false;
    return true;
}

void XdndTarget::Enter(const XEvent& e)
{
    const XClientMessageEvent& m = e.xclient;
    // A new Enter discards whatever an unfinished drag left behind.
    Reset();
    m_source = static_cast<Window>(m.data.l[0]);
    m_target = m.window;
    // The version sits in the top byte: 0x05000001 is version 5 with bit 0 set, so the types are
    // listed on the source's window.
    m_version = (m.data.l[1] >> 24) & 0xFF;
    if (m_version < 3) {
        Reset();  // too old to answer
        return;
    }
    std::vector<Atom> types;
    if (m.data.l[1] & 1) {
        // More than three types: the source lists them on its window.
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // Reads up to 1024 atoms and leaves the list on the source's window.
        if (XGetWindowProperty(m_display, m_source, m_typeList, 0, 1024, False, XA_ATOM, &type, &format, &count,
                               &after, &data) == Success &&
            data && format == 32) {
            const auto* atoms = reinterpret_cast<const Atom*>(data);
            types.assign(atoms, atoms + count);
        }
        if (data) XFree(data);
    } else {
        // Up to three types come in l[2] to l[4]; zero marks an empty slot.
        for (int i = 2; i < 5; ++i) {
            if (m.data.l[i]) types.push_back(static_cast<Atom>(m.data.l[i]));
        }
    }
    m_offersUris = std::find(types.begin(), types.end(), m_uriList) != types.end();
}

void XdndTarget::Position(const XEvent& e)
{
    const XClientMessageEvent& m = e.xclient;
    if (static_cast<Window>(m.data.l[0]) != m_source || !m_source) return;
    m_target = m.window;
    // The point is packed as x in the high 16 bits and y in the low: 0x00640032 is (100, 50).
    const int rootX = static_cast<int>((m.data.l[2] >> 16) & 0xFFFF);
    const int rootY = static_cast<int>(m.data.l[2] & 0xFFFF);
    m_dropOn = nullptr;
    // m_screen keeps this point for the file drop that Received posts.
    if (m_offersUris && m_locate(m.window, rootX, rootY, m_screen)) m_dropOn = FileDropTargetAt(m_screen);
    SendStatus(m.window, m_dropOn != nullptr);
}

void XdndTarget::Drop(const XEvent& e)
{
    const XClientMessageEvent& m = e.xclient;
    if (static_cast<Window>(m.data.l[0]) != m_source || !m_source) return;
    // The window under the last position may have been destroyed before the drop came.
    if (!m_dropOn || !::IsWindow(m_dropOn)) {
        SendFinished(m.window, false);
        Reset();
        return;
    }
    // The paths come as the selection's "text/uri-list", put on our window.
    XConvertSelection(m_display, m_selection, m_uriList, m_property, m.window, static_cast<Time>(m.data.l[2]));
    XFlush(m_display);
}

void XdndTarget::Received(const XEvent& event)
{
    const XSelectionEvent& e = event.xselection;
    const Window target = e.requestor;
    std::string list;
    if (e.property != None) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // LONG_MAX / 4 longs reads the whole property, and True deletes it after reading; only
        // 8-bit data is taken.
        if (XGetWindowProperty(m_display, target, e.property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format,
                               &count, &after, &data) == Success &&
            data && format == 8)
            list.assign(reinterpret_cast<const char*>(data), count);
        if (data) XFree(data);
    }
    const std::vector<std::string> paths = PathsOfUriList(list);
    const bool dropped = !paths.empty() && PostFileDrop(m_dropOn, paths, m_screen);
    if (!dropped) Logger::log("ERROR XdndTarget::Received the drop held no local file (%zu bytes)", 1, list.size());
    // The requestor is the window we asked the selection for, so the source hears from the window
    // it dropped on.
    SendFinished(target, dropped);
    Reset();
}

void XdndTarget::SendStatus(XId target, bool accept) const
{
    XEvent reply{};
    reply.xclient.type = ClientMessage;
    reply.xclient.display = m_display;
    reply.xclient.window = m_source;
    reply.xclient.message_type = m_status;
    reply.xclient.format = 32;
    reply.xclient.data.l[0] = static_cast<long>(target);
    // Bit 0: a drop here is taken; bit 1: keep sending positions, as the
    // window under the pointer decides, not a rectangle.
    reply.xclient.data.l[1] = (accept ? 1 : 0) | 2;
    reply.xclient.data.l[4] = accept ? static_cast<long>(m_copy) : 0;
    XSendEvent(m_display, m_source, False, NoEventMask, &reply);
    XFlush(m_display);
}

void XdndTarget::SendFinished(XId target, bool dropped) const
{
    // Without a current drag there is no one to answer.
    if (!m_source) return;
    XEvent reply{};
    reply.xclient.type = ClientMessage;
    reply.xclient.display = m_display;
    reply.xclient.window = m_source;
    reply.xclient.message_type = m_finished;
    reply.xclient.format = 32;
    reply.xclient.data.l[0] = static_cast<long>(target);
    // Version 5 adds whether the drop was taken and its action; older sources get only our window.
    if (m_version >= 5) {
        reply.xclient.data.l[1] = dropped ? 1 : 0;
        reply.xclient.data.l[2] = dropped ? static_cast<long>(m_copy) : 0;
    }
    XSendEvent(m_display, m_source, False, NoEventMask, &reply);
    XFlush(m_display);
}

// m_screen is kept; the next Position overwrites it.
void XdndTarget::Reset()
{
    m_source = 0;
    m_target = 0;
    m_version = 0;
    m_offersUris = false;
    m_dropOn = nullptr;
}

}  // namespace win
