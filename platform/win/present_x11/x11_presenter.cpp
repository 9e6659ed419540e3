#include "platform/win/present_x11/x11_presenter.h"

#include "platform/win/present_x11/gtk_clipboard.h"
#include "platform/win/present_x11/gtk_session.h"
#include "platform/win/present_x11/x11_prompter.h"
#include "platform/win/present_x11/xdnd_target.h"

#include "core/logger.h"
#include "platform/win/dialogs/dialog.h"
#include "platform/win/menus/menu_bar.h"
#include "platform/win/menus/menu_loop.h"
#include "platform/win/menus/menu_popup.h"
#include "platform/win/window/win_defs_menus.h"
#include "platform/win/window/message_queue.h"
#include "platform/win/window/resources.h"
#include "platform/win/window/screen_session.h"
#include "platform/win/services/shell.h"
#include "platform/win/window/system.h"
#include "platform/win/window/tool_tip.h"
#include "platform/win/window/user_input.h"
#include "platform/win/frames/win_app.h"
#include "platform/win/gdi/window_dc.h"
#include "platform/win/window/window_system.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

#include "platform/win/present_x11/window_manager.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <poll.h>
#include <string>
#include <vector>

namespace win {

namespace {

// A top-level window on the display. Managed windows are an outer X window
// (what the window manager decorates) holding the client area's window and,
// while the window has a menu, the menu bar's window above it; popups
// (menus, tool tips, screen savers, windows inside other programs) are one
// X window of their own.
struct Shown {
    Window frame = 0;    // the outer window (the client's own for a popup)
    Window xwindow = 0;  // the client area
    Window bar = 0;      // the menu bar, 0 without one
    int barHeight = 0;
    uint64_t barVersion = ~uint64_t{0};
    int width = 0;
    int height = 0;
    uint64_t version = ~uint64_t{0};  // the surface version last put on the screen
    bool mapped = false;
    bool viewable = false;  // the display shows it (mapped by the window manager too)
    std::string title;
    uint64_t foreignParent = 0;  // the other program's window it lives in
    bool fullScreen = false;     // override-redirect, pointer and keyboard grabbed
    bool grabbed = false;
    bool blankCursor = false;
    // The runtime's rectangle as the display has it: the program's last
    // request or the window manager's last answer.
    RECT placed{};
    // States of a decorated window as told to or heard from the window
    // manager, and a request of ours it has not answered yet (-1 none,
    // 0 off, 1 on).
    bool maximized = false;
    bool iconic = false;
    int maximizeAsked = -1;
    int iconicAsked = -1;
    HICON icon = nullptr;  // the icon the desktop shows
};

struct State {
    Display* display = nullptr;
    int screen = 0;
    Visual* visual = nullptr;
    int depth = 0;
    GC gc{};
    std::map<HWND, Shown> windows;
    Time lastPress = 0;
    int lastX = -100;
    int lastY = -100;
    Window lastWindow = 0;
    InteractivePrompter prompter;
    bool ownsPrompter = false;  // installed by Start (a program's own prompter stays)
    Cursor blank = 0;           // shown while the program hides the cursor
    std::unique_ptr<XdndTarget> xdnd;  // files dragged in from other programs
    GtkClipboardBridge clipboard;      // the desktop's clipboard
    std::unique_ptr<WindowManagerLink> wm;
    Time userTime = CurrentTime;  // the user's last press or key in our windows
    Window focused = 0;           // our decorated window that has the keyboard
    HWND keyboardAsked = nullptr;  // the active window the keyboard was last given to
    unsigned long keyboardSerial = 0;  // the request that gave it
};

State* g_state = nullptr;

bool g_xError = false;

int NoteXError(Display*, XErrorEvent*)
{
    g_xError = true;
    return 0;
}

// Outside Trapped, an error is a request on a window that went before the
// program heard of it (another program destroyed it): logged, never the end
// of the program, as Xlib's own handler would make it.
int LogXError(Display* display, XErrorEvent* e)
{
    char text[128] = {};
    XGetErrorText(display, e->error_code, text, sizeof text);
    Logger::log("ERROR X11Presenter: %s (request %d) on 0x%lx", 1, text, static_cast<int>(e->request_code),
                static_cast<unsigned long>(e->resourceid));
    return 0;
}

XErrorHandler g_outerXErrorHandler = nullptr;  // the handler before Start, back at Stop

// Runs X requests on windows that may have gone meanwhile (ours destroyed,
// another program's): an error is caught, not fatal. False when one came.
template <typename Requests>
bool Trapped(Requests&& requests)
{
    Display* display = g_state->display;
    XSync(display, False);
    g_xError = false;
    auto previous = XSetErrorHandler(NoteXError);
    requests(display);
    XSync(display, False);
    XSetErrorHandler(previous);
    return !g_xError;
}

// Gives an X window of ours the keyboard.
bool FocusXWindow(Window xwindow, Time time = CurrentTime)
{
    return Trapped([&](Display* d) { XSetInputFocus(d, xwindow, RevertToParent, time); });
}

WindowSystem& System()
{
    return WindowSystem::Get();
}

// The program's names for the desktop (WM_CLASS): its file's name, and the
// application's name ("fendrake" and "Fendrake").
std::string ProgramName()
{
    return program_invocation_short_name ? program_invocation_short_name : "";
}

std::string ProgramClass()
{
    const CWinApp* app = AfxGetApp();
    if (app && !app->m_pszAppName.empty()) return app->m_pszAppName;
    std::string name = ProgramName();
    if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return name;
}

// The runtime's maximised windows take what the window manager leaves.
void UpdateWorkArea()
{
    const WindowManagerLink::Area area = g_state->wm->WorkArea();
    const RECT r{area.x, area.y, area.x + area.width, area.y + area.height};
    SetWorkArea(&r);
}

HWND WindowFor(Window xwindow)
{
    for (const auto& [hwnd, shown] : g_state->windows) {
        if (shown.xwindow == xwindow || shown.frame == xwindow || (shown.bar && shown.bar == xwindow)) return hwnd;
    }
    return nullptr;
}

// A popup without a caption (a menu, a tool tip, a splash): no window
// manager decorates or places it.
bool IsUndecoratedPopup(const WindowData& w)
{
    return (w.style & WS_POPUP) && (w.style & WS_CAPTION) != WS_CAPTION;
}

// A dialog without a caption that belongs to a window of ours (the progress
// window of long operations, a pane beside its dialog): the window manager
// stacks it with its owner, below the questions asked meanwhile, and gives
// it the keyboard as any dialog, only without a frame of its own. Shown by
// itself over everything it would hide those questions.
bool IsFramelessDialog(const WindowData& w)
{
    return IsUndecoratedPopup(w) && w.owner && w.windowClass->name == "Dialog" && !(w.exStyle & WS_EX_TOPMOST);
}

// A window without a sizing border or a maximise box (a message box, a
// dialog) has the size the program gives it and no other.
bool FixedSize(const WindowData& w)
{
    return !(w.style & (WS_THICKFRAME | WS_MAXIMIZEBOX));
}

// The runtime places its windows; the window manager is asked to keep that:
// the position is the one of our outer window itself (static gravity), the
// manager's decoration goes around it. A window of a fixed size says so,
// its least and greatest size being its size: a manager told nothing offers
// to resize and maximise it and draws its sizing grips under it.
void AskToKeepPlace(HWND top, const WindowData& w, const Shown& shown)
{
    const POINT origin = System().ClientOriginScreen(top);
    XSizeHints hints{};
    hints.flags = PPosition | USPosition | PWinGravity;
    hints.x = origin.x;
    hints.y = origin.y - shown.barHeight;
    hints.win_gravity = StaticGravity;
    if (FixedSize(w)) {
        hints.flags |= PMinSize | PMaxSize;
        hints.min_width = hints.max_width = shown.width;
        hints.min_height = hints.max_height = shown.height + shown.barHeight;
    }
    XSetWMNormalHints(g_state->display, shown.frame, &hints);
}

int MenuBarHeightOf(HWND hwnd)
{
    const RECT bar = MenuBarRect(hwnd);
    return bar.bottom > bar.top ? static_cast<int>(bar.bottom - bar.top) : 0;
}

// The menu bar's window comes and goes with the window's menu; the client's
// window sits below it where the runtime has it.
void ArrangeBar(HWND hwnd, Shown& shown, int barHeight)
{
    State& s = *g_state;
    if (shown.frame == shown.xwindow || barHeight == shown.barHeight) return;
    if (barHeight > 0 && !shown.bar) {
        shown.bar = XCreateSimpleWindow(s.display, shown.frame, 0, 0, static_cast<unsigned>(shown.width),
                                        static_cast<unsigned>(barHeight), 0, 0, 0);
        XSelectInput(s.display, shown.bar, ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                                               KeyPressMask | KeyReleaseMask);
        XMapWindow(s.display, shown.bar);
    } else if (barHeight == 0 && shown.bar) {
        XDestroyWindow(s.display, shown.bar);
        shown.bar = 0;
    }
    shown.barHeight = barHeight;
    shown.barVersion = ~uint64_t{0};
    XMoveWindow(s.display, shown.xwindow, 0, barHeight);
    const WindowData* w = System().Find(hwnd);
    if (w && FixedSize(*w)) AskToKeepPlace(hwnd, *w, shown);
    const POINT origin = System().ClientOriginScreen(hwnd);
    XMoveResizeWindow(s.display, shown.frame, origin.x, origin.y - barHeight, static_cast<unsigned>(shown.width),
                      static_cast<unsigned>(shown.height + barHeight));
}

// A tip takes no pointer input (an empty input shape): the pointer reaches
// the window below it, also where a tip has come to lie under the pointer.
void LetPointerThrough(Window xwindow)
{
    int event = 0, error = 0;
    if (!XShapeQueryExtension(g_state->display, &event, &error)) return;
    XShapeCombineRectangles(g_state->display, xwindow, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
}

// A topmost popup that covers the whole screen: a screen saver's window.
bool IsFullScreen(const WindowData& w)
{
    if (!(w.exStyle & WS_EX_TOPMOST) || !(w.style & WS_POPUP) || (w.style & WS_CAPTION) == WS_CAPTION) return false;
    return w.rect.left <= 0 && w.rect.top <= 0 && w.rect.right >= GetSystemMetrics(SM_CXSCREEN) &&
           w.rect.bottom >= GetSystemMetrics(SM_CYSCREEN);
}

// A cursor without visible pixels, made once.
Cursor BlankCursor()
{
    State& s = *g_state;
    if (!s.blank) {
        static const char nothing[1] = {0};
        const Pixmap pixmap = XCreateBitmapFromData(s.display, RootWindow(s.display, s.screen), nothing, 1, 1);
        XColor black{};
        s.blank = XCreatePixmapCursor(s.display, pixmap, pixmap, &black, &black, 0, 0);
        XFreePixmap(s.display, pixmap);
    }
    return s.blank;
}

void UpdateCursor(Shown& shown)
{
    const bool hide = CursorHidden();
    if (hide == shown.blankCursor) return;
    if (hide) XDefineCursor(g_state->display, shown.frame, BlankCursor());
    else XUndefineCursor(g_state->display, shown.frame);
    shown.blankCursor = hide;
}

// The pointer and the keyboard go to the full-screen window alone.
void Grab(Shown& shown)
{
    State& s = *g_state;
    XSync(s.display, False);
    XSetInputFocus(s.display, shown.frame, RevertToParent, CurrentTime);
    const int pointer = XGrabPointer(s.display, shown.frame, True,
                                     ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                                     GrabModeAsync, None, None, CurrentTime);
    const int keyboard = XGrabKeyboard(s.display, shown.frame, True, GrabModeAsync, GrabModeAsync, CurrentTime);
    shown.grabbed = pointer == GrabSuccess && keyboard == GrabSuccess;
    if (!shown.grabbed)
        Logger::log("ERROR X11Presenter::Grab the display refused the grab (pointer %d, keyboard %d)", 1, pointer,
                    keyboard);
}

// What a top-level window is to the desktop.
WindowManagerLink::Kind KindOf(HWND top, const WindowData& w, bool undecorated)
{
    const std::string& name = w.windowClass->name;
    if (name == kMenuPopupClass)
        return MenuLoopBar() ? WindowManagerLink::Kind::DropdownMenu : WindowManagerLink::Kind::PopupMenu;
    if (top == ToolTipWindow()) return WindowManagerLink::Kind::ToolTip;
    if (undecorated) return WindowManagerLink::Kind::Plain;
    return name == "Dialog" ? WindowManagerLink::Kind::Dialog : WindowManagerLink::Kind::Normal;
}

// The frame of the window a new one belongs to: its owner's, or for a menu
// or a tip the active window's.
Window OwnerFrameOf(const WindowData& w)
{
    const HWND owner = w.owner ? w.owner : (IsUndecoratedPopup(w) ? System().GetActiveWindow() : nullptr);
    auto found = g_state->windows.find(System().TopLevelOf(owner));
    return found == g_state->windows.end() ? 0 : found->second.frame;
}

// The X windows of a top-level window that is shown for the first time.
Shown Create(HWND top, const WindowData& w, int width, int height)
{
    State& s = *g_state;
    const POINT origin = System().ClientOriginScreen(top);
    Shown shown;
    shown.foreignParent = ForeignParentOf(top);
    shown.fullScreen = !shown.foreignParent && IsFullScreen(w);
    const long events = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                        KeyReleaseMask | StructureNotifyMask | FocusChangeMask;
    const bool undecorated =
        shown.foreignParent || shown.fullScreen || (IsUndecoratedPopup(w) && !IsFramelessDialog(w));
    if (undecorated) {
        // Inside another program's window, over everything, or a
        // menu or tip: no window manager decorates or places it.
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = BlackPixel(s.display, s.screen);
        const Window parent = shown.foreignParent ? static_cast<Window>(shown.foreignParent)
                                                  : RootWindow(s.display, s.screen);
        const int x = shown.foreignParent ? 0 : origin.x, y = shown.foreignParent ? 0 : origin.y;
        shown.xwindow = XCreateWindow(s.display, parent, x, y, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                                      CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        shown.frame = shown.xwindow;
        XSelectInput(s.display, shown.xwindow, events);
        if (IsToolTip(top)) LetPointerThrough(shown.xwindow);
    } else {
        shown.frame = XCreateSimpleWindow(s.display, RootWindow(s.display, s.screen), origin.x, origin.y,
                                          static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0, 0);
        shown.xwindow = XCreateSimpleWindow(s.display, shown.frame, 0, 0, static_cast<unsigned>(width),
                                            static_cast<unsigned>(height), 0, 0, 0);
        XSelectInput(s.display, shown.frame,
                     StructureNotifyMask | FocusChangeMask | KeyPressMask | KeyReleaseMask | PropertyChangeMask);
        XSelectInput(s.display, shown.xwindow, events & ~(StructureNotifyMask | FocusChangeMask));
        XMapWindow(s.display, shown.xwindow);
    }
    shown.width = width;
    shown.height = height;
    shown.placed = w.rect;
    s.wm->Describe(shown.frame, KindOf(top, w, undecorated), OwnerFrameOf(w));
    if (!undecorated && IsFramelessDialog(w)) s.wm->SetUndecorated(shown.frame);
    s.xdnd->Advertise(shown.frame);
    return shown;
}

// The picture of an icon the program loaded from its resources (null for
// none, or for an icon without a picture).
Image* IconPicture(HICON icon)
{
    const UINT id = IconResourceId(icon);
    return id ? Resources::FindIconPicture(id) : nullptr;
}

// The icon the desktop shows for a window: its own, else its owner's, else
// the main window's; the first of them that has a picture.
void UpdateIcon(HWND top, const WindowData& w, Shown& shown)
{
    const CWnd* main = AfxGetMainWnd();
    HICON icon = nullptr;
    for (HWND from : {top, System().TopLevelOf(w.owner), main ? main->m_hWnd : nullptr}) {
        const WindowData* d = System().Find(from);
        if (!d || icon) continue;
        for (HICON candidate : {d->bigIcon, d->smallIcon})
            if (!icon && IconPicture(candidate)) icon = candidate;
    }
    if (icon == shown.icon) return;
    shown.icon = icon;
    g_state->wm->SetIcon(shown.frame, IconPicture(icon));
}

// The client area's window (and a popup's, which is all of it) takes the
// runtime's client size; the menu bar the width.
void Resize(Shown& shown, int width, int height)
{
    State& s = *g_state;
    if (shown.width == width && shown.height == height) return;
    shown.width = width;
    shown.height = height;
    XResizeWindow(s.display, shown.xwindow, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (shown.bar)
        XResizeWindow(s.display, shown.bar, static_cast<unsigned>(width), static_cast<unsigned>(shown.barHeight));
    shown.version = ~uint64_t{0};
    shown.barVersion = ~uint64_t{0};
}

bool SameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The program moved, sized, maximised or restored a window: the display
// follows. A decorated window's outer window is the window manager's to
// place, so that is asked of it (and what it does comes back as the
// display's events); a maximised window is placed by the manager alone.
void Place(HWND top, const WindowData& w, Shown& shown)
{
    State& s = *g_state;
    if (shown.foreignParent || shown.fullScreen) return;
    if (shown.frame == shown.xwindow) {
        if (SameRect(w.rect, shown.placed)) return;
        shown.placed = w.rect;
        const POINT origin = System().ClientOriginScreen(top);
        XMoveWindow(s.display, shown.frame, origin.x, origin.y);
        return;
    }
    // A minimised window keeps the manager's maximised state for its return.
    const bool maximized = (w.style & WS_MAXIMIZE) != 0;
    if (maximized != shown.maximized && s.wm->Running() && !(w.style & WS_MINIMIZE)) {
        shown.maximized = maximized;
        shown.maximizeAsked = maximized ? 1 : 0;
        if (shown.mapped) s.wm->Maximize(shown.frame, maximized);
    }
    if ((shown.maximized && s.wm->Running()) || SameRect(w.rect, shown.placed)) return;
    shown.placed = w.rect;
    // The fixed size the manager holds the window to is the new one first.
    if (FixedSize(w)) AskToKeepPlace(top, w, shown);
    const POINT origin = System().ClientOriginScreen(top);
    XMoveResizeWindow(s.display, shown.frame, origin.x, origin.y - shown.barHeight, static_cast<unsigned>(shown.width),
                      static_cast<unsigned>(shown.height + shown.barHeight));
}

// Maps, unmaps, iconifies and brings back the X windows as the runtime
// shows, hides, minimises and restores its own. With a window manager a
// minimised window is iconic (the desktop keeps it in its task bar);
// without one it is unmapped.
void ShowOrHide(HWND top, const WindowData& w, Shown& shown)
{
    State& s = *g_state;
    const bool managed = shown.frame != shown.xwindow && s.wm->Running();
    const bool minimized = (w.style & WS_MINIMIZE) != 0;
    const bool visible = (w.style & WS_VISIBLE) && (managed || !minimized);
    if (visible && !shown.mapped) {
        if (shown.frame != shown.xwindow) {
            AskToKeepPlace(top, w, shown);
            s.wm->SetInitialState(shown.frame, minimized && managed, (w.style & WS_MAXIMIZE) != 0);
            s.wm->SetUserTime(shown.frame, s.userTime);
            shown.iconic = minimized && managed;
            shown.maximized = (w.style & WS_MAXIMIZE) && managed;
        }
        XMapRaised(s.display, shown.frame);
        shown.mapped = true;
        shown.version = ~uint64_t{0};
        shown.barVersion = ~uint64_t{0};
        if (shown.fullScreen) Grab(shown);
    } else if (!visible && shown.mapped) {
        if (managed) s.wm->Withdraw(shown.frame);
        else XUnmapWindow(s.display, shown.frame);
        shown.mapped = false;
        shown.iconic = false;
        if (s.focused == shown.frame) s.focused = 0;
    } else if (visible && managed && minimized != shown.iconic) {
        shown.iconic = minimized;
        shown.iconicAsked = minimized ? 1 : 0;
        if (minimized) s.wm->Iconify(shown.frame);
        else XMapRaised(s.display, shown.frame);
    }
}

// The window the program made active takes the keyboard: the window
// manager is asked to give it (without one the presenter gives it itself).
void GiveKeyboard(const Shown& shown)
{
    State& s = *g_state;
    s.keyboardSerial = NextRequest(s.display);
    if (s.wm->Running() && shown.frame != shown.xwindow) s.wm->Activate(shown.frame, s.userTime, s.focused);
    else FocusXWindow(shown.frame);
}

// After the program activated another window (opened, raised or closed
// one): the keyboard goes with it.
void FollowActivation()
{
    State& s = *g_state;
    const HWND active = System().TopLevelOf(System().GetActiveWindow());
    if (active == s.keyboardAsked) return;
    s.keyboardAsked = active;
    s.keyboardSerial = NextRequest(s.display);
    auto found = s.windows.find(active);
    if (found == s.windows.end()) return;
    // A window being mapped takes the keyboard when it shows (a window
    // manager gives it to new windows itself).
    Shown& shown = found->second;
    if (shown.viewable && !shown.iconic && shown.frame != s.focused && shown.frame != shown.xwindow)
        GiveKeyboard(shown);
}

// Creates, places, titles, maps and unmaps the X windows after the runtime's.
void Sync()
{
    State& s = *g_state;
    for (auto it = s.windows.begin(); it != s.windows.end();) {
        if (!System().IsWindow(it->first)) {
            if (it->second.grabbed) {
                XUngrabPointer(s.display, CurrentTime);
                XUngrabKeyboard(s.display, CurrentTime);
            }
            if (it->second.frame) XDestroyWindow(s.display, it->second.frame);
            if (s.focused && s.focused == it->second.frame) s.focused = 0;
            it = s.windows.erase(it);
        } else {
            ++it;
        }
    }
    // Back to front: windows mapped in one pass stack on the display as the
    // runtime has them (the one mapped last is on top).
    const std::vector<HWND> tops = System().TopLevelWindows();
    for (auto at = tops.rbegin(); at != tops.rend(); ++at) {
        const HWND top = *at;
        WindowData* w = System().Find(top);
        if (!w || w->windowClass->name == "Desktop") continue;
        const RECT client = System().ClientRect(top);
        const int width = std::max(1, static_cast<int>(client.right)), height = std::max(1, static_cast<int>(client.bottom));
        auto found = s.windows.find(top);
        if (found == s.windows.end()) {
            if (!(w->style & WS_VISIBLE) || ((w->style & WS_MINIMIZE) && !s.wm->Running())) continue;
            found = s.windows.emplace(top, Create(top, *w, width, height)).first;
        }
        Shown& shown = found->second;
        if (shown.title != w->text) {
            shown.title = w->text;
            s.wm->SetTitle(shown.frame, shown.title);
        }
        if (shown.frame != shown.xwindow) UpdateIcon(top, *w, shown);
        Resize(shown, width, height);
        ArrangeBar(top, shown, MenuBarHeightOf(top));
        Place(top, *w, shown);
        ShowOrHide(top, *w, shown);
        UpdateCursor(shown);
    }
    FollowActivation();
}

// One picture of the runtime's put on an X window.
void Put(Window target, const SurfaceView& view)
{
    State& s = *g_state;
    XImage* image = XCreateImage(s.display, s.visual, static_cast<unsigned>(s.depth), ZPixmap, 0,
                                 reinterpret_cast<char*>(view.data), static_cast<unsigned>(view.width),
                                 static_cast<unsigned>(view.height), 32, view.rowBytes);
    if (!image) return;
    XPutImage(s.display, target, s.gc, image, 0, 0, 0, 0, static_cast<unsigned>(view.width),
              static_cast<unsigned>(view.height));
    image->data = nullptr;  // the surface's memory stays the runtime's
    XDestroyImage(image);
}

// Puts every changed surface and menu bar on the screen.
void Blit()
{
    State& s = *g_state;
    for (auto& [hwnd, shown] : s.windows) {
        if (!shown.mapped) continue;
        SurfaceView view;
        if (WindowSurface(hwnd, view) && view.version != shown.version) {
            Put(shown.xwindow, view);
            shown.version = view.version;
        }
        SurfaceView bar;
        if (shown.bar && MenuBarSurface(hwnd, bar) && bar.version != shown.barVersion) {
            Put(shown.bar, bar);
            shown.barVersion = bar.version;
        }
    }
    XFlush(s.display);
}

UINT Keys(unsigned state)
{
    UINT keys = 0;
    if (state & ShiftMask) keys |= MK_SHIFT;
    if (state & ControlMask) keys |= MK_CONTROL;
    if (state & Button1Mask) keys |= MK_LBUTTON;
    if (state & Button3Mask) keys |= MK_RBUTTON;
    return keys;
}

UINT VirtualKey(KeySym sym)
{
    switch (sym) {
    case XK_Return:
    case XK_KP_Enter: return VK_RETURN;
    case XK_Escape: return VK_ESCAPE;
    case XK_Left: return VK_LEFT;
    case XK_Right: return VK_RIGHT;
    case XK_Up: return VK_UP;
    case XK_Down: return VK_DOWN;
    case XK_Insert: return VK_INSERT;
    case XK_Shift_L:
    case XK_Shift_R: return VK_SHIFT;
    case XK_Control_L:
    case XK_Control_R: return VK_CONTROL;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R: return VK_MENU;
    case XK_space: return ' ';
    case XK_Tab:
    case XK_ISO_Left_Tab: return VK_TAB;  // Shift+Tab comes as the latter
    case XK_BackSpace: return VK_BACK;
    case XK_Prior: return VK_PRIOR;
    case XK_Next: return VK_NEXT;
    case XK_Home: return VK_HOME;
    case XK_End: return VK_END;
    case XK_Delete: return VK_DELETE;
    default: break;
    }
    if (sym >= XK_F1 && sym <= XK_F12) return static_cast<UINT>(VK_F1 + (sym - XK_F1));
    if (sym >= XK_a && sym <= XK_z) return static_cast<UINT>('A' + (sym - XK_a));
    if (sym >= XK_A && sym <= XK_Z) return static_cast<UINT>(sym);
    if (sym >= XK_0 && sym <= XK_9) return static_cast<UINT>(sym);
    return 0;
}

// Where an X window's (0, 0) lies on the runtime's screen: the client
// area's corner, or the menu bar's above it.
POINT ScreenOrigin(HWND hwnd, Window xwindow)
{
    POINT origin = System().ClientOriginScreen(hwnd);
    const Shown& shown = g_state->windows[hwnd];
    if (shown.bar && xwindow == shown.bar) origin.y -= shown.barHeight;
    return origin;
}

void Pointer(HWND hwnd, Window xwindow, UINT message, int x, int y, unsigned state)
{
    const POINT origin = ScreenOrigin(hwnd, xwindow);
    SetKeyDown(VK_SHIFT, (state & ShiftMask) != 0);
    SetKeyDown(VK_CONTROL, (state & ControlMask) != 0);
    MouseEvent(message, POINT{origin.x + x, origin.y + y}, Keys(state), hwnd);
}

// Wheel buttons: 4 and 5 turn the wheel away from and towards the user,
// 6 and 7 tilt it (scrolling sideways, as Shift with the wheel does).
void Wheel(HWND hwnd, const XButtonEvent& b)
{
    const int delta = (b.button == 4 || b.button == 6) ? WHEEL_DELTA : -WHEEL_DELTA;
    const UINT sideways = b.button >= 6 ? MK_SHIFT : 0;
    const POINT origin = ScreenOrigin(hwnd, b.window);
    WheelEvent(POINT{origin.x + b.x, origin.y + b.y}, delta, Keys(b.state) | sideways);
}

// Where the display has an X window: its corner on the screen (root
// coordinates, inside a window manager's decoration as well) and its size.
bool ServerGeometry(Window xwindow, int& x, int& y, int& width, int& height)
{
    Window root = 0, child = 0;
    int localX = 0, localY = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    Status got = 0;
    Bool translated = False;
    const bool ok = Trapped([&](Display* d) {
        got = XGetGeometry(d, xwindow, &root, &localX, &localY, &w, &h, &border, &depth);
        if (got) translated = XTranslateCoordinates(d, xwindow, root, 0, 0, &x, &y, &child);
    });
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return ok && got && translated;
}

// The enabled window that takes the keyboard for a top-level window: itself,
// or the dialog that disables it (a modal dialog's owner takes no input).
HWND KeyboardWindowFor(HWND top)
{
    WindowData* w = System().Find(top);
    if (!w || !(w->style & WS_DISABLED)) return top;
    for (HWND other : System().TopLevelWindows()) {
        WindowData* o = System().Find(other);
        if (o && o->owner && System().TopLevelOf(o->owner) == top && (o->style & WS_VISIBLE) && !(o->style & WS_DISABLED))
            return other;
    }
    return top;
}

// What the window manager did to the state of a decorated window reaches
// the program as the platform's system commands: minimised, restored,
// maximised (a report against a request of ours on its way is old news).
void FollowManagerState(HWND hwnd)
{
    State& s = *g_state;
    auto found = s.windows.find(hwnd);
    if (found == s.windows.end()) return;
    const WindowManagerLink::State state = s.wm->StateOf(found->second.frame);
    Shown& shown = found->second;

    const bool iconicNews = shown.iconicAsked < 0 ? state.iconic != shown.iconic : false;
    if (shown.iconicAsked >= 0 && state.iconic == (shown.iconicAsked == 1)) shown.iconicAsked = -1;
    if (shown.maximizeAsked >= 0 && state.maximized == (shown.maximizeAsked == 1)) shown.maximizeAsked = -1;
    if (shown.maximizeAsked < 0) shown.maximized = state.maximized;
    if (iconicNews) shown.iconic = state.iconic;
    const bool maximized = shown.maximized;
    const WindowData* w = System().Find(hwnd);
    if (iconicNews && w && state.iconic != ((w->style & WS_MINIMIZE) != 0))
        ::SendMessage(hwnd, WM_SYSCOMMAND, state.iconic ? SC_MINIMIZE : SC_RESTORE, 0);
    w = System().Find(hwnd);
    if (!w || (w->style & WS_MINIMIZE) || s.windows.find(hwnd) == s.windows.end()) return;
    // Restored from the task bar, a maximised window is maximised again.
    if (maximized != ((w->style & WS_MAXIMIZE) != 0))
        ::SendMessage(hwnd, WM_SYSCOMMAND, maximized ? SC_MAXIMIZE : SC_RESTORE, 0);
}

// A decorated window as the window manager has it now: its state first,
// then the place and size of the client area, which the runtime's window
// takes (WM_MOVE, WM_SIZE: the window lays itself out in the size it has,
// and menus, tips and drags appear where it is).
void FollowManager(HWND hwnd)
{
    State& s = *g_state;
    auto found = s.windows.find(hwnd);
    if (found == s.windows.end() || found->second.frame == found->second.xwindow || !found->second.mapped) return;
    if (s.wm->Running()) FollowManagerState(hwnd);
    // Its place counts once the display shows it: while the manager takes
    // a window in, it stands in a frame not yet placed.
    found = s.windows.find(hwnd);
    WindowData* w = System().Find(hwnd);
    if (found == s.windows.end() || !w || found->second.iconic || !found->second.viewable) return;
    Shown& shown = found->second;
    int x = 0, y = 0, width = 0, height = 0;
    if (!ServerGeometry(shown.frame, x, y, width, height)) return;
    const RECT in = System().NonClientInsets(*w);
    const int clientHeight = std::max(1, height - shown.barHeight);
    RECT r{x - in.left, y + shown.barHeight - in.top, 0, 0};
    r.right = r.left + in.left + width + in.right;
    r.bottom = r.top + in.top + clientHeight + in.bottom;
    shown.placed = r;
    System().SetWindowRect(hwnd, r);
}

// The display gave one of our decorated windows the keyboard (the user
// clicked it, switched to it, the manager focused a new window): the
// runtime makes it the active window. A window behind a modal dialog
// passes the keyboard on to the dialog. News older than the program's own
// giving of the keyboard to another window (the event's serial tells) does
// not take the activation back.
void KeyboardCame(HWND hwnd, Window frame, unsigned long serial)
{
    State& s = *g_state;
    s.focused = frame;
    if (serial < s.keyboardSerial && hwnd != s.keyboardAsked) return;
    const HWND target = KeyboardWindowFor(hwnd);
    if (target != hwnd) {
        auto dialog = s.windows.find(target);
        if (dialog != s.windows.end() && dialog->second.mapped) GiveKeyboard(dialog->second);
        return;
    }
    if (System().TopLevelOf(System().GetActiveWindow()) == hwnd) return;
    s.keyboardAsked = hwnd;
    System().SetActiveWindow(hwnd);
}

// The window manager asks us to take the keyboard (WM_TAKE_FOCUS).
void TakeKeyboard(HWND hwnd, Time time)
{
    State& s = *g_state;
    auto found = s.windows.find(KeyboardWindowFor(hwnd));
    if (found == s.windows.end() || !found->second.mapped) return;
    FocusXWindow(found->second.frame, time);
}

void HandleEvent(XEvent& e)
{
    State& s = *g_state;
    if (e.type == PropertyNotify && e.xproperty.window == RootWindow(s.display, s.screen)) {
        // A window manager came or went, or its panels moved.
        if (s.wm->RootPropertyChanged(e.xproperty.atom)) UpdateWorkArea();
        return;
    }
    const HWND hwnd = WindowFor(e.xany.window);
    if (!hwnd || !System().IsWindow(hwnd)) return;
    switch (e.type) {
    case Expose:
        if (e.xexpose.count == 0) {
            Shown& shown = s.windows[hwnd];
            if (shown.bar && e.xexpose.window == shown.bar) shown.barVersion = ~uint64_t{0};
            else shown.version = ~uint64_t{0};
        }
        break;
    case ConfigureNotify: {
        Shown& shown = s.windows[hwnd];
        if (e.xconfigure.window != shown.frame) break;
        if (shown.frame != shown.xwindow) {
            // Moved or sized by the window manager (or by the program, the
            // manager agreeing): the latest place of a burst is what counts.
            XEvent later;
            while (XCheckTypedWindowEvent(s.display, shown.frame, ConfigureNotify, &later)) {
            }
            FollowManager(hwnd);
            break;
        }
        // A popup sized from outside: the runtime window follows.
        const int height = e.xconfigure.height - (shown.frame != shown.xwindow ? shown.barHeight : 0);
        if (e.xconfigure.width == shown.width && height == shown.height) break;
        shown.width = e.xconfigure.width;
        shown.height = height;
        WindowData* w = System().Find(hwnd);
        const RECT in = System().NonClientInsets(*w);
        const RECT r = w->rect;
        System().SetWindowRect(hwnd, RECT{r.left, r.top, r.left + shown.width + in.left + in.right,
                                          r.top + shown.height + in.top + in.bottom});
        break;
    }
    case ButtonPress: {
        // A press in a window of ours gives it the keyboard, as a
        // click-to-focus window manager does; without one nothing else would.
        s.userTime = e.xbutton.time;
        const Shown& pressed = s.windows[hwnd];
        if (pressed.frame && pressed.frame != pressed.xwindow && !s.wm->Running()) FocusXWindow(pressed.frame);
        UINT message = 0;
        if (e.xbutton.button == Button1) {
            // A second press soon and near the first is a double click.
            const bool again = e.xbutton.window == s.lastWindow && e.xbutton.time - s.lastPress < 400 &&
                               std::abs(e.xbutton.x - s.lastX) <= 4 && std::abs(e.xbutton.y - s.lastY) <= 4;
            message = again ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN;
            s.lastPress = again ? 0 : e.xbutton.time;
            s.lastX = e.xbutton.x;
            s.lastY = e.xbutton.y;
            s.lastWindow = e.xbutton.window;
        } else if (e.xbutton.button == Button3) {
            message = WM_RBUTTONDOWN;
        } else if (e.xbutton.button == Button2) {
            message = WM_MBUTTONDOWN;
        } else if (e.xbutton.button >= 4 && e.xbutton.button <= 7) {
            Wheel(hwnd, e.xbutton);
        }
        if (message) Pointer(hwnd, e.xbutton.window, message, e.xbutton.x, e.xbutton.y, e.xbutton.state);
        break;
    }
    case ButtonRelease: {
        const Window from = e.xbutton.window;
        if (e.xbutton.button == Button1) Pointer(hwnd, from, WM_LBUTTONUP, e.xbutton.x, e.xbutton.y, e.xbutton.state);
        if (e.xbutton.button == Button3) Pointer(hwnd, from, WM_RBUTTONUP, e.xbutton.x, e.xbutton.y, e.xbutton.state);
        if (e.xbutton.button == Button2) Pointer(hwnd, from, WM_MBUTTONUP, e.xbutton.x, e.xbutton.y, e.xbutton.state);
        break;
    }
    case MotionNotify:
        Pointer(hwnd, e.xmotion.window, WM_MOUSEMOVE, e.xmotion.x, e.xmotion.y, e.xmotion.state);
        break;
    case KeyPress:
    case KeyRelease: {
        if (e.type == KeyPress) s.userTime = e.xkey.time;
        char text[8] = {};
        KeySym sym = 0;
        const int n = XLookupString(&e.xkey, text, sizeof text, &sym, nullptr);
        const UINT mapped = VirtualKey(sym);
        if ((e.xkey.state & Mod1Mask) || mapped == VK_MENU || mapped == VK_F10) {
            // With Alt held, Alt itself and F10: a system key, to the window
            // that has the keyboard (the way into its menu bar).
            // A popup (a menu, a tip) under the pointer passes it to the
            // window the user works in.
            WindowData* w = System().Find(hwnd);
            const HWND target = (w && IsUndecoratedPopup(*w) && System().GetActiveWindow()) ? System().GetActiveWindow() : hwnd;
            const LPARAM held = ((e.xkey.state & ControlMask) ? kKeyControlHeld : 0) | ((e.xkey.state & ShiftMask) ? kKeyShiftHeld : 0);
            ::PostMessage(target, e.type == KeyPress ? WM_SYSKEYDOWN : WM_SYSKEYUP, mapped ? mapped : 0xFF, 0x20000000 | held);
            break;
        }
        if (const UINT vk = VirtualKey(sym)) KeyEvent(vk, e.type == KeyPress);
        else if (e.type == KeyPress && System().GetActiveWindow() == hwnd)
            ::PostMessage(hwnd, WM_KEYDOWN, 0xFF, 1);  // a key the runtime has no code for
        if (e.type == KeyPress) {
            if (sym == XK_BackSpace) CharEvent('\b');
            else if (n == 1 && static_cast<unsigned char>(text[0]) >= 32 && text[0] != 127) CharEvent(text[0]);
        }
        break;
    }
    case FocusIn: {
        const Shown& shown = s.windows[hwnd];
        if (e.xfocus.window == shown.frame && shown.frame != shown.xwindow && e.xfocus.mode != NotifyGrab &&
            e.xfocus.mode != NotifyUngrab && e.xfocus.detail != NotifyPointer)
            KeyboardCame(hwnd, shown.frame, e.xfocus.serial);
        break;
    }
    case FocusOut:
        // The user moved to another program (not a grab, not a child of ours).
        if (e.xfocus.mode == NotifyNormal && e.xfocus.detail != NotifyInferior && e.xfocus.detail != NotifyPointer &&
            e.xfocus.detail != NotifyPointerRoot && e.xfocus.detail != NotifyDetailNone) {
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(s.display, &focus, &revert);
            if (e.xfocus.window == s.focused) s.focused = 0;
            if (!WindowFor(focus)) ApplicationActivation(false);
        }
        break;
    case DestroyNotify:
        // The other program's window went and took ours with it.
        if (const uint64_t foreign = s.windows[hwnd].foreignParent) {
            s.windows[hwnd].xwindow = 0;
            s.windows[hwnd].frame = 0;
            ForeignWindowGone(foreign);
        } else if (e.xdestroywindow.window == s.windows[hwnd].frame) {
            // Another program destroyed our window (ours are forgotten before
            // we destroy them): its X windows are forgotten, and the window is
            // asked to close as the manager's close button asks; one that
            // stays open is shown anew by the next Sync.
            if (s.focused == e.xdestroywindow.window) s.focused = 0;
            s.windows.erase(hwnd);
            Logger::log("X11Presenter: the X window of a top-level window was destroyed by another program", 2);
            ::PostMessage(hwnd, WM_CLOSE, 0, 0);
        }
        break;
    case ClientMessage: {
        if (s.xdnd->Handle(e)) break;
        Time time = CurrentTime;
        if (s.wm->IsTakeFocus(e.xclient, time)) TakeKeyboard(hwnd, time);
        else if (s.wm->IsDeleteWindow(e.xclient)) ::PostMessage(hwnd, WM_CLOSE, 0, 0);
        break;
    }
    case SelectionNotify: s.xdnd->Handle(e); break;
    case PropertyNotify:
        // Maximised, restored or iconified by the window manager.
        if (s.wm->IsStateProperty(e.xproperty.atom)) FollowManager(hwnd);
        break;
    case MapNotify: {
        // The window the program made active takes the keyboard when it
        // appears (a dialog, a message box): a window manager gives it to a
        // new window itself, without one the presenter does.
        Shown& shown = s.windows[hwnd];
        if (e.xmap.window != shown.frame) break;
        shown.viewable = true;
        if (shown.frame != shown.xwindow) FollowManager(hwnd);
        if (!System().IsWindow(hwnd) || System().TopLevelOf(System().GetActiveWindow()) != hwnd) break;
        const Shown& mapped = s.windows[hwnd];
        if (mapped.frame == mapped.xwindow || !s.wm->Running()) FocusXWindow(e.xmap.window);
        break;
    }
    case UnmapNotify: {
        Shown& shown = s.windows[hwnd];
        if (e.xunmap.window == shown.frame) shown.viewable = false;
        break;
    }
    default: break;
    }
}

void ProcessEvents()
{
    while (XPending(g_state->display) > 0) {
        XEvent e;
        XNextEvent(g_state->display, &e);
        HandleEvent(e);
    }
}

// The message loop's hook: bring the screen up to date, take the input,
// wait up to `timeoutMs` for more.
void Poll(int timeoutMs)
{
    if (!g_state) return;
    Sync();
    ProcessEvents();
    DispatchGtkEvents();  // what the desktop asks of GTK (a paste of what we copied)
    Blit();
    if (timeoutMs > 0) {
        // GTK's connection is watched too, and its timers get a turn at
        // least every 50 ms.
        pollfd fds[2] = {{ConnectionNumber(g_state->display), POLLIN, 0}, {GtkSessionConnection(), POLLIN, 0}};
        const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
        if (poll(fds, count, count == 2 ? std::min(timeoutMs, 50) : timeoutMs) > 0) ProcessEvents();
        DispatchGtkEvents();
    }
}

// The client size of another program's window; false when the display has
// no such window (the error is caught, not fatal).
bool ForeignWindowGeometry(uint64_t id, int& width, int& height)
{
    if (!g_state || id == 0 || id > 0xFFFFFFFFu) return false;
    XSync(g_state->display, False);
    g_xError = false;
    auto previous = XSetErrorHandler(NoteXError);
    XWindowAttributes attributes{};
    const Status ok = XGetWindowAttributes(g_state->display, static_cast<Window>(id), &attributes);
    XSync(g_state->display, False);
    XSetErrorHandler(previous);
    if (!ok || g_xError) return false;
    width = attributes.width;
    height = attributes.height;
    return true;
}

}  // namespace

bool X11Presenter::Start(const char* displayName)
{
    if (g_state) return true;
    Display* display = XOpenDisplay(displayName);
    if (!display) {
        Logger::log("ERROR X11Presenter::Start no display %s", 1, displayName ? displayName : "(DISPLAY)");
        return false;
    }
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    const int depth = DefaultDepth(display, screen);
    // Surfaces are B, G, R, unused bytes: a 24-bit true-colour visual with
    // red in the high byte takes them as they are.
    if ((depth != 24 && depth != 32) || visual->red_mask != 0xFF0000 || visual->green_mask != 0xFF00 ||
        visual->blue_mask != 0xFF) {
        Logger::log("ERROR X11Presenter::Start the display needs a 24-bit true-colour visual", 1);
        XCloseDisplay(display);
        return false;
    }
    g_outerXErrorHandler = XSetErrorHandler(LogXError);
    g_state = new State();
    g_state->display = display;
    g_state->screen = screen;
    g_state->visual = visual;
    g_state->depth = depth;
    g_state->gc = DefaultGC(display, screen);
    g_state->wm = std::make_unique<WindowManagerLink>(display, screen, ProgramName(), ProgramClass());
    g_state->xdnd = std::make_unique<XdndTarget>(display, [](XdndTarget::XId xwindow, int rootX, int rootY, POINT& screen) {
        const HWND top = WindowFor(xwindow);
        if (!top) return false;
        // Counted from the client area's window (the frame holds the menu
        // bar above it).
        int x = 0, y = 0;
        Window child = 0;
        Display* d = g_state->display;
        if (!XTranslateCoordinates(d, RootWindow(d, g_state->screen), g_state->windows[top].xwindow, rootX, rootY, &x,
                                   &y, &child))
            return false;
        const POINT origin = System().ClientOriginScreen(top);
        screen = POINT{origin.x + x, origin.y + y};
        return true;
    });
    SetScreenSize(DisplayWidth(display, screen), DisplayHeight(display, screen));
    UpdateWorkArea();
    SetInteractive(true);
    SetShellLaunching(true);
    if (!InstalledPrompter()) {
        SetPrompter(&g_state->prompter);
        g_state->ownsPrompter = true;
    }
    SetDesktopClipboard(&g_state->clipboard);
    MessageQueue::Get().SetEventSource([](int timeoutMs) { Poll(timeoutMs); });
    SetForeignWindowLookup([](uint64_t id, int& width, int& height) { return ForeignWindowGeometry(id, width, height); });
    return true;
}

void X11Presenter::Stop()
{
    if (!g_state) return;
    MessageQueue::Get().SetEventSource(nullptr);
    // What the program copied stays with the desktop's clipboard manager.
    g_state->clipboard.Store();
    SetDesktopClipboard(nullptr);
    g_state->clipboard.Release();
    StopGtkSession();
    SetInteractive(false);
    SetShellLaunching(false);
    if (g_state->ownsPrompter && InstalledPrompter() == &g_state->prompter) SetPrompter(nullptr);
    SetForeignWindowLookup(nullptr);
    for (auto& [hwnd, shown] : g_state->windows)
        if (shown.frame) XDestroyWindow(g_state->display, shown.frame);
    if (g_state->blank) XFreeCursor(g_state->display, g_state->blank);
    g_state->wm.reset();
    SetWorkArea(nullptr);
    XCloseDisplay(g_state->display);
    XSetErrorHandler(g_outerXErrorHandler);
    g_outerXErrorHandler = nullptr;
    delete g_state;
    g_state = nullptr;
}

bool X11Presenter::Running()
{
    return g_state != nullptr;
}

unsigned long X11Presenter::XMenuBarOf(HWND topLevel)
{
    if (!g_state) return 0;
    auto it = g_state->windows.find(topLevel);
    return it == g_state->windows.end() ? 0 : it->second.bar;
}

void X11Presenter::Flush()
{
    if (!g_state) return;
    Sync();
    PaintAll();
    Blit();
    XSync(g_state->display, False);
    ProcessEvents();
}

unsigned long X11Presenter::XWindowOf(HWND topLevel)
{
    if (!g_state) return 0;
    auto it = g_state->windows.find(topLevel);
    return it == g_state->windows.end() ? 0 : it->second.xwindow;
}

unsigned long X11Presenter::XFrameOf(HWND topLevel)
{
    if (!g_state) return 0;
    auto it = g_state->windows.find(topLevel);
    return it == g_state->windows.end() ? 0 : it->second.frame;
}

std::string X11Presenter::DisplayName()
{
    return g_state ? DisplayString(g_state->display) : std::string();
}

}  // namespace win
