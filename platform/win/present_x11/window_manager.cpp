/*
 * Keeps a program's X windows in step with the window manager through ICCCM and EWMH root and
 * window properties and client messages. The constructor watches the root's property changes,
 * creates a hidden InputOnly group leader and probes for a running EWMH manager, whose presence
 * (m_running) decides whether WorkArea trusts the manager's figures. RootPropertyChanged re-probes
 * when the check property changes and tells the caller when the work area may have moved. Describe
 * labels each window once; the Set methods write title, icon, decoration, user time and initial
 * state. StateOf reads the state back, Activate and Maximize ask the manager through the root, and
 * the Is methods decode WM_PROTOCOLS messages.
 */
#include "platform/win/present_x11/window_manager.h"

#include "imaging/image.h"
#include "platform/win/gdi/pictures.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <unistd.h>

#include <climits>
#include <cstring>
#include <vector>

namespace win {

namespace {

// ICCCM's WM_STATE value of an iconic window.
constexpr long kIconicState = 3;

// _NET_WM_STATE's actions and the source of a request (an application).
constexpr long kStateRemove = 0;
constexpr long kStateAdd = 1;
constexpr long kSourceApplication = 1;

// A property's 32-bit items as Xlib hands them over (in longs); empty when
// the window has no such property of that type.
std::vector<long> LongsOf(Display* display, Window window, Atom property, Atom type)
{
    std::vector<long> values;
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Length is counted in 32-bit units, so at most 1024 items are read; a property of another
    // type or format yields an empty vector rather than an error.
    if (XGetWindowProperty(display, window, property, 0, 1024, False, type, &actualType, &format, &count, &after,
                           &data) == Success &&
        data && actualType == type && format == 32) {
        // Xlib hands format-32 items over as C longs, so on a 64-bit build each item takes 8 bytes
        // and must be read as long, not as a 32-bit integer.
        const long* items = reinterpret_cast<const long*>(data);
        values.assign(items, items + count);
    }
    if (data) XFree(data);
    return values;
}

// Well-formed UTF-8 stays; anything else is read as Latin-1, one character a byte.
std::string Utf8Of(const std::string& text)
{
    size_t i = 0;
    bool valid = true;
    while (i < text.size() && valid) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3,
        // 11110xxx is 4; a stray continuation byte or 0xF8 and above gives 0, which marks the text
        // invalid. Example: 0xC3 >> 5 is 6, so 2 bytes.
        const size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        valid = length > 0 && i + length <= text.size();
        // Each following byte must have the form 10xxxxxx; only this bit pattern is checked.
        for (size_t k = 1; valid && k < length; ++k) valid = (static_cast<unsigned char>(text[i + k]) >> 6) == 2;
        i += length;
    }
    if (valid) return text;
    std::string converted;
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            converted += static_cast<char>(c);
        } else {
            // Each byte from 0x80 up becomes two bytes; 0xE9 gives 0xC0|3 = 0xC3 and 0x80|0x29 =
            // 0xA9.
            converted += static_cast<char>(0xC0 | (c >> 6));
            converted += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return converted;
}

std::string HostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    // One byte less than the buffer is passed so the zeroed last byte still ends the name if it is
    // cut short; on failure the empty result makes Describe skip WM_CLIENT_MACHINE.
    if (gethostname(name, sizeof name - 1) != 0) return std::string();
    return name;
}

}  // namespace

WindowManagerLink::WindowManagerLink(Display* display, int screen, const std::string& instanceName,
                                     const std::string& className)
    : m_display(display), m_screen(screen), m_root(RootWindow(display, screen)), m_instanceName(instanceName),
      m_className(className)
{
    // The manager's comings and goings and the work area are the root's properties.
    XWindowAttributes root{};
    XGetWindowAttributes(m_display, m_root, &root);
    // XSelectInput replaces this client's whole mask on the root, so the existing mask is ORed in
    // to keep the other events it selected there.
    XSelectInput(m_display, m_root, root.your_event_mask | PropertyChangeMask);
    // The group leader: a window that is never shown, holding what the
    // program's windows share.
    XSetWindowAttributes attributes{};
    // m_leader is set before Describe runs on it, so the leader's own group and client-leader
    // properties name itself.
    m_leader = XCreateWindow(m_display, m_root, -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, &attributes);
    Describe(m_leader, Kind::Plain, 0);
    // Must run after the root selects PropertyChangeMask, so a manager starting afterwards is seen
    // through RootPropertyChanged.
    FindManager();
}

WindowManagerLink::~WindowManagerLink()
{
    if (m_leader) XDestroyWindow(m_display, m_leader);
}

Atom WindowManagerLink::Intern(const char* name) const
{
    return XInternAtom(m_display, name, False);
}

void WindowManagerLink::FindManager()
{
    // EWMH: the root names a window of the manager's that names itself again.
    const Atom check = Intern("_NET_SUPPORTING_WM_CHECK");
    const std::vector<long> named = LongsOf(m_display, m_root, check, XA_WINDOW);
    // Cleared first, so every early return leaves the manager counted as absent.
    m_running = false;
    if (named.empty() || named[0] == 0) return;
    // The named window may be gone with its manager: its error is not fatal.
    XSync(m_display, False);
    auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const std::vector<long> again = LongsOf(m_display, static_cast<Window>(named[0]), check, XA_WINDOW);
    XSync(m_display, False);
    XSetErrorHandler(previous);
    // A manager counts as running only when its window names itself again; a property left behind
    // by a manager that died gives false.
    m_running = !again.empty() && again[0] == named[0];
}

bool WindowManagerLink::RootPropertyChanged(Atom property)
{
    if (property == Intern("_NET_SUPPORTING_WM_CHECK")) {
        FindManager();
        return true;
    }
    // True means the caller should recompute the work area; the check-property case also returns
    // true because m_running may have flipped.
    return property == Intern("_NET_WORKAREA") || property == Intern("_NET_CURRENT_DESKTOP");
}

WindowManagerLink::Area WindowManagerLink::WorkArea() const
{
    Area whole{0, 0, DisplayWidth(m_display, m_screen), DisplayHeight(m_display, m_screen)};
    if (!m_running) return whole;
    const std::vector<long> desktop = LongsOf(m_display, m_root, Intern("_NET_CURRENT_DESKTOP"), XA_CARDINAL);
    const std::vector<long> areas = LongsOf(m_display, m_root, Intern("_NET_WORKAREA"), XA_CARDINAL);
    // _NET_WORKAREA holds x, y, width and height per desktop, so desktop 2 uses items 8 to 11;
    // without a current desktop, desktop 0 is used.
    const size_t at = 4 * static_cast<size_t>(desktop.empty() ? 0 : desktop[0]);
    // A list too short for the desktop, or an empty area, falls back to the whole screen.
    if (areas.size() < at + 4 || areas[at + 2] <= 0 || areas[at + 3] <= 0) return whole;
    return Area{static_cast<int>(areas[at]), static_cast<int>(areas[at + 1]), static_cast<int>(areas[at + 2]),
                static_cast<int>(areas[at + 3])};
}

void WindowManagerLink::WriteHints(Window window, bool iconic)
{
    XWMHints hints{};
    hints.flags = InputHint | StateHint | WindowGroupHint;
    hints.input = True;  // the manager gives us the keyboard (and asks us to take it)
    hints.initial_state = iconic ? IconicState : NormalState;
    // Falls back to the window itself only while no leader exists.
    hints.window_group = m_leader ? m_leader : window;
    XSetWMHints(m_display, window, &hints);
}

void WindowManagerLink::Describe(Window window, Kind kind, Window owner)
{
    // XClassHint takes non-const char pointers, so the names are copied with their terminators.
    std::vector<char> instance(m_instanceName.begin(), m_instanceName.end());
    std::vector<char> klass(m_className.begin(), m_className.end());
    instance.push_back('\0');
    klass.push_back('\0');
    XClassHint classHint{instance.data(), klass.data()};
    XSetClassHint(m_display, window, &classHint);

    const std::string host = HostName();
    if (!host.empty()) {
        XTextProperty machine{};
        machine.value = reinterpret_cast<unsigned char*>(const_cast<char*>(host.c_str()));
        machine.encoding = XA_STRING;
        machine.format = 8;
        machine.nitems = host.size();
        XSetWMClientMachine(m_display, window, &machine);
    }
    const long pid = static_cast<long>(getpid());
    XChangeProperty(m_display, window, Intern("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    const long leader = static_cast<long>(m_leader ? m_leader : window);
    XChangeProperty(m_display, window, Intern("WM_CLIENT_LEADER"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&leader), 1);
    WriteHints(window, false);
    // Both protocols are announced so the manager sends the messages decoded by IsTakeFocus and
    // IsDeleteWindow; with input set to True this is ICCCM's locally active focus model.
    Atom protocols[] = {Intern("WM_DELETE_WINDOW"), Intern("WM_TAKE_FOCUS")};
    XSetWMProtocols(m_display, window, protocols, 2);
    if (owner) XSetTransientForHint(m_display, window, owner);

    const char* type = nullptr;
    switch (kind) {
    case Kind::Normal: type = "_NET_WM_WINDOW_TYPE_NORMAL"; break;
    case Kind::Dialog: type = "_NET_WM_WINDOW_TYPE_DIALOG"; break;
    case Kind::DropdownMenu: type = "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU"; break;
    case Kind::PopupMenu: type = "_NET_WM_WINDOW_TYPE_POPUP_MENU"; break;
    case Kind::ToolTip: type = "_NET_WM_WINDOW_TYPE_TOOLTIP"; break;
    // The leader is described as Plain, so it carries no window type.
    case Kind::Plain: break;
    }
    if (type) {
        const long atom = static_cast<long>(Intern(type));
        XChangeProperty(m_display, window, Intern("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&atom), 1);
    }
}

void WindowManagerLink::SetUndecorated(Window window)
{
    // Motif's hints, which every current manager reads: flags (decorations
    // given), functions, decorations (none), input mode, status.
    constexpr long kDecorationsGiven = 1L << 1;
    const long hints[5] = {kDecorationsGiven, 0, 0, 0, 0};
    const Atom motif = Intern("_MOTIF_WM_HINTS");
    XChangeProperty(m_display, window, motif, motif, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(hints),
                    5);
}

void WindowManagerLink::SetTitle(Window window, const std::string& text)
{
    // Text failing Utf8Of's check is converted as Latin-1, so both properties hold bytes that pass
    // that check.
    const std::string utf8 = Utf8Of(text);
    // Both names in UTF-8: converting WM_NAME to Latin-1 or compound text
    // would make what the desktop reads depend on the locale the program
    // happens to run in.
    const Atom utf8String = Intern("UTF8_STRING");
    for (const Atom property : {Intern("_NET_WM_NAME"), Atom{XA_WM_NAME}})
        XChangeProperty(m_display, window, property, utf8String, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
}

void WindowManagerLink::SetIcon(Window window, const Image* picture)
{
    const Atom icon = Intern("_NET_WM_ICON");
    // Only 8-bit samples with three or four channels are packed; anything else removes the
    // property so no earlier icon stays shown.
    if (!picture || picture->GetWidth() <= 0 || picture->GetHeight() <= 0 || picture->GetChannels() < 3 ||
        picture->GetDataBytes() != 1) {
        XDeleteProperty(m_display, window, icon);
        return;
    }
    // Width, height, then one ARGB value a pixel, rows top down; Xlib takes
    // 32-bit items in longs.
    const int width = picture->GetWidth(), height = picture->GetHeight(), channels = picture->GetChannels();
    std::vector<long> data;
    data.reserve(2 + static_cast<size_t>(width) * static_cast<size_t>(height));
    data.push_back(width);
    data.push_back(height);
    for (int y = 0; y < height; ++y) {
        // Rows are stepped by GetRowByte, which may exceed width times channels.
        const unsigned char* row = picture->GetData() + static_cast<size_t>(y) * picture->GetRowByte();
        for (int x = 0; x < width; ++x) {
            const unsigned char* p = row + static_cast<size_t>(x) * channels;
            // Pixel bytes are in blue, green, red order; a three-channel pixel equal to
            // kPictureKeyColour gets alpha 0, other three-channel pixels 255, and four-channel
            // pixels keep their own alpha.
            const bool key = p[0] == GetBValue(kPictureKeyColour) && p[1] == GetGValue(kPictureKeyColour) &&
                             p[2] == GetRValue(kPictureKeyColour);
            const unsigned long alpha = channels == 4 ? p[3] : key ? 0 : 255;
            // Example: blue 0x10, green 0x20, red 0x30 with alpha 255 packs to 0xFF302010.
            data.push_back(static_cast<long>((alpha << 24) | (static_cast<unsigned long>(p[2]) << 16) |
                                             (static_cast<unsigned long>(p[1]) << 8) | p[0]));
        }
    }
    XChangeProperty(m_display, window, icon, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
}

void WindowManagerLink::SetUserTime(Window window, Time time)
{
    // CurrentTime is not a real timestamp, so nothing is written and any earlier value stays.
    if (time == CurrentTime) return;
    const long value = static_cast<long>(time);
    XChangeProperty(m_display, window, Intern("_NET_WM_USER_TIME"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
}

void WindowManagerLink::SetInitialState(Window window, bool iconic, bool maximized)
{
    // WM_HINTS is rewritten whole, so input and group hints survive the new initial state.
    WriteHints(window, iconic);
    const Atom state = Intern("_NET_WM_STATE");
    // Deleting the property drops every state in it, not only the maximized pair.
    if (!maximized) {
        XDeleteProperty(m_display, window, state);
        return;
    }
    const long atoms[] = {static_cast<long>(Intern("_NET_WM_STATE_MAXIMIZED_VERT")),
                          static_cast<long>(Intern("_NET_WM_STATE_MAXIMIZED_HORZ"))};
    XChangeProperty(m_display, window, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms), 2);
}

WindowManagerLink::State WindowManagerLink::StateOf(Window window) const
{
    State state;
    const Atom wmState = Intern("WM_STATE");
    // WM_STATE's type is the WM_STATE atom itself; its first item is the ICCCM state.
    const std::vector<long> icccm = LongsOf(m_display, window, wmState, wmState);
    state.iconic = !icccm.empty() && icccm[0] == kIconicState;
    bool vertical = false, horizontal = false;
    const Atom maxVert = Intern("_NET_WM_STATE_MAXIMIZED_VERT"), maxHorz = Intern("_NET_WM_STATE_MAXIMIZED_HORZ");
    for (const long atom : LongsOf(m_display, window, Intern("_NET_WM_STATE"), XA_ATOM)) {
        vertical = vertical || static_cast<Atom>(atom) == maxVert;
        horizontal = horizontal || static_cast<Atom>(atom) == maxHorz;
    }
    // Maximized only when both axes are; one axis alone reads as not maximized.
    state.maximized = vertical && horizontal;
    return state;
}

bool WindowManagerLink::IsStateProperty(Atom property) const
{
    // Lets the caller tell, from a PropertyNotify, when StateOf's answer may have changed.
    return property == Intern("WM_STATE") || property == Intern("_NET_WM_STATE");
}

void WindowManagerLink::Activate(Window window, Time time, Window current)
{
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = Intern("_NET_ACTIVE_WINDOW");
    e.xclient.format = 32;
    e.xclient.data.l[0] = kSourceApplication;
    e.xclient.data.l[1] = static_cast<long>(time);
    e.xclient.data.l[2] = static_cast<long>(current);
    // EWMH requests go to the root with both substructure masks so the manager, which redirects
    // the root, receives them; l[1] is the user action's timestamp and l[2] the program's
    // currently active window.
    XSendEvent(m_display, m_root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

void WindowManagerLink::Maximize(Window window, bool maximized)
{
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = Intern("_NET_WM_STATE");
    e.xclient.format = 32;
    // One message adds or removes both maximized axes; l[3] marks the request as coming from an
    // application.
    e.xclient.data.l[0] = maximized ? kStateAdd : kStateRemove;
    e.xclient.data.l[1] = static_cast<long>(Intern("_NET_WM_STATE_MAXIMIZED_VERT"));
    e.xclient.data.l[2] = static_cast<long>(Intern("_NET_WM_STATE_MAXIMIZED_HORZ"));
    e.xclient.data.l[3] = kSourceApplication;
    XSendEvent(m_display, m_root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

void WindowManagerLink::Iconify(Window window)
{
    // XIconifyWindow asks the manager to iconify through a WM_CHANGE_STATE message to the root;
    // the result shows up later in WM_STATE.
    XIconifyWindow(m_display, window, m_screen);
}

void WindowManagerLink::Withdraw(Window window)
{
    // XWithdrawWindow unmaps the window and also tells the root, so the manager drops it even
    // while it is iconic.
    XWithdrawWindow(m_display, window, m_screen);
}

bool WindowManagerLink::IsTakeFocus(const XClientMessageEvent& e, Time& time) const
{
    if (e.message_type != Intern("WM_PROTOCOLS") || static_cast<Atom>(e.data.l[0]) != Intern("WM_TAKE_FOCUS"))
        return false;
    // l[1] is the timestamp the manager sent, to be used when taking the input focus.
    time = static_cast<Time>(e.data.l[1]);
    return true;
}

bool WindowManagerLink::IsDeleteWindow(const XClientMessageEvent& e) const
{
    return e.message_type == Intern("WM_PROTOCOLS") && static_cast<Atom>(e.data.l[0]) == Intern("WM_DELETE_WINDOW");
}

}  // namespace win
