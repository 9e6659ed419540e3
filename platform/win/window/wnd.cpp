/*
 * Implements CWnd on top of the window system: each object wraps one HWND, and its geometry,
 * state, painting and scroll-bar calls read or write that window's WindowData, found by handle.
 * Messages reach an object through WindowProc, then OnWndMsg, which tries commands, notifications,
 * the message map and finally the typed OnXxx handlers; anything left unhandled goes to
 * DefWindowProc. A thread-local stack of the messages being handled lets Default() hand the
 * current raw message to the class default from inside any typed handler. The free functions
 * repeat the member calls for raw handles, and the pumps at the end take messages from the queue,
 * route user keystrokes, offer them to PreTranslateMessage up the parent chain and dispatch them.
 */
#include "platform/win/window/wnd.h"

#include "core/logger.h"
#include "platform/win/window/menu.h"
#include "platform/win/window/prompter.h"
#include "platform/win/window/resources.h"
#include "platform/win/window/scroll_bars.h"
#include "platform/win/window/system.h"
#include "platform/win/window/user_input.h"
#include "platform/win/window/win_defs_menus.h"
#include "platform/win/window/window_system.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

using win::WindowSystem;

namespace {

// The message each nested WindowProc is handling, for Default().
struct CurrentMessage {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
// One stack per thread, pushed by each WindowProc for as long as it runs. A handler that sends
// another message pushes a further entry, so the back is always the innermost message of this
// thread, and other threads never see it.
thread_local std::vector<CurrentMessage> t_current;

// Being RAII, the scope also pops its entry when a handler throws (for example the std::bad_alloc
// that WindowSystem::Call catches), so the stack never keeps a stale message.
class CurrentMessageScope {
public:
    CurrentMessageScope(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        t_current.push_back(CurrentMessage{hwnd, message, wParam, lParam});
    }
    ~CurrentMessageScope() { t_current.pop_back(); }
};

// Shorthand for the window-system singleton used throughout this file.
WindowSystem& System()
{
    return WindowSystem::Get();
}

}  // namespace

// Sentinel objects for SetWindowPos: it passes insertAfter->m_hWnd straight to SetZOrder, so their
// handles reach it as the special insert-after values.
const CWnd CWnd::wndTop(HWND_TOP);
const CWnd CWnd::wndBottom(HWND_BOTTOM);
const CWnd CWnd::wndTopMost(HWND_TOPMOST);
const CWnd CWnd::wndNoTopMost(HWND_NOTOPMOST);

CWnd::CWnd() = default;

CWnd::~CWnd()
{
    // CreateOrDispose points m_deletedFlag at a local on its own stack; setting it tells that call
    // the object died inside CreateEx, so it must not touch any member afterwards.
    if (m_deletedFlag) *m_deletedFlag = true;
    // The object goes before its window: the window lives on with a
    // runtime-made object and is destroyed on the user-interface thread.
    if (m_hWnd && System().IsWindow(m_hWnd)) {
        const HWND hwnd = m_hWnd;
        // Detaching first means the messages Destroy sends go to the window's replacement object
        // rather than to this object, which is half destroyed.
        System().DetachObject(hwnd, this);
        m_hWnd = nullptr;
        // Off the user-interface thread the window is left alive, because window fields may only
        // be written on that thread.
        if (System().IsUiThread()) System().Destroy(hwnd);
    }
}

// Returns whatever object the window system holds for the handle, which for windows made without
// one is a runtime-made wrapper.
CWnd* CWnd::FromHandle(HWND hwnd)
{
    return System().ObjectOf(hwnd);
}

// Hook for subclasses to edit the CREATESTRUCT; returning FALSE makes CreateEx fail before any
// window exists.
BOOL CWnd::PreCreateWindow(CREATESTRUCT&)
{
    return TRUE;
}

BOOL CWnd::Create(const char* className, const char* windowName, DWORD style, const RECT& rect, CWnd* parent,
                  UINT id, void* context)
{
    // Always a child window: WS_CHILD is added and the extended style is 0.
    return CreateEx(0, className, windowName, style | WS_CHILD, rect, parent, id, context);
}

BOOL CWnd::CreateEx(DWORD exStyle, const char* className, const char* windowName, DWORD style, const RECT& rect,
                    CWnd* parent, UINT idOrMenu, void* param)
{
    // One window per object: an object already bound to a window refuses a second one.
    if (m_hWnd) return FALSE;
    // Cleared for this attempt; CreateOrDispose uses it after a failure to tell whether a window
    // came into being, and with it a WM_NCDESTROY.
    m_hadWindow = false;
    CREATESTRUCT cs{};
    cs.lpCreateParams = param;
    cs.hwndParent = parent ? parent->m_hWnd : nullptr;
    // The control id or menu travels in hMenu, as in Win32, and is unpacked again when passed to
    // Create.
    cs.hMenu = reinterpret_cast<HMENU>(static_cast<uintptr_t>(idOrMenu));
    cs.x = rect.left;
    cs.y = rect.top;
    cs.cx = rect.right - rect.left;
    cs.cy = rect.bottom - rect.top;
    cs.style = static_cast<LONG>(style);
    cs.lpszName = windowName;
    cs.lpszClass = className;
    cs.dwExStyle = exStyle;
    if (!PreCreateWindow(cs)) return FALSE;
    // The rectangle is rebuilt from cs so edits made by PreCreateWindow take effect; cs.x 10,
    // cs.cx 100 gives left 10, right 110.
    const RECT r{cs.x, cs.y, cs.x + cs.cx, cs.y + cs.cy};
    const HWND hwnd = System().Create(cs.dwExStyle, cs.lpszClass, cs.lpszName, static_cast<DWORD>(cs.style), r,
                                      cs.hwndParent, static_cast<UINT>(reinterpret_cast<uintptr_t>(cs.hMenu)),
                                      param, this);
    // Create answers null for an unknown class, a stale parent or WM_CREATE returning -1.
    return hwnd != nullptr;
}

// For objects that dispose of themselves in PostNcDestroy: when creation fails and no window ever
// existed, PostNcDestroy is called here, since no WM_NCDESTROY will come to call it.
BOOL CWnd::CreateOrDispose(DWORD exStyle, const char* className, const char* windowName, DWORD style,
                           const RECT& rect, CWnd* parent, UINT idOrMenu, void* param)
{
    bool deleted = false;
    m_deletedFlag = &deleted;
    const BOOL ok = CreateEx(exStyle, className, windowName, style, rect, parent, idOrMenu, param);
    // The object was deleted during CreateEx; returning at once avoids reading members of freed
    // memory.
    if (deleted) return FALSE;
    // Cleared before returning so the destructor never writes to this call's dead stack slot.
    m_deletedFlag = nullptr;
    // No window ever came, so no WM_NCDESTROY: dispose of the object here.
    if (!ok && !m_hadWindow) PostNcDestroy();
    return ok;
}

BOOL CWnd::DestroyWindow()
{
    if (!m_hWnd) return FALSE;
    return System().Destroy(m_hWnd) ? TRUE : FALSE;
}

BOOL CWnd::SubclassWindow(HWND hwnd)
{
    // Fails when this object already has a window or when AttachObject refuses, which it does for
    // a window whose object the runtime did not make.
    if (m_hWnd || !System().AttachObject(hwnd, this)) {
        Logger::log("ERROR CWnd::SubclassWindow the window already has an object of the program", 1);
        return FALSE;
    }
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent)
{
    if (!parent) return FALSE;
    const HWND child = System().ChildById(parent->m_hWnd, id);
    if (!child) return FALSE;
    return SubclassWindow(child);
}

// Returns the former handle; the window itself lives on without this object.
HWND CWnd::UnsubclassWindow()
{
    const HWND hwnd = m_hWnd;
    if (hwnd) System().DetachObject(hwnd, this);
    m_hWnd = nullptr;
    return hwnd;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    CurrentMessageScope scope(m_hWnd, message, wParam, lParam);
    LRESULT result = 0;
    // After a handled message the object may be gone (PostNcDestroy).
    if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
    return result;
}

// Order of attempts: WM_COMMAND and WM_NOTIFY are routed first, then a message-map entry, then the
// typed handlers, so a map entry wins over an OnXxx override for the same message. FALSE sends the
// caller on to DefWindowProc.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    LRESULT r = 0;
    if (message == WM_COMMAND) {
        if (!OnCommand(wParam, lParam)) return FALSE;
        // A handled command reports 1.
        if (result) *result = 1;
        return TRUE;
    }
    if (message == WM_NOTIFY) {
        if (!OnNotify(wParam, lParam, &r)) return FALSE;
        if (result) *result = r;
        return TRUE;
    }
    if (const win::MessageMap* map = GetMessageMap()) {
        if (const win::MessageMapEntry* entry = map->FindMessage(message)) {
            r = entry->call(this, wParam, lParam);
            if (result) *result = r;
            return TRUE;
        }
    }
    if (!DispatchTypedMessage(message, wParam, lParam, &r)) return FALSE;
    if (result) *result = r;
    return TRUE;
}

// Unpacks wParam and lParam into arguments for the virtual OnXxx handlers. Every listed message
// returns TRUE even when the base handler merely calls Default, so the class default runs only
// once, from inside the handler. point is read for every message but only means something for
// mouse, move and context-menu messages.
BOOL CWnd::DispatchTypedMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // Signed words: lParam 0x0014000A gives (10, 20), and a high word of 0xFFFF gives y = -1 for
    // points above the window.
    const CPoint point(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
    switch (message) {
    // An OnCreate answer of -1 makes Create fail and return null.
    case WM_CREATE: *result = OnCreate(reinterpret_cast<LPCREATESTRUCT>(lParam)); return TRUE;
    case WM_DESTROY: OnDestroy(); return TRUE;
    case WM_NCDESTROY: OnNcDestroy(); return TRUE;
    case WM_CLOSE: OnClose(); return TRUE;
    case WM_PAINT: OnPaint(); return TRUE;
    case WM_ERASEBKGND: *result = OnEraseBkgnd(reinterpret_cast<CDC*>(wParam)); return TRUE;
    // Width and height are the unsigned low and high words, 0 to 65535.
    case WM_SIZE: OnSize(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam)); return TRUE;
    case WM_MOVE: OnMove(point.x, point.y); return TRUE;
    case WM_SHOWWINDOW: OnShowWindow(static_cast<BOOL>(wParam), static_cast<UINT>(lParam)); return TRUE;
    case WM_ACTIVATE:
        OnActivate(LOWORD(wParam), FromHandle(reinterpret_cast<HWND>(lParam)), HIWORD(wParam));
        return TRUE;
    case WM_SETFOCUS: OnSetFocus(FromHandle(reinterpret_cast<HWND>(wParam))); return TRUE;
    case WM_KILLFOCUS: OnKillFocus(FromHandle(reinterpret_cast<HWND>(wParam))); return TRUE;
    case WM_ENABLE: OnEnable(static_cast<BOOL>(wParam)); return TRUE;
    case WM_LBUTTONDOWN: OnLButtonDown(static_cast<UINT>(wParam), point); return TRUE;
    case WM_LBUTTONUP: OnLButtonUp(static_cast<UINT>(wParam), point); return TRUE;
    case WM_LBUTTONDBLCLK: OnLButtonDblClk(static_cast<UINT>(wParam), point); return TRUE;
    case WM_RBUTTONDOWN: OnRButtonDown(static_cast<UINT>(wParam), point); return TRUE;
    case WM_RBUTTONUP: OnRButtonUp(static_cast<UINT>(wParam), point); return TRUE;
    case WM_MOUSEMOVE: OnMouseMove(static_cast<UINT>(wParam), point); return TRUE;
    case WM_MOUSEWHEEL:
        *result = OnMouseWheel(LOWORD(wParam), static_cast<short>(HIWORD(wParam)), point);
        return TRUE;
    case WM_KEYDOWN: OnKeyDown(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam)); return TRUE;
    case WM_KEYUP: OnKeyUp(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam)); return TRUE;
    case WM_CHAR: OnChar(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam)); return TRUE;
    case WM_TIMER: OnTimer(wParam); return TRUE;
    case WM_HSCROLL:
        // A nonzero lParam is a scroll-bar control's handle; zero means the window's own scroll
        // bar and gives a null CWnd.
        OnHScroll(LOWORD(wParam), HIWORD(wParam), lParam ? FromHandle(reinterpret_cast<HWND>(lParam)) : nullptr);
        return TRUE;
    case WM_VSCROLL:
        OnVScroll(LOWORD(wParam), HIWORD(wParam), lParam ? FromHandle(reinterpret_cast<HWND>(lParam)) : nullptr);
        return TRUE;
    case WM_DRAWITEM:
        OnDrawItem(static_cast<int>(wParam), reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
        *result = TRUE;
        return TRUE;
    case WM_SETCURSOR:
        *result = OnSetCursor(FromHandle(reinterpret_cast<HWND>(wParam)), LOWORD(lParam), HIWORD(lParam));
        return TRUE;
    case WM_CONTEXTMENU: OnContextMenu(FromHandle(reinterpret_cast<HWND>(wParam)), point); return TRUE;
    case WM_DROPFILES: OnDropFiles(reinterpret_cast<HDROP>(wParam)); return TRUE;
    case WM_MDIACTIVATE: {
        // wParam: the child losing activation; lParam: the one gaining it.
        const HWND deactivated = reinterpret_cast<HWND>(wParam);
        const HWND activated = reinterpret_cast<HWND>(lParam);
        // The first argument is true when this window is the one gaining activation.
        OnMDIActivate(activated == m_hWnd, FromHandle(activated), FromHandle(deactivated));
        return TRUE;
    }
    case WM_IDLEUPDATECMDUI: OnIdleUpdateCmdUI(); return TRUE;
    default: return FALSE;
    }
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Without a window there is no class default to call, so the answer is 0.
    if (!m_hWnd) return 0;
    return System().DefaultProc(m_hWnd, message, wParam, lParam);
}

// Hands the innermost message of this thread, with its original raw parameters, to the class
// default, so typed handlers need not rebuild wParam and lParam; 0 when called outside any
// WindowProc.
LRESULT CWnd::Default()
{
    if (t_current.empty()) return 0;
    // Copied rather than referenced: DefaultProc may send nested messages that push onto the
    // vector and reallocate it.
    const CurrentMessage m = t_current.back();
    return System().DefaultProc(m.hwnd, m.message, m.wParam, m.lParam);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const
{
    return win::MessageQueue::Get().Send(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) const
{
    if (!m_hWnd) return FALSE;
    return win::MessageQueue::Get().Post(m_hWnd, message, wParam, lParam) ? TRUE : FALSE;
}

// Iterates a copy of the child list, so handlers that add or destroy children do not disturb the
// loop. The descent runs through each child's object, so a child with none stops it at that level.
void CWnd::SendMessageToDescendants(UINT message, WPARAM wParam, LPARAM lParam, BOOL deep)
{
    for (HWND child : System().Children(m_hWnd)) {
        win::MessageQueue::Get().Send(child, message, wParam, lParam);
        if (deep) {
            if (CWnd* c = FromHandle(child)) c->SendMessageToDescendants(message, wParam, lParam, TRUE);
        }
    }
}

const win::MessageMap* CWnd::GetMessageMap() const
{
    return CCmdTarget::GetMessageMap();
}

// ---- Text --------------------------------------------------------------------

void CWnd::SetWindowText(const char* text)
{
    // A null text is sent as an empty string.
    SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : ""));
}

// Asks for the length, makes room for one more character for the terminator, then trims to the
// count WM_GETTEXT reports, clamped at 0; "OK" gives length 2, a 3-byte buffer, n = 2 and the
// string "OK".
std::string CWnd::GetWindowText() const
{
    const int length = GetWindowTextLength();
    std::string text(static_cast<size_t>(length) + 1, '\0');
    const LRESULT n = SendMessage(WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(std::max<LRESULT>(0, n)));
    return text;
}

int CWnd::GetWindowText(char* buffer, int maxCount) const
{
    // A null buffer or a non-positive count returns 0 without sending anything.
    if (!buffer || maxCount <= 0) return 0;
    return static_cast<int>(SendMessage(WM_GETTEXT, static_cast<WPARAM>(maxCount), reinterpret_cast<LPARAM>(buffer)));
}

int CWnd::GetWindowTextLength() const
{
    return static_cast<int>(SendMessage(WM_GETTEXTLENGTH));
}

// ---- Dialog items --------------------------------------------------------------

CWnd* CWnd::GetDlgItem(int id) const
{
    // Null when no child has that id or the child has no object.
    return FromHandle(System().ChildById(m_hWnd, static_cast<UINT>(id)));
}

int CWnd::GetDlgCtrlID() const
{
    win::WindowData* w = System().Find(m_hWnd);
    return w ? static_cast<int>(w->id) : 0;
}

// Writes the id directly, without a message; returns the old id, or 0 when the handle is stale.
int CWnd::SetDlgCtrlID(int id)
{
    win::WindowData* w = System().Find(m_hWnd);
    if (!w) return 0;
    const int old = static_cast<int>(w->id);
    w->id = static_cast<UINT>(id);
    return old;
}

void CWnd::SetDlgItemText(int id, const char* text)
{
    if (CWnd* item = GetDlgItem(id)) item->SetWindowText(text);
}

std::string CWnd::GetDlgItemText(int id) const
{
    CWnd* item = GetDlgItem(id);
    return item ? item->GetWindowText() : std::string();
}

int CWnd::GetDlgItemText(int id, char* buffer, int maxCount) const
{
    CWnd* item = GetDlgItem(id);
    if (!item) {
        // The caller's buffer still ends up terminated when the item is missing.
        if (buffer && maxCount > 0) buffer[0] = '\0';
        return 0;
    }
    return item->GetWindowText(buffer, maxCount);
}

void CWnd::SetDlgItemInt(int id, UINT value, BOOL isSigned)
{
    char text[32];
    // Signed formatting reinterprets the bits: 4294967295 is written as "-1".
    if (isSigned) snprintf(text, sizeof text, "%d", static_cast<int>(value));
    else snprintf(text, sizeof text, "%u", value);
    SetDlgItemText(id, text);
}

// Spaces and tabs are skipped on both sides, and the rest must be one whole base-10 number in
// range. " -5 " signed gives -5, returned as 0xFFFFFFFB with translated TRUE; unsigned it fails.
// "12a" fails because parsing stops at 'a', an empty text fails because nothing is consumed, and
// every failure returns 0.
UINT CWnd::GetDlgItemInt(int id, BOOL* translated, BOOL isSigned) const
{
    const std::string text = GetDlgItemText(id);
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    char* end = nullptr;
    // Reset so an ERANGE from this strtoll alone is detected.
    errno = 0;
    const long long v = strtoll(p, &end, 10);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    const bool ok = end != p && end && *end == '\0' && errno == 0 &&
                    (isSigned ? (v >= INT32_MIN && v <= INT32_MAX) : (v >= 0 && v <= UINT32_MAX));
    if (translated) *translated = ok ? TRUE : FALSE;
    return ok ? static_cast<UINT>(v) : 0;
}

void CWnd::CheckDlgButton(int id, UINT check)
{
    if (CWnd* item = GetDlgItem(id)) item->SendMessage(BM_SETCHECK, check);
}

UINT CWnd::IsDlgButtonChecked(int id) const
{
    CWnd* item = GetDlgItem(id);
    return item ? static_cast<UINT>(item->SendMessage(BM_GETCHECK)) : 0;
}

void CWnd::CheckRadioButton(int firstId, int lastId, int checkId)
{
    // Inclusive range: checkId is checked, every other id unchecked; ids with no child are skipped
    // quietly by GetDlgItem.
    for (int id = firstId; id <= lastId; ++id) CheckDlgButton(id, id == checkId ? BST_CHECKED : BST_UNCHECKED);
}

int CWnd::GetCheckedRadioButton(int firstId, int lastId) const
{
    for (int id = firstId; id <= lastId; ++id) {
        // Only BST_CHECKED counts; 0 when none in the range is checked.
        if (IsDlgButtonChecked(id) == BST_CHECKED) return id;
    }
    return 0;
}

CWnd* CWnd::GetParent() const
{
    // A child's parent; a pop-up's owner; nothing for an overlapped window.
    win::WindowData* w = System().Find(m_hWnd);
    if (!w) return nullptr;
    if (w->parent) return FromHandle(w->parent);
    return (w->style & WS_POPUP) ? FromHandle(w->owner) : nullptr;
}

// For a non-child window only the owner changes. A child moves to the new parent, which must
// exist, otherwise nothing changes and null is returned. The old parent is invalidated before the
// child is unlinked so the vacated area repaints, and the child joins at the front of its new
// parent's list, the topmost place, then invalidates itself.
CWnd* CWnd::SetParent(CWnd* newParent)
{
    win::WindowData* w = System().Find(m_hWnd);
    if (!w) return nullptr;
    CWnd* old = GetParent();
    if (!(w->style & WS_CHILD)) {
        w->owner = newParent ? newParent->m_hWnd : nullptr;
        return old;
    }
    win::WindowData* p = newParent ? System().Find(newParent->m_hWnd) : nullptr;
    if (!p) return nullptr;
    System().Invalidate(w->parent, nullptr, true, false);
    auto& siblings = System().Find(w->parent)->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), m_hWnd), siblings.end());
    w->parent = newParent->m_hWnd;
    p->children.insert(p->children.begin(), m_hWnd);
    System().Invalidate(m_hWnd, nullptr, true);
    return old;
}

CWnd* CWnd::GetOwner() const
{
    win::WindowData* w = System().Find(m_hWnd);
    if (!w) return nullptr;
    // The owner if there is one, else the parent.
    return FromHandle(w->owner ? w->owner : w->parent);
}

CWnd* CWnd::GetTopLevelParent() const
{
    return FromHandle(System().TopLevelOf(m_hWnd));
}

// GW_CHILD gives the topmost child and GW_OWNER the owner; the rest look among the siblings,
// either the parent's children or the top-level windows. Lists run topmost first, so GW_HWNDNEXT
// is one step lower in z-order and GW_HWNDPREV one step higher.
CWnd* CWnd::GetWindow(UINT relation) const
{
    win::WindowData* w = System().Find(m_hWnd);
    if (!w) return nullptr;
    if (relation == GW_CHILD) {
        const auto children = System().Children(m_hWnd);
        return children.empty() ? nullptr : FromHandle(children.front());
    }
    if (relation == GW_OWNER) return FromHandle(w->owner);
    const std::vector<HWND> siblings = w->parent ? System().Children(w->parent) : System().TopLevelWindows();
    auto it = std::find(siblings.begin(), siblings.end(), m_hWnd);
    if (siblings.empty() || it == siblings.end()) return nullptr;
    switch (relation) {
    case GW_HWNDFIRST: return FromHandle(siblings.front());
    case GW_HWNDLAST: return FromHandle(siblings.back());
    case GW_HWNDNEXT: return (it + 1 == siblings.end()) ? nullptr : FromHandle(*(it + 1));
    case GW_HWNDPREV: return (it == siblings.begin()) ? nullptr : FromHandle(*(it - 1));
    default: return nullptr;
    }
}

// Finds the group around the control and steps cyclically inside it. With children A(WS_GROUP), B,
// C, D(WS_GROUP) and control C at index 2, the group is indices 0..2 (count 3); next is 0 + (2 +
// 1) % 3 = 0, which is A, and previous is 0 + (2 + 2) % 3 = 1, which is B. Null when the control
// is not a child.
CWnd* CWnd::GetNextDlgGroupItem(CWnd* control, BOOL previous) const
{
    // The group runs from a control with WS_GROUP to the next one.
    const auto children = System().Children(m_hWnd);
    auto it = std::find(children.begin(), children.end(), control ? control->m_hWnd : nullptr);
    if (it == children.end()) return nullptr;
    size_t start = static_cast<size_t>(it - children.begin());
    while (start > 0 && !(System().Find(children[start])->style & WS_GROUP)) --start;
    size_t end = start + 1;
    while (end < children.size() && !(System().Find(children[end])->style & WS_GROUP)) ++end;
    const size_t pos = static_cast<size_t>(it - children.begin());
    const size_t count = end - start;
    const size_t next = previous ? start + (pos - start + count - 1) % count : start + (pos - start + 1) % count;
    return FromHandle(children[next]);
}

// Follows parent links only, so any descendant counts but an owned window does not, and a window
// is not its own child.
BOOL CWnd::IsChild(const CWnd* wnd) const
{
    if (!wnd) return FALSE;
    for (win::WindowData* w = System().Find(wnd->m_hWnd); w && w->parent; w = System().Find(w->parent)) {
        if (w->parent == m_hWnd) return TRUE;
    }
    return FALSE;
}

CWnd* CWnd::ChildWindowFromPoint(POINT client) const
{
    return FromHandle(System().ChildFromPoint(m_hWnd, client));
}

// ---- Geometry -------------------------------------------------------------------

void CWnd::GetClientRect(RECT* rect) const
{
    if (rect) *rect = System().ClientRect(m_hWnd);
}

void CWnd::GetWindowRect(RECT* rect) const
{
    if (rect) *rect = System().WindowRectScreen(m_hWnd);
}

// Shifts by the client origin in screen coordinates: origin (100, 50) turns (10, 10) into (110,
// 60); ScreenToClient subtracts the same origin.
void CWnd::ClientToScreen(POINT* point) const
{
    if (!point) return;
    const POINT o = System().ClientOriginScreen(m_hWnd);
    point->x += o.x;
    point->y += o.y;
}

void CWnd::ClientToScreen(RECT* rect) const
{
    if (!rect) return;
    const POINT o = System().ClientOriginScreen(m_hWnd);
    rect->left += o.x;
    rect->right += o.x;
    rect->top += o.y;
    rect->bottom += o.y;
}

void CWnd::ScreenToClient(POINT* point) const
{
    if (!point) return;
    const POINT o = System().ClientOriginScreen(m_hWnd);
    point->x -= o.x;
    point->y -= o.y;
}

void CWnd::ScreenToClient(RECT* rect) const
{
    if (!rect) return;
    const POINT o = System().ClientOriginScreen(m_hWnd);
    rect->left -= o.x;
    rect->right -= o.x;
    rect->top -= o.y;
    rect->bottom -= o.y;
}

// The repaint flag is ignored; SetWindowRect sends WM_MOVE and WM_SIZE only when they changed.
void CWnd::MoveWindow(int x, int y, int width, int height, BOOL)
{
    System().SetWindowRect(m_hWnd, RECT{x, y, x + width, y + height});
}

void CWnd::MoveWindow(const RECT* rect, BOOL repaint)
{
    if (rect) MoveWindow(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, repaint);
}

// Starts from the current rectangle: SWP_NOMOVE keeps its corner, SWP_NOSIZE its size. Rect (10,
// 10, 110, 60) with x 20, y 30 and SWP_NOSIZE becomes (20, 30, 120, 80).
BOOL CWnd::SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags)
{
    win::WindowData* w = System().Find(m_hWnd);
    if (!w) return FALSE;
    RECT r = w->rect;
    if (!(flags & SWP_NOMOVE)) {
        const int width = r.right - r.left, height = r.bottom - r.top;
        r = RECT{x, y, x + width, y + height};
    }
    if (!(flags & SWP_NOSIZE)) {
        r.right = r.left + cx;
        r.bottom = r.top + cy;
    }
    System().SetWindowRect(m_hWnd, r);
    // A WM_MOVE or WM_SIZE handler may have destroyed the window; the call stops there but still
    // reports TRUE.
    if (!System().Find(m_hWnd)) return TRUE;
    if (!(flags & SWP_NOZORDER)) {
        // wndTop, wndBottom ... carry the special insert-after values.
        System().SetZOrder(m_hWnd, insertAfter ? insertAfter->m_hWnd : HWND_TOP);
    }
    // With both show and hide flags set the window ends hidden, since hiding runs last.
    if (flags & SWP_SHOWWINDOW) System().Show(m_hWnd, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
    if (flags & SWP_HIDEWINDOW) System().Show(m_hWnd, SW_HIDE);
    return TRUE;
}

// A child is centred in its parent's client area, which is in the same coordinates as its own
// rectangle; a top-level window is centred on the owner's screen rectangle, else on the screen.
// Area width 800 and window width 300 give x = 250.
void CWnd::CenterWindow(CWnd* alternateOwner)
{
    win::WindowData* w = System().Find(m_hWnd);
    if (!w) return;
    CRect area;
    CWnd* owner = alternateOwner ? alternateOwner : GetOwner();
    if (w->parent) area = System().ClientRect(w->parent);
    else if (owner && owner->m_hWnd) area = System().WindowRectScreen(owner->m_hWnd);
    else area = CRect(0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN));
    const int width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
    int x = area.left + (area.Width() - width) / 2;
    int y = area.top + (area.Height() - height) / 2;
    if (!w->parent) {
        // A window centred on a small or half-hidden owner stays on the
        // screen (its top-left corner first, when it is larger than that).
        x = std::max(0, std::min(x, ::GetSystemMetrics(SM_CXSCREEN) - width));
        y = std::max(0, std::min(y, ::GetSystemMetrics(SM_CYSCREEN) - height));
    }
    System().SetWindowRect(m_hWnd, RECT{x, y, x + width, y + height});
}

void CWnd::BringWindowToTop()
{
    System().BringToTop(m_hWnd);
}

// Grows a client rectangle by the non-client insets of the current style: insets (4, 23, 4, 4)
// turn (0, 0, 100, 50) into (-4, -23, 104, 54).
void CWnd::CalcWindowRect(RECT* clientRect, UINT)
{
    win::WindowData* w = System().Find(m_hWnd);
    if (!w || !clientRect) return;
    const RECT in = System().NonClientInsets(*w);
    clientRect->left -= in.left;
    clientRect->top -= in.top;
    clientRect->right += in.right;
    clientRect->bottom += in.bottom;
}

// ---- State --------------------------------------------------------------------------

DWORD CWnd::GetStyle() const
{
    win::WindowData* w = System().Find(m_hWnd);
    return w ? w->style : 0;
}

DWORD CWnd::GetExStyle() const
{
    win::WindowData* w = System().Find(m_hWnd);
    return w ? w->exStyle : 0;
}

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT)
{
    win::WindowData* w = System().Find(m_hWnd);
    if (!w) return FALSE;
    const DWORD old = w->style;
    // Taken before the change so NonClientChanged can resend WM_SIZE when a scroll bar, caption or
    // frame changes the client size.
    const RECT oldClient = System().ClientRect(m_hWnd);
    w->style = (w->style & ~remove) | add;
    // FALSE with no notification or repaint when the style bits did not change.
    if (w->style == old) return FALSE;
    System().NonClientChanged(m_hWnd, oldClient);
    System().Invalidate(m_hWnd, nullptr, true);
    return TRUE;
}

BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT)
{
    win::WindowData* w = System().Find(m_hWnd);
    if (!w) return FALSE;
    const DWORD old = w->exStyle;
    const RECT oldClient = System().ClientRect(m_hWnd);
    w->exStyle = (w->exStyle & ~remove) | add;
    if (w->exStyle == old) return FALSE;
    // Same as ModifyStyle but without invalidating the window.
    System().NonClientChanged(m_hWnd, oldClient);
    return TRUE;
}

BOOL CWnd::ShowWindow(int command)
{
    return System().Show(m_hWnd, command) ? TRUE : FALSE;
}

BOOL CWnd::IsWindowVisible() const
{
    return System().IsVisible(m_hWnd) ? TRUE : FALSE;
}

BOOL CWnd::EnableWindow(BOOL enable)
{
    return System().Enable(m_hWnd, enable != FALSE) ? TRUE : FALSE;
}

BOOL CWnd::IsWindowEnabled() const
{
    win::WindowData* w = System().Find(m_hWnd);
    // Reads only this window's WS_DISABLED; a disabled parent does not make it report disabled.
    return (w && !(w->style & WS_DISABLED)) ? TRUE : FALSE;
}

BOOL CWnd::IsIconic() const
{
    return (GetStyle() & WS_MINIMIZE) ? TRUE : FALSE;
}

BOOL CWnd::IsZoomed() const
{
    return (GetStyle() & WS_MAXIMIZE) ? TRUE : FALSE;
}

CWnd* CWnd::SetFocus()
{
    return FromHandle(System().SetFocus(m_hWnd));
}

CWnd* CWnd::GetFocus()
{
    return FromHandle(System().GetFocus());
}

CWnd* CWnd::SetCapture()
{
    return FromHandle(System().SetCapture(m_hWnd));
}

CWnd* CWnd::GetCapture()
{
    return FromHandle(System().GetCapture());
}

CWnd* CWnd::GetActiveWindow()
{
    return FromHandle(System().GetActiveWindow());
}

CWnd* CWnd::SetActiveWindow()
{
    return FromHandle(System().SetActiveWindow(m_hWnd));
}

BOOL CWnd::SetForegroundWindow()
{
    // Foreground is modelled as activation alone and always reports TRUE.
    System().SetActiveWindow(m_hWnd);
    return TRUE;
}

CWnd* CWnd::GetDesktopWindow()
{
    return FromHandle(System().DesktopWindow());
}

// Stores the handle in the chosen slot and returns the previous one; no message is sent.
HICON CWnd::SetIcon(HICON icon, BOOL big)
{
    win::WindowData* w = System().Find(m_hWnd);
    if (!w) return nullptr;
    HICON& slot = big ? w->bigIcon : w->smallIcon;
    const HICON old = slot;
    slot = icon;
    return old;
}

HICON CWnd::GetIcon(BOOL big) const
{
    win::WindowData* w = System().Find(m_hWnd);
    if (!w) return nullptr;
    return big ? w->bigIcon : w->smallIcon;
}

CMenu* CWnd::GetMenu() const
{
    win::WindowData* w = System().Find(m_hWnd);
    return (w && w->menu) ? CMenu::FromHandle(w->menu) : nullptr;
}

BOOL CWnd::SetMenu(CMenu* menu)
{
    win::WindowData* w = System().Find(m_hWnd);
    // Child windows cannot have a menu bar. The old client rectangle lets NonClientChanged report
    // the size change the bar causes; a null menu removes the bar.
    if (!w || (w->style & WS_CHILD)) return FALSE;
    const RECT oldClient = System().ClientRect(m_hWnd);
    w->menu = menu ? menu->GetSafeHmenu() : nullptr;
    System().NonClientChanged(m_hWnd, oldClient);
    return TRUE;
}

void CWnd::DragAcceptFiles(BOOL accept)
{
    // The drop-file permission is just the WS_EX_ACCEPTFILES bit.
    if (accept) ModifyStyleEx(0, WS_EX_ACCEPTFILES);
    else ModifyStyleEx(WS_EX_ACCEPTFILES, 0);
}

// ---- Painting --------------------------------------------------------------------------

void CWnd::Invalidate(BOOL erase)
{
    // Children are invalidated too.
    System().Invalidate(m_hWnd, nullptr, erase != FALSE);
}

void CWnd::InvalidateRect(const RECT* rect, BOOL erase)
{
    System().Invalidate(m_hWnd, rect, erase != FALSE);
}

void CWnd::ValidateRect(const RECT* rect)
{
    System().Validate(m_hWnd, rect);
}

// Each round searches depth-first from this window for the first visible window with a pending
// update, checking a parent before its children and skipping hidden subtrees, then paints it
// synchronously. Rounds repeat until nothing waits; the guard caps them at 10000 so a window whose
// paint never validates it cannot loop forever.
void CWnd::UpdateWindow()
{
    // Paints this window and then its descendants that wait, at once.
    for (int guard = 0; guard < 10000; ++guard) {
        win::WindowData* w = System().Find(m_hWnd);
        // Stops when the window was destroyed or it or an ancestor is hidden.
        if (!w || !System().IsVisible(m_hWnd)) return;
        HWND target = nullptr;
        std::vector<HWND> stack{m_hWnd};
        while (!stack.empty() && !target) {
            const HWND h = stack.back();
            stack.pop_back();
            win::WindowData* d = System().Find(h);
            if (!d || !(d->style & WS_VISIBLE)) continue;
            if (d->invalid) {
                target = h;
                break;
            }
            // Pushed topmost first, so the bottommost sibling is popped and searched first.
            for (HWND c : d->children) stack.push_back(c);
        }
        if (!target) return;
        // Dispatched directly instead of posted, so the paint has happened before UpdateWindow
        // returns.
        MSG msg{target, WM_PAINT, 0, 0, 0, POINT{0, 0}};
        win::MessageQueue::Get().Dispatch(msg);
    }
}

// Only RDW_INVALIDATE, with RDW_ERASE, and RDW_UPDATENOW have an effect; the region argument is
// ignored.
BOOL CWnd::RedrawWindow(const RECT* rect, void*, UINT flags)
{
    if (flags & RDW_INVALIDATE) System().Invalidate(m_hWnd, rect, (flags & RDW_ERASE) != 0);
    if (flags & RDW_UPDATENOW) UpdateWindow();
    return TRUE;
}

BOOL CWnd::GetUpdateRect(RECT* rect, BOOL)
{
    win::WindowData* w = System().Find(m_hWnd);
    if (!w) return FALSE;
    // An empty rectangle and FALSE when nothing waits; the rectangle is in client coordinates.
    if (rect) *rect = w->invalid ? w->updateRect : RECT{0, 0, 0, 0};
    return w->invalid ? TRUE : FALSE;
}

// ---- Scroll bars --------------------------------------------------------------------------

namespace {

// Windows hide a scroll bar whose page covers its whole range.
bool ScrollBarNeeded(const win::ScrollBarState& s)
{
    if (s.max <= s.min) return false;
    // Page 0 means no page. min 0, max 99, page 100 gives 100 <= 99 false, so the bar is hidden;
    // page 50 shows it. 64-bit arithmetic keeps max - min from overflowing.
    return s.page == 0 || static_cast<int64_t>(s.page) <= static_cast<int64_t>(s.max) - s.min;
}

// The last position is max - (page - 1): min 0, max 99, page 10 gives 90, so 95 clamps to 90 and
// -3 to 0. When the page exceeds the range the top falls below min and every position clamps to
// min.
int ClampScrollPos(const win::ScrollBarState& s, int pos)
{
    const int64_t top = static_cast<int64_t>(s.max) - std::max<int64_t>(static_cast<int64_t>(s.page) - 1, 0);
    return static_cast<int>(std::max<int64_t>(s.min, std::min<int64_t>(pos, std::max<int64_t>(top, s.min))));
}

}  // namespace

// Applies the masked fields, then always clamps the position, so a range or page change alone can
// move it. Range or page changes also decide whether the bar is shown, and SIF_DISABLENOSCROLL
// keeps it shown. The scroll bars repaint only when something changed and redraw is set.
BOOL CWnd::SetScrollInfo(int bar, SCROLLINFO* info, BOOL redraw)
{
    win::WindowData* w = System().Find(m_hWnd);
    if (!w || !info || (bar != SB_HORZ && bar != SB_VERT)) return FALSE;
    // Indexed by bar: scroll[0] is SB_HORZ, scroll[1] SB_VERT.
    win::ScrollBarState& s = w->scroll[bar];
    const win::ScrollBarState before = s;
    if (info->fMask & SIF_RANGE) {
        s.min = info->nMin;
        s.max = info->nMax;
    }
    if (info->fMask & SIF_PAGE) s.page = info->nPage;
    if (info->fMask & SIF_POS) s.pos = info->nPos;
    s.pos = ClampScrollPos(s, s.pos);
    const bool moved = s.pos != before.pos || s.min != before.min || s.max != before.max || s.page != before.page;
    const DWORD styleBit = bar == SB_HORZ ? WS_HSCROLL : WS_VSCROLL;
    if (info->fMask & (SIF_RANGE | SIF_PAGE)) {
        const bool show = ScrollBarNeeded(s) || (info->fMask & SIF_DISABLENOSCROLL);
        // Going through ModifyStyle lets NonClientChanged resend WM_SIZE, as the bar adds or
        // removes client space.
        if (show != ((w->style & styleBit) != 0)) ModifyStyle(show ? 0 : styleBit, show ? styleBit : 0);
    }
    if (moved && redraw) win::RepaintScrollBars(m_hWnd);
    // Answers the clamped position.
    return s.pos;
}

BOOL CWnd::GetScrollInfo(int bar, SCROLLINFO* info, UINT mask) const
{
    win::WindowData* w = System().Find(m_hWnd);
    if (!w || !info || (bar != SB_HORZ && bar != SB_VERT)) return FALSE;
    const win::ScrollBarState& s = w->scroll[bar];
    // Only the requested fields are written; the others keep what the caller had.
    info->fMask = mask;
    if (mask & SIF_RANGE) {
        info->nMin = s.min;
        info->nMax = s.max;
    }
    if (mask & SIF_PAGE) info->nPage = s.page;
    if (mask & SIF_POS) info->nPos = s.pos;
    if (mask & SIF_TRACKPOS) info->nTrackPos = s.trackPos;
    return TRUE;
}

int CWnd::SetScrollPos(int bar, int pos, BOOL redraw)
{
    win::WindowData* w = System().Find(m_hWnd);
    if (!w || (bar != SB_HORZ && bar != SB_VERT)) return 0;
    const int old = w->scroll[bar].pos;
    // SIF_POS alone, so the bar's visibility is not reconsidered; the value returned is the
    // position before clamping.
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_POS, 0, 0, 0, pos, 0};
    SetScrollInfo(bar, &info, redraw);
    return old;
}

int CWnd::GetScrollPos(int bar) const
{
    win::WindowData* w = System().Find(m_hWnd);
    if (!w || (bar != SB_HORZ && bar != SB_VERT)) return 0;
    return w->scroll[bar].pos;
}

void CWnd::SetScrollRange(int bar, int minPos, int maxPos, BOOL redraw)
{
    // A range change re-decides visibility; SB_BOTH gives both bars the same range.
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE, minPos, maxPos, 0, 0, 0};
    if (bar == SB_BOTH) {
        SetScrollInfo(SB_HORZ, &info, redraw);
        SetScrollInfo(SB_VERT, &info, redraw);
    } else {
        SetScrollInfo(bar, &info, redraw);
    }
}

void CWnd::GetScrollRange(int bar, int* minPos, int* maxPos) const
{
    win::WindowData* w = System().Find(m_hWnd);
    if (!w || (bar != SB_HORZ && bar != SB_VERT)) return;
    if (minPos) *minPos = w->scroll[bar].min;
    if (maxPos) *maxPos = w->scroll[bar].max;
}

int CWnd::GetScrollLimit(int bar) const
{
    win::WindowData* w = System().Find(m_hWnd);
    if (!w || (bar != SB_HORZ && bar != SB_VERT)) return 0;
    const win::ScrollBarState& s = w->scroll[bar];
    // The highest position reachable, max clamped: 90 for min 0, max 99, page 10.
    return ClampScrollPos(s, s.max);
}

// Sets the style bits directly, whatever the range says.
void CWnd::ShowScrollBar(UINT bar, BOOL show)
{
    DWORD bits = 0;
    if (bar == SB_HORZ || bar == SB_BOTH) bits |= WS_HSCROLL;
    if (bar == SB_VERT || bar == SB_BOTH) bits |= WS_VSCROLL;
    if (show) ModifyStyle(0, bits);
    else ModifyStyle(bits, 0);
}

void CWnd::ScrollWindow(int, int, const RECT*, const RECT*)
{
    // The surfaces are repainted whole; moving pixels would gain nothing.
    Invalidate(FALSE);
}

// ---- Timers, message boxes ------------------------------------------------------------------

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapseMs, void*)
{
    // Timers are kept by the queue per window and id; their ticks reach OnTimer.
    return win::MessageQueue::Get().SetTimer(m_hWnd, id, elapseMs);
}

BOOL CWnd::KillTimer(UINT_PTR id)
{
    return win::MessageQueue::Get().KillTimer(m_hWnd, id) ? TRUE : FALSE;
}

int CWnd::MessageBox(const char* text, const char* caption, UINT type)
{
    // The box is owned by the top-level ancestor of this window.
    return ::MessageBox(m_hWnd, text, caption, type);
}

// ---- Default typed handlers ---------------------------------------------------------------------

int CWnd::OnCreate(LPCREATESTRUCT)
{
    return static_cast<int>(Default());
}
void CWnd::OnDestroy()
{
    Default();
}
void CWnd::OnNcDestroy()
{
    // The class default runs while the handle is still set.
    Default();
    // Detach before PostNcDestroy, which may delete the object.
    if (win::WindowData* w = System().Find(m_hWnd)) {
        // Another object may have been attached meanwhile; that one stays attached.
        if (w->object == this) w->object = nullptr;
    }
    m_hWnd = nullptr;
    // Last step, since PostNcDestroy may delete this object; nothing after it touches members.
    PostNcDestroy();
}
// Does nothing here; self-deleting subclasses override it.
void CWnd::PostNcDestroy() {}
void CWnd::OnClose()
{
    Default();
}
void CWnd::OnPaint()
{
    Default();
}
BOOL CWnd::OnEraseBkgnd(CDC*)
{
    return static_cast<BOOL>(Default());
}
void CWnd::OnSize(UINT, int, int)
{
    Default();
}
void CWnd::OnMove(int, int)
{
    Default();
}
void CWnd::OnShowWindow(BOOL, UINT)
{
    Default();
}
void CWnd::OnActivate(UINT, CWnd*, BOOL)
{
    Default();
}
void CWnd::OnSetFocus(CWnd*)
{
    Default();
}
void CWnd::OnKillFocus(CWnd*)
{
    Default();
}
void CWnd::OnEnable(BOOL)
{
    Default();
}
void CWnd::OnLButtonDown(UINT, CPoint)
{
    Default();
}
void CWnd::OnLButtonUp(UINT, CPoint)
{
    Default();
}
void CWnd::OnLButtonDblClk(UINT, CPoint)
{
    Default();
}
void CWnd::OnRButtonDown(UINT, CPoint)
{
    Default();
}
void CWnd::OnRButtonUp(UINT, CPoint)
{
    Default();
}
void CWnd::OnMouseMove(UINT, CPoint)
{
    Default();
}
BOOL CWnd::OnMouseWheel(UINT, short, CPoint)
{
    return static_cast<BOOL>(Default());
}
void CWnd::OnKeyDown(UINT, UINT, UINT)
{
    Default();
}
void CWnd::OnKeyUp(UINT, UINT, UINT)
{
    Default();
}
void CWnd::OnChar(UINT, UINT, UINT)
{
    Default();
}
void CWnd::OnTimer(UINT_PTR)
{
    Default();
}
void CWnd::OnHScroll(UINT, UINT, CWnd*)
{
    Default();
}
void CWnd::OnVScroll(UINT, UINT, CWnd*)
{
    Default();
}
// Control items are passed to the control's own DrawItem; menu items have no control window and go
// to the class default.
void CWnd::OnDrawItem(int, LPDRAWITEMSTRUCT dis)
{
    // Owner-drawn controls of the suite draw themselves.
    if (dis && dis->CtlType != ODT_MENU) {
        if (CWnd* control = FromHandle(dis->hwndItem)) {
            control->DrawItem(dis);
            return;
        }
    }
    Default();
}
// Does nothing unless a control overrides it.
void CWnd::DrawItem(LPDRAWITEMSTRUCT) {}
BOOL CWnd::OnSetCursor(CWnd*, UINT, UINT)
{
    return static_cast<BOOL>(Default());
}
void CWnd::OnContextMenu(CWnd*, CPoint)
{
    Default();
}
void CWnd::OnDropFiles(HDROP)
{
    Default();
}
void CWnd::OnMDIActivate(BOOL, CWnd*, CWnd*)
{
    Default();
}

// FALSE lets the parent go on with its own routing.
BOOL CWnd::OnChildNotify(UINT, WPARAM, LPARAM, LRESULT*)
{
    return FALSE;
}

// The low word is the id and the high word the code. A control's notification is first offered to
// the child's OnChildNotify; a menu or accelerator command is checked against its update handler;
// then OnCmdMsg routes it by id.
BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const UINT id = LOWORD(wParam);
    const int code = HIWORD(wParam);
    const HWND control = reinterpret_cast<HWND>(lParam);
    if (control) {
        CWnd* child = FromHandle(control);
        LRESULT result = 0;
        if (child && child->OnChildNotify(WM_COMMAND, wParam, lParam, &result)) return TRUE;
    } else if (code == CN_COMMAND) {
        // A menu or toolbar command that its update handler disables does
        // not run (an accelerator may still send it).
        const win::CommandState state = win::QueryCommandState(this, id);
        // Answering TRUE counts the command as handled, so it does not fall through to
        // DefWindowProc.
        if (state.updateHandler && !state.enabled) return TRUE;
    }
    return OnCmdMsg(id, code, nullptr, nullptr);
}

// The sender's object may handle the notification itself; otherwise it is routed by idFrom with
// CN_NOTIFY, and the args carry the result pointer so a handler can set the answer. A null header
// returns FALSE, leaving it to DefWindowProc.
BOOL CWnd::OnNotify(WPARAM, LPARAM lParam, LRESULT* result)
{
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    if (!header) return FALSE;
    if (CWnd* child = FromHandle(header->hwndFrom)) {
        if (child->OnChildNotify(WM_NOTIFY, 0, lParam, result)) return TRUE;
    }
    win::NotifyArgs args{header, result};
    return OnCmdMsg(static_cast<UINT>(header->idFrom), CN_NOTIFY, &args, nullptr);
}

// FALSE lets TranslateAndDispatch offer the message to the parent and finally dispatch it.
BOOL CWnd::PreTranslateMessage(MSG*)
{
    return FALSE;
}

// ---- Free functions ---------------------------------------------------------------------------------

BOOL IsWindow(HWND hwnd)
{
    return System().IsWindow(hwnd) ? TRUE : FALSE;
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!hwnd) return FALSE;
    return win::MessageQueue::Get().Post(hwnd, message, wParam, lParam) ? TRUE : FALSE;
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return win::MessageQueue::Get().Send(hwnd, message, wParam, lParam);
}

void PostQuitMessage(int exitCode)
{
    win::MessageQueue::Get().PostQuit(exitCode);
}

BOOL PeekMessage(MSG* msg, HWND, UINT, UINT, UINT remove)
{
    if (!msg) return FALSE;
    return win::MessageQueue::Get().Peek(*msg, remove) ? TRUE : FALSE;
}

BOOL GetMessage(MSG* msg, HWND, UINT, UINT)
{
    if (!msg) return FALSE;
    return win::MessageQueue::Get().GetMessage(*msg) ? TRUE : FALSE;
}

LRESULT DispatchMessage(const MSG* msg)
{
    return msg ? win::MessageQueue::Get().Dispatch(*msg) : 0;
}

// Nothing is translated here; keyboard routing happens in win::TranslateAndDispatch.
BOOL TranslateMessage(const MSG*)
{
    return FALSE;
}

BOOL DestroyWindow(HWND hwnd)
{
    return System().Destroy(hwnd) ? TRUE : FALSE;
}

BOOL ShowWindow(HWND hwnd, int command)
{
    return System().Show(hwnd, command) ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable)
{
    return System().Enable(hwnd, enable != FALSE) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd)
{
    return System().IsVisible(hwnd) ? TRUE : FALSE;
}

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase)
{
    if (!System().IsWindow(hwnd)) return FALSE;
    System().Invalidate(hwnd, rect, erase != FALSE);
    return TRUE;
}

BOOL UpdateWindow(HWND hwnd)
{
    CWnd* w = CWnd::FromHandle(hwnd);
    // Needs an attached object; FALSE otherwise.
    if (!w) return FALSE;
    w->UpdateWindow();
    return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect)
{
    if (!rect || !System().IsWindow(hwnd)) return FALSE;
    *rect = System().ClientRect(hwnd);
    return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect)
{
    if (!rect || !System().IsWindow(hwnd)) return FALSE;
    *rect = System().WindowRectScreen(hwnd);
    return TRUE;
}

// Same rule as CWnd::GetParent, through the objects: a handle with no object gives null.
HWND GetParent(HWND hwnd)
{
    CWnd* w = CWnd::FromHandle(hwnd);
    CWnd* p = w ? w->GetParent() : nullptr;
    return p ? p->m_hWnd : nullptr;
}

HWND GetDlgItem(HWND hwnd, int id)
{
    return System().ChildById(hwnd, static_cast<UINT>(id));
}

HWND GetDesktopWindow()
{
    return System().DesktopWindow();
}

HWND GetFocus()
{
    return System().GetFocus();
}

HWND SetFocus(HWND hwnd)
{
    return System().SetFocus(hwnd);
}

HWND GetCapture()
{
    return System().GetCapture();
}

BOOL ReleaseCapture()
{
    System().ReleaseCapture();
    return TRUE;
}

HWND WindowFromPoint(POINT screen)
{
    return System().WindowFromPoint(screen);
}

BOOL SetWindowText(HWND hwnd, const char* text)
{
    if (!System().IsWindow(hwnd)) return FALSE;
    win::MessageQueue::Get().Send(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : ""));
    return TRUE;
}

int GetWindowText(HWND hwnd, char* buffer, int maxCount)
{
    if (!buffer || maxCount <= 0) return 0;
    return static_cast<int>(win::MessageQueue::Get().Send(hwnd, WM_GETTEXT, static_cast<WPARAM>(maxCount),
                                                          reinterpret_cast<LPARAM>(buffer)));
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, void*)
{
    return win::MessageQueue::Get().SetTimer(hwnd, id, elapseMs);
}

BOOL KillTimer(HWND hwnd, UINT_PTR id)
{
    return win::MessageQueue::Get().KillTimer(hwnd, id) ? TRUE : FALSE;
}

void Sleep(DWORD ms)
{
    // Blocks the calling thread without pumping messages.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

DWORD GetTickCount()
{
    // Truncated to DWORD, so the count wraps after 2^32 units.
    return static_cast<DWORD>(win::Clock::Now());
}

int MessageBox(HWND hwnd, const char* text, const char* caption, UINT type)
{
    win::MessageBoxRequest request;
    request.text = text ? text : "";
    // Null text becomes empty and a null caption "Error"; the owner is the top-level ancestor,
    // never a control.
    request.caption = caption ? caption : "Error";
    request.type = type;
    request.owner = hwnd ? System().TopLevelOf(hwnd) : nullptr;
    return win::GetPrompter().MessageBox(request);
}

// ---- Pumps -------------------------------------------------------------------------------------------

namespace win {

// User keystrokes, marked with kKeyFromUser in lParam, are redirected to the current keyboard
// target and dropped when there is none. Then each window from the target up through its parents
// may claim the message in PreTranslateMessage; the first TRUE stops it from being dispatched.
void TranslateAndDispatch(MSG& msg)
{
    const bool key = msg.message == WM_KEYDOWN || msg.message == WM_KEYUP || msg.message == WM_CHAR ||
                     msg.message == WM_SYSKEYDOWN || msg.message == WM_SYSKEYUP;
    if (key && (msg.lParam & kKeyFromUser)) {
        msg.hwnd = KeyboardTarget(msg.message);
        if (!msg.hwnd) return;  // nobody takes the keyboard now
    }
    for (HWND h = msg.hwnd; h;) {
        WindowData* w = WindowSystem::Get().Find(h);
        if (!w) break;
        if (CWnd* object = w->object) {
            if (object->PreTranslateMessage(&msg)) return;
        }
        // Looked up again because PreTranslateMessage may destroy the window; a vanished window
        // ends the walk.
        h = WindowSystem::Get().Find(h) ? WindowSystem::Get().Find(h)->parent : nullptr;
    }
    MessageQueue::Get().Dispatch(msg);
}

bool PumpMessage()
{
    ReleaseMainLoopMessages();
    MSG msg;
    // When the queue's GetMessage returns false nothing is dispatched and the caller learns to
    // stop.
    if (!MessageQueue::Get().GetMessage(msg)) return false;
    TranslateAndDispatch(msg);
    return true;
}

// Drains queued messages without blocking inside a nested-loop scope, then runs idle work with a
// rising count until RunIdle returns false. WM_QUIT ends the drain and returns false.
bool PumpPendingMessages()
{
    NestedLoop nested;
    MSG msg;
    while (MessageQueue::Get().Peek(msg, PM_NOREMOVE)) {
        // A failed removal just goes back to the check.
        if (!MessageQueue::Get().Peek(msg, PM_REMOVE)) continue;
        if (msg.message == WM_QUIT) {
            // Posted again so the enclosing loop sees the quit as well and ends.
            MessageQueue::Get().PostQuit(static_cast<int>(msg.wParam));
            return false;
        }
        TranslateAndDispatch(msg);
    }
    long count = 0;
    while (RunIdle(count++)) {
    }
    return true;
}

// Dispatches messages until the predicate holds, WM_QUIT arrives or the timeout passes. Each idle
// wait is at most 10 ms, so the predicate is rechecked even when no message comes. A timeout of 0
// or less drains the queue once and returns; without a predicate the result is true at the timeout
// and false on a quit.
bool PumpUntil(const std::function<bool()>& predicate, int timeoutMs)
{
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + milliseconds(timeoutMs);
    NestedLoop nested;
    for (;;) {
        if (predicate && predicate()) return true;
        MSG msg;
        if (MessageQueue::Get().Peek(msg, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                MessageQueue::Get().PostQuit(static_cast<int>(msg.wParam));
                // The quit is posted again for the outer loop; the answer is whether the predicate
                // happens to hold now.
                return predicate && predicate();
            }
            TranslateAndDispatch(msg);
            continue;
        }
        if (predicate && predicate()) return true;
        const auto now = steady_clock::now();
        if (timeoutMs <= 0 || now >= deadline) return predicate ? predicate() : true;
        const auto left = duration_cast<milliseconds>(deadline - now).count();
        // Waits for whichever is shorter, the time left or 10 ms: 50 ms left gives a 10 ms wait, 4
        // ms left a 4 ms wait.
        MessageQueue::Get().WaitForWork(static_cast<int>(std::min<long long>(left, 10)));
    }
}

}  // namespace win
