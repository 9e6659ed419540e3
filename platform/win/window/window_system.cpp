/*
 * Keeps the process's windows in one registry: a map from handle to WindowData, a list of
 * top-level handles and, in each window, a list of its children. The front of each list is the top
 * of the z-order. Call passes messages to the attached CWnd's WindowProc, or else to DefaultProc.
 * Windows are created and destroyed only on the user-interface thread, and any handler may destroy
 * windows, so each step looks the handle up again after a call. Focus, capture, the active window
 * and the desktop are shared handles, cleared as windows go; Invalidate records the update areas
 * that NextWindowToPaint hands out.
 */
#include "platform/win/window/window_system.h"

#include "core/logger.h"
#include "platform/win/window/message_box.h"
#include "platform/win/window/message_queue.h"
#include "platform/win/window/non_client.h"
#include "platform/win/window/system.h"
#include "platform/win/window/wnd.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace win {

// Defined with the controls and the painting code; they register the
// built-in window classes and paint the default backgrounds.
void RegisterControlClasses(WindowSystem& system);
void PaintWindowBackground(HWND hwnd, CDC* dc);
void DefaultPaint(HWND hwnd);
void ApplyClassCursor(HWND hwnd);

// The base control model draws nothing.
void ControlModel::Paint(WindowData&, CDC&) {}

WindowSystem& WindowSystem::Get()
{
    // The system is allocated once and never freed, so it outlives static destruction.
    static WindowSystem* system = new WindowSystem();  // lives for the process
    return *system;
}

// The thread that first calls Get builds the system and is recorded as the user-interface thread.
WindowSystem::WindowSystem() : m_uiThread(std::this_thread::get_id())
{
    RegisterBuiltInClasses();
}

void WindowSystem::RegisterBuiltInClasses()
{
    // Create falls back to "Wnd" when no class name is given.
    RegisterClass({"Wnd", nullptr, nullptr, COLOR_WINDOW, IDC_ARROW});
    RegisterClass({"Desktop", nullptr, nullptr, COLOR_BACKGROUND, IDC_ARROW});
    RegisterControlClasses(*this);
}

const WindowClass* WindowSystem::FindClass(const std::string& name) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& c : m_classes) {
        // Names match without regard to case, and the first class registered under a name wins.
        if (strcasecmp(c->name.c_str(), name.c_str()) == 0) return c.get();
    }
    return nullptr;
}

const WindowClass* WindowSystem::RegisterClass(WindowClass windowClass)
{
    // Registering a name that already exists returns the existing class unchanged, dropping the
    // new description's callbacks.
    if (const WindowClass* existing = FindClass(windowClass.name)) return existing;
    std::lock_guard<std::mutex> guard(m_lock);
    m_classes.push_back(std::make_unique<WindowClass>(std::move(windowClass)));
    return m_classes.back().get();
}

const WindowClass* WindowSystem::RegisterClassName(const std::string& name)
{
    return RegisterClass({name, nullptr, nullptr, COLOR_WINDOW, IDC_ARROW});
}

WindowData* WindowSystem::Find(HWND hwnd) const
{
    if (!hwnd) return nullptr;
    std::lock_guard<std::mutex> guard(m_lock);
    // A destroyed window's handle finds nothing, and callers use this to notice that a nested call
    // destroyed a window.
    auto it = m_windows.find(KeyOf(hwnd));
    return it == m_windows.end() ? nullptr : it->second.get();
}

bool WindowSystem::IsWindow(HWND hwnd) const
{
    WindowData* w = Find(hwnd);
    return w != nullptr;
}

std::vector<HWND> WindowSystem::TopLevelWindows() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_topLevel;
}

std::vector<HWND> WindowSystem::Children(HWND parent) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_windows.find(KeyOf(parent));
    // A copy is returned, so callers can iterate over it while handlers add or remove windows.
    return it == m_windows.end() ? std::vector<HWND>() : it->second->children;
}

HWND WindowSystem::ChildById(HWND parent, UINT id) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_windows.find(KeyOf(parent));
    if (it == m_windows.end()) return nullptr;
    for (HWND child : it->second->children) {
        auto c = m_windows.find(KeyOf(child));
        if (c != m_windows.end() && c->second->id == id) return child;
    }
    return nullptr;
}

std::vector<HWND> WindowSystem::AllWindows() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<HWND> all;
    // The windows come in map order, not in z-order.
    for (const auto& [key, w] : m_windows) all.push_back(w->hwnd);
    return all;
}

HWND WindowSystem::Create(DWORD exStyle, const char* className, const char* text, DWORD style, const RECT& rect,
                          HWND parent, UINT idOrMenu, void* createParam, CWnd* object)
{
    // Create fails, returning null, when it is called off the user-interface thread, when the
    // class is unknown, or when a child has no live parent.
    if (!IsUiThread()) {
        Logger::log("ERROR WindowSystem::Create windows are created on the user-interface thread", 1);
        return nullptr;
    }
    const WindowClass* cls = FindClass(className && *className ? className : "Wnd");
    if (!cls) {
        Logger::log("ERROR WindowSystem::Create unknown window class %s", 1, className);
        return nullptr;
    }
    WindowData* parentData = Find(parent);
    if ((style & WS_CHILD) && !parentData) {
        Logger::log("ERROR WindowSystem::Create child window without a live parent", 1);
        return nullptr;
    }
    // A parent that is being destroyed takes no new children; this failure is not logged.
    if (parentData && parentData->destroying) return nullptr;

    auto data = std::make_unique<WindowData>();
    WindowData* w = data.get();
    w->windowClass = cls;
    // WS_VISIBLE is held back so that the window becomes visible through Show, only after
    // WM_CREATE, WM_SIZE and WM_MOVE.
    w->style = style & ~WS_VISIBLE;
    w->exStyle = exStyle;
    w->rect = rect;
    w->normalRect = rect;
    w->text = text ? text : "";
    if (style & WS_CHILD) {
        w->parent = parent;
        w->id = idOrMenu;
    } else {
        // For a child, idOrMenu is the control id; for a top-level window, it is the menu handle.
        w->owner = parent;  // a top-level window's "parent" is its owner
        w->menu = reinterpret_cast<HMENU>(static_cast<uintptr_t>(idOrMenu));
    }
    if (cls->makeModel) w->model = cls->makeModel();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Handles come from a counter that moves in steps of four under the lock.
        w->hwnd = HandleOf(m_nextHandle);
        m_nextHandle += 4;
        m_windows.emplace(KeyOf(w->hwnd), std::move(data));
        // A new top-level window goes to the front of its list, the top of the z-order.
        if (style & WS_CHILD) parentData->children.push_back(w->hwnd);  // bottom of the z-order
        else m_topLevel.insert(m_topLevel.begin(), w->hwnd);
    }
    const HWND hwnd = w->hwnd;
    // The caller's object is attached without ownership. Otherwise the runtime makes a wrapper
    // (the class's own, or a plain CWnd), owns it and deletes it in Destroy.
    if (object) {
        object->m_hWnd = hwnd;
        object->m_hadWindow = true;
        w->object = object;
    } else {
        CWnd* wrapper = cls->makeWrapper ? cls->makeWrapper() : new CWnd();
        wrapper->m_hWnd = hwnd;
        w->object = wrapper;
        w->ownsObject = true;
    }

    CREATESTRUCT cs{};
    cs.lpCreateParams = createParam;
    cs.hMenu = w->menu;
    cs.hwndParent = parent;
    cs.x = rect.left;
    cs.y = rect.top;
    cs.cx = rect.right - rect.left;
    cs.cy = rect.bottom - rect.top;
    cs.style = static_cast<LONG>(style);
    cs.lpszName = text;
    cs.lpszClass = cls->name.c_str();
    cs.dwExStyle = exStyle;
    // A handler that returns -1 gets the half-made window destroyed, and Create returns null.
    if (Call(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        Destroy(hwnd);
        return nullptr;
    }
    // Any handler may destroy the window, so it is looked up again after each notification.
    if (!Find(hwnd)) return nullptr;  // the handler destroyed it
    w->created = true;
    const RECT client = ClientRect(hwnd);
    // Example: a rect {0,0,200,100} with only WS_BORDER gives a client area of 198 by 98, sent in
    // WM_SIZE as 198 in the low word and 98 in the high word.
    Call(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
    if (!Find(hwnd)) return nullptr;
    Call(hwnd, WM_MOVE, 0, MAKEPOINTLPARAM(w->rect.left, w->rect.top));
    if (!Find(hwnd)) return nullptr;
    // A child is shown without activation; a top-level window shown with SW_SHOW becomes active.
    if (style & WS_VISIBLE) Show(hwnd, (style & WS_CHILD) ? SW_SHOWNA : SW_SHOW);
    return Find(hwnd) ? hwnd : nullptr;
}

// Each window is recorded in `order` when it gets WM_DESTROY: first the windows it owns,
// recursively, then the window itself, then its children. For a frame F that owns dialog D and has
// a child C, the order is D, D's children, F, C.
void WindowSystem::DestroyRecursive(HWND hwnd, std::vector<HWND>& order)
{
    WindowData* w = Find(hwnd);
    // The destroying flag stops a second pass when a handler destroys the same window again.
    if (!w || w->destroying) return;
    // Windows owned by this one go first (dialogs of a frame).
    for (HWND top : TopLevelWindows()) {
        WindowData* t = Find(top);
        if (t && t->owner == hwnd) DestroyRecursive(top, order);
    }
    // The owned windows' handlers may already have destroyed this window.
    w = Find(hwnd);
    if (!w || w->destroying) return;
    w->destroying = true;
    order.push_back(hwnd);
    Call(hwnd, WM_DESTROY, 0, 0);
    w = Find(hwnd);
    if (!w) return;
    // The children are copied because their handlers may change the parent's list.
    const std::vector<HWND> children = w->children;
    for (HWND child : children) DestroyRecursive(child, order);
}

void WindowSystem::RemoveFromParent(WindowData& w)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Owned windows have no parent, so they leave the top-level list.
    if (w.parent) {
        auto it = m_windows.find(KeyOf(w.parent));
        if (it != m_windows.end()) {
            auto& siblings = it->second->children;
            siblings.erase(std::remove(siblings.begin(), siblings.end(), w.hwnd), siblings.end());
        }
    } else {
        m_topLevel.erase(std::remove(m_topLevel.begin(), m_topLevel.end(), w.hwnd), m_topLevel.end());
    }
}

bool WindowSystem::Destroy(HWND hwnd)
{
    WindowData* w = Find(hwnd);
    if (!w || w->destroying) return false;
    if (!IsUiThread()) {
        Logger::log("ERROR WindowSystem::Destroy windows are destroyed on the user-interface thread", 1);
        return false;
    }
    // This is read first because destruction clears m_active.
    const bool wasActive = (m_active == hwnd);
    if (w->style & WS_VISIBLE) {
        w->style &= ~WS_VISIBLE;
        // Hiding first marks the parent for repainting, so the area the window covered is painted
        // again.
        if (w->parent) Invalidate(w->parent, nullptr, true);
    }
    std::vector<HWND> order;
    DestroyRecursive(hwnd, order);
    // WM_NCDESTROY from the leaves up; then the handles go stale.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const HWND h = *it;
        // Timers, focus, capture and activation are dropped before WM_NCDESTROY, so nothing is
        // aimed at a handle about to go stale.
        MessageQueue::Get().KillTimersOf(h);
        if (m_focus == h) m_focus = nullptr;
        if (m_capture == h) m_capture = nullptr;
        if (m_active == h) m_active = nullptr;
        // The object and its ownership are read before WM_NCDESTROY, whose handler may detach or
        // delete the object.
        WindowData* before = Find(h);
        if (!before) continue;
        CWnd* object = before->object;
        const bool owned = before->ownsObject;
        // The object's OnNcDestroy detaches it and may delete it (frames and
        // views do): after this call it is touched only when it stayed attached.
        Call(h, WM_NCDESTROY, 0, 0);
        WindowData* d = Find(h);
        if (!d) continue;
        std::vector<CWnd*> retired = std::move(d->retiredObjects);
        // The handle is cleared only when the same object is still attached.
        if (d->object && d->object == object) d->object->m_hWnd = nullptr;
        d->object = nullptr;
        // The record leaves the map before any object is deleted, so a destructor that looks up
        // the handle finds nothing. The WindowData itself is freed at the end of this iteration.
        CWnd* ownedObject = owned ? object : nullptr;
        RemoveFromParent(*d);
        std::unique_ptr<WindowData> dying;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            auto found = m_windows.find(KeyOf(h));
            dying = std::move(found->second);
            m_windows.erase(found);
        }
        delete ownedObject;
        for (CWnd* r : retired) delete r;
    }
    // Activation passes to the front-most visible top-level window.
    if (wasActive) {
        for (HWND top : TopLevelWindows()) {
            if (IsVisible(top)) {
                SetActiveWindow(top);
                break;
            }
        }
    }
    return true;
}

void WindowSystem::DestroyAll()
{
    // Owned windows go with their owners; loop until nothing is left.
    for (int guard = 0; guard < 1000; ++guard) {
        std::vector<HWND> tops = TopLevelWindows();
        if (tops.empty()) break;
        Destroy(tops.back());
    }
    m_focus = m_capture = m_active = nullptr;
    m_desktop = nullptr;
}

LRESULT WindowSystem::Call(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // An unknown handle gets 0, and no handler runs.
    WindowData* w = Find(hwnd);
    if (!w) return 0;
    // A handler that runs out of memory ends its message here, as the class
    // library's window procedure ends it: the program goes on.
    try {
        // An attached object gets the message; a window with none falls back to the default
        // handling.
        if (CWnd* object = w->object) return object->WindowProc(message, wParam, lParam);
        return DefaultProc(hwnd, message, wParam, lParam);
    } catch (const std::bad_alloc&) {
        return HandlerOutOfMemory(hwnd, message);
    }
}

LRESULT WindowSystem::HandlerOutOfMemory(HWND hwnd, UINT message)
{
    Logger::log("ERROR WindowSystem::Call the handler of message 0x%04X ran out of memory", 1, message);
    // A window whose creation ran out of memory is not made; its maker says
    // that it could not be made.
    if (message == WM_CREATE) return -1;
    // A box over a window that cannot paint would ask it to paint again.
    if (message == WM_PAINT) {
        Validate(hwnd, nullptr);
        return 0;
    }
    // One box at a time: messages handled while it is up (timers, paints)
    // that run out of memory too are only logged.
    static thread_local bool telling = false;
    // This flag is per thread: while the box is up, further out-of-memory failures are only logged
    // and return 0.
    if (telling) return 0;
    telling = true;
    AfxMessageBox(kOutOfMemoryText, MB_OK | MB_ICONEXCLAMATION);
    telling = false;
    return 0;
}

LRESULT WindowSystem::DefaultProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowData* w = Find(hwnd);
    if (!w) return 0;
    // The class's control model goes first, then the frame's non-client handling, then the generic
    // cases below; any step that claims the message returns its result.
    if (w->model) {
        LRESULT result = 0;
        if (w->model->Handle(*w, message, wParam, lParam, result)) return result;
        // The model's handler may have destroyed the window.
        w = Find(hwnd);
        if (!w) return 0;
    }
    LRESULT frameResult = 0;
    if (DefaultFrameMessage(hwnd, message, wParam, lParam, frameResult)) return frameResult;
    w = Find(hwnd);
    if (!w) return 0;
    switch (message) {
    case WM_SETTEXT:
        // A null lParam clears the text; the window is repainted with its background erased.
        w->text = lParam ? reinterpret_cast<const char*>(lParam) : "";
        Invalidate(hwnd, nullptr, true);
        return TRUE;
    case WM_GETTEXT: {
        // The copy is cut to the buffer, leaving room for the terminator: text "Hello" with wParam
        // 4 copies "Hel" and returns 3. A zero size or a null buffer returns 0.
        if (wParam == 0 || !lParam) return 0;
        const size_t n = std::min<size_t>(w->text.size(), wParam - 1);
        std::memcpy(reinterpret_cast<char*>(lParam), w->text.data(), n);
        reinterpret_cast<char*>(lParam)[n] = '\0';
        return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(w->text.size());
    case WM_CLOSE:
        // By default, closing a window destroys it.
        Destroy(hwnd);
        return 0;
    case WM_PAINT:
        DefaultPaint(hwnd);
        Validate(hwnd, nullptr);
        return 0;
    case WM_ERASEBKGND:
        PaintWindowBackground(hwnd, reinterpret_cast<CDC*>(wParam));
        return 1;
    case WM_SETCURSOR:
        // A parent may decide for its children first.
        if (w->parent && Call(w->parent, WM_SETCURSOR, wParam, lParam)) return TRUE;
        ApplyClassCursor(hwnd);
        return TRUE;
    case WM_CONTEXTMENU:
    case WM_MOUSEWHEEL:
        // These messages bubble up to the parent; a top-level window returns 0.
        if (w->parent) return Call(w->parent, message, wParam, lParam);
        return 0;
    case WM_ACTIVATE:
        // An activated window takes the keyboard, unless one of its own
        // windows has it already (a dialog's control): a frame passes it on
        // to its view.
        if (LOWORD(wParam) != WA_INACTIVE && !(w->style & WS_MINIMIZE) && TopLevelOf(m_focus) != hwnd) SetFocus(hwnd);
        return 0;
    default:
        return 0;
    }
}

CWnd* WindowSystem::ObjectOf(HWND hwnd) const
{
    if (!hwnd) return nullptr;
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_windows.find(KeyOf(hwnd));
    return it == m_windows.end() ? nullptr : it->second->object;
}

bool WindowSystem::AttachObject(HWND hwnd, CWnd* object)
{
    WindowData* w = Find(hwnd);
    if (!w || !object) return false;
    std::lock_guard<std::mutex> guard(m_lock);
    // Attaching the object that is already attached succeeds and changes nothing.
    if (w->object == object) return true;
    if (w->object && !w->ownsObject) return false;  // the program's own object holds it
    if (w->object) {
        // Callers may still hold the runtime-made wrapper: keep it until the
        // window goes.
        w->object->m_hWnd = nullptr;
        // The retired wrapper is deleted with the window's other objects when the window is
        // destroyed.
        w->retiredObjects.push_back(w->object);
    }
    w->object = object;
    // The program's object is never owned, so the runtime never deletes it.
    w->ownsObject = false;
    object->m_hWnd = hwnd;
    return true;
}

void WindowSystem::DetachObject(HWND hwnd, CWnd* object)
{
    WindowData* w = Find(hwnd);
    // Only the object that is attached can be detached. A fresh runtime-owned wrapper replaces it,
    // so Call always finds an object.
    if (!w || w->object != object) return;
    std::lock_guard<std::mutex> guard(m_lock);
    object->m_hWnd = nullptr;
    CWnd* wrapper = w->windowClass->makeWrapper ? w->windowClass->makeWrapper() : new CWnd();
    wrapper->m_hWnd = hwnd;
    w->object = wrapper;
    w->ownsObject = true;
}

RECT WindowSystem::NonClientInsets(const WindowData& w) const
{
    // Only one frame kind counts: a thick frame, then a dialog frame, then a plain border; a
    // client edge is added on top. Example: WS_BORDER with WS_VSCROLL gives
    // {1,1,1+kScrollBarThickness,1}.
    int border = 0;
    if (w.style & WS_THICKFRAME) border = kFrameBorder;
    else if ((w.style & WS_DLGFRAME) || (w.exStyle & WS_EX_DLGMODALFRAME)) border = kDialogFrameBorder;
    else if (w.style & WS_BORDER) border = 1;
    if (w.exStyle & WS_EX_CLIENTEDGE) border += kClientEdge;
    RECT r{border, border, border, border};
    // Both bits of WS_CAPTION must be set; a lone WS_BORDER draws no caption.
    if ((w.style & WS_CAPTION) == WS_CAPTION) r.top += kCaptionHeight;
    // Only a top-level window shows a menu bar; a child's menu field is never set.
    if (!(w.style & WS_CHILD) && w.menu) r.top += kMenuHeight;
    if (w.style & WS_VSCROLL) r.right += kScrollBarThickness;
    if (w.style & WS_HSCROLL) r.bottom += kScrollBarThickness;
    return r;
}

RECT WindowSystem::ClientRect(HWND hwnd) const
{
    WindowData* w = Find(hwnd);
    if (!w) return RECT{0, 0, 0, 0};
    const RECT in = NonClientInsets(*w);
    // The client rect starts at the origin and is clamped at zero for a window smaller than its
    // frame.
    const int width = (w->rect.right - w->rect.left) - in.left - in.right;
    const int height = (w->rect.bottom - w->rect.top) - in.top - in.bottom;
    return RECT{0, 0, std::max(0, width), std::max(0, height)};
}

POINT WindowSystem::ClientOriginScreen(HWND hwnd) const
{
    WindowData* w = Find(hwnd);
    if (!w) return POINT{0, 0};
    const RECT in = NonClientInsets(*w);
    // A child's rect is relative to its parent's client area, so origins add up the chain.
    // Example: a top-level window at (100,50) with one-pixel borders has its client origin at
    // (101,51); a borderless child at (10,20) inside it has its client origin at (111,71).
    POINT p{w->rect.left + in.left, w->rect.top + in.top};
    if (w->parent) {
        const POINT o = ClientOriginScreen(w->parent);
        p.x += o.x;
        p.y += o.y;
    }
    return p;
}

RECT WindowSystem::WindowRectScreen(HWND hwnd) const
{
    WindowData* w = Find(hwnd);
    if (!w) return RECT{0, 0, 0, 0};
    RECT r = w->rect;
    if (w->parent) {
        const POINT o = ClientOriginScreen(w->parent);
        r.left += o.x;
        r.right += o.x;
        r.top += o.y;
        r.bottom += o.y;
    }
    return r;
}

void WindowSystem::SetWindowRect(HWND hwnd, const RECT& rect, bool notify)
{
    WindowData* w = Find(hwnd);
    if (!w) return;
    const RECT oldRect = w->rect;
    const RECT oldClient = ClientRect(hwnd);
    // An unchanged rect triggers no repaint and no notifications.
    if (oldRect.left == rect.left && oldRect.top == rect.top && oldRect.right == rect.right &&
        oldRect.bottom == rect.bottom)
        return;
    // Only the parent's own surface is marked, not its other children, so the area the window left
    // is painted again.
    if (w->parent && (w->style & WS_VISIBLE)) Invalidate(w->parent, nullptr, true, false);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        w->rect = rect;
        // normalRect follows only normal placements, so restoring returns to the last one.
        if (!(w->style & (WS_MINIMIZE | WS_MAXIMIZE))) w->normalRect = rect;
    }
    Invalidate(hwnd, nullptr, true);
    if (!notify) return;
    // WM_MOVE goes out only when the top-left corner changes, and WM_SIZE only when the client
    // size changes. A move of 10 pixels to the right sends just WM_MOVE.
    if (oldRect.left != rect.left || oldRect.top != rect.top)
        Call(hwnd, WM_MOVE, 0, MAKEPOINTLPARAM(rect.left, rect.top));
    w = Find(hwnd);
    if (!w) return;
    const RECT client = ClientRect(hwnd);
    if (client.right != oldClient.right || client.bottom != oldClient.bottom) {
        const UINT type = (w->style & WS_MAXIMIZE) ? SIZE_MAXIMIZED : SIZE_RESTORED;
        Call(hwnd, WM_SIZE, type, MAKELPARAM(client.right, client.bottom));
    }
}

void WindowSystem::NonClientChanged(HWND hwnd, const RECT& oldClient)
{
    WindowData* w = Find(hwnd);
    // Windows still inside Create are skipped; Create sends their first WM_SIZE itself.
    if (!w || !w->created) return;
    const RECT client = ClientRect(hwnd);
    if (client.right != oldClient.right || client.bottom != oldClient.bottom) {
        Invalidate(hwnd, nullptr, true);
        Call(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
    }
}

bool WindowSystem::SetZOrder(HWND hwnd, HWND insertAfter)
{
    WindowData* w = Find(hwnd);
    if (!w) return false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<HWND>* list = &m_topLevel;
        if (w->parent) {
            auto it = m_windows.find(KeyOf(w->parent));
            if (it == m_windows.end()) return false;
            list = &it->second->children;
        }
        list->erase(std::remove(list->begin(), list->end(), hwnd), list->end());
        // HWND_TOPMOST counts as HWND_TOP here, and HWND_NOTOPMOST also puts the window at the
        // front; HWND_BOTTOM puts it at the back.
        if (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST) {
            list->insert(list->begin(), hwnd);
        } else if (insertAfter == HWND_BOTTOM || insertAfter == HWND_NOTOPMOST) {
            if (insertAfter == HWND_NOTOPMOST) list->insert(list->begin(), hwnd);
            else list->push_back(hwnd);
        } else {
            // The window goes right behind the given sibling; an unknown sibling puts it at the
            // front.
            auto pos = std::find(list->begin(), list->end(), insertAfter);
            if (pos == list->end()) list->insert(list->begin(), hwnd);
            else list->insert(pos + 1, hwnd);
        }
    }
    Invalidate(hwnd, nullptr, true);
    return true;
}

void WindowSystem::BringToTop(HWND hwnd)
{
    SetZOrder(hwnd, HWND_TOP);
}

HWND WindowSystem::ChildFromPoint(HWND parent, POINT client) const
{
    WindowData* p = Find(parent);
    if (!p) return nullptr;
    // Children are tried front to back, and the first visible one whose rect holds the point wins;
    // the right and bottom edges are exclusive.
    for (HWND child : p->children) {
        WindowData* c = Find(child);
        if (!c || !(c->style & WS_VISIBLE)) continue;
        if (client.x >= c->rect.left && client.x < c->rect.right && client.y >= c->rect.top &&
            client.y < c->rect.bottom)
            return child;
    }
    return nullptr;
}

HWND WindowSystem::WindowFromPoint(POINT screen) const
{
    for (HWND top : TopLevelWindows()) {
        WindowData* t = Find(top);
        // Hidden windows and the desktop are skipped. The first top-level window in z-order whose
        // rect holds the point is chosen, then the search descends to its deepest visible child
        // there.
        if (!t || !(t->style & WS_VISIBLE) || top == m_desktop) continue;
        if (screen.x < t->rect.left || screen.x >= t->rect.right || screen.y < t->rect.top ||
            screen.y >= t->rect.bottom)
            continue;
        HWND found = top;
        for (;;) {
            const POINT o = ClientOriginScreen(found);
            // At each level the screen point is converted to the current window's client
            // coordinates.
            const HWND child = ChildFromPoint(found, POINT{screen.x - o.x, screen.y - o.y});
            if (!child) break;
            found = child;
        }
        return found;
    }
    return nullptr;
}

bool WindowSystem::Show(HWND hwnd, int command)
{
    WindowData* w = Find(hwnd);
    if (!w) return false;
    const bool wasVisible = (w->style & WS_VISIBLE) != 0;
    if (command == SW_HIDE) {
        // Hiding a window that is already hidden returns false and sends nothing.
        if (!wasVisible) return false;
        w->style &= ~WS_VISIBLE;
        Call(hwnd, WM_SHOWWINDOW, FALSE, 0);
        if (!Find(hwnd)) return true;
        if (w->parent) Invalidate(w->parent, nullptr, true);
        // The focus is cleared only when the hidden window itself has it, not when one of its
        // children does.
        if (m_focus && (m_focus == hwnd)) m_focus = nullptr;
        if (m_active == hwnd) {
            m_active = nullptr;
            for (HWND top : TopLevelWindows()) {
                if (top != hwnd && IsVisible(top)) {
                    SetActiveWindow(top);
                    break;
                }
            }
        }
        return true;
    }
    const RECT oldClient = ClientRect(hwnd);
    const DWORD oldStyle = w->style;
    w->style |= WS_VISIBLE;
    if (!wasVisible) {
        Call(hwnd, WM_SHOWWINDOW, TRUE, 0);
        w = Find(hwnd);
        if (!w) return false;
    }
    switch (command) {
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
        // The normal rect is saved only when leaving a normal state, so a maximised window's
        // restore size survives being minimised.
        if (!(oldStyle & (WS_MINIMIZE | WS_MAXIMIZE))) w->normalRect = w->rect;
        // Restored, a window minimised from maximised is maximised again.
        if (!(oldStyle & WS_MINIMIZE)) w->restoreMaximized = (oldStyle & WS_MAXIMIZE) != 0;
        w->style = (w->style | WS_MINIMIZE) & ~WS_MAXIMIZE;
        // A minimised child frame shrinks to its caption along the bottom
        // of its parent, where the user finds it again.
        if (w->parent && (w->style & WS_CAPTION) == WS_CAPTION) {
            Invalidate(w->parent, nullptr, true, false);
            // IconicPlace gives the minimised child frame's new rect.
            w->rect = IconicPlace(hwnd);
        }
        // WM_SIZE goes out only when the window was not already minimised.
        if (!(oldStyle & WS_MINIMIZE)) Call(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
        break;
    case SW_RESTORE:
    case SW_SHOWNORMAL:
        // Restoring a window that was minimised from maximised falls through to maximise it again;
        // in every other case it returns to the saved normal rect, if it was minimised or
        // maximised at all.
        if (!(oldStyle & WS_MINIMIZE) || !w->restoreMaximized) {
            if (oldStyle & (WS_MINIMIZE | WS_MAXIMIZE)) {
                w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
                w->rect = w->normalRect;
                const RECT client = ClientRect(hwnd);
                Call(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
            }
            break;
        }
        [[fallthrough]];
    case SW_MAXIMIZE: {
        // A top-level window takes the desktop's work area (a window manager
        // on a display then sets the place it gives).
        const RECT area = w->parent ? ClientRect(w->parent) : WorkArea();
        // Maximising straight from a normal placement saves that placement for the next restore.
        if (!(oldStyle & (WS_MINIMIZE | WS_MAXIMIZE))) w->normalRect = w->rect;
        w->style = (w->style | WS_MAXIMIZE) & ~WS_MINIMIZE;
        w->rect = area;
        const RECT client = ClientRect(hwnd);
        Call(hwnd, WM_SIZE, SIZE_MAXIMIZED, MAKELPARAM(client.right, client.bottom));
        break;
    }
    default:
        break;
    }
    (void)oldClient;
    // When a handler destroyed the window, the earlier visibility is still returned.
    if (!Find(hwnd)) return wasVisible;
    Invalidate(hwnd, nullptr, true);
    // SW_SHOWNA, SW_SHOWNOACTIVATE and both minimise commands do not activate, and a child is
    // never activated here.
    const bool activates = command != SW_SHOWNA && command != SW_SHOWNOACTIVATE && command != SW_MINIMIZE &&
                           command != SW_SHOWMINIMIZED;
    if (activates && !Find(hwnd)->parent) SetActiveWindow(hwnd);
    return wasVisible;
}

bool WindowSystem::IsVisible(HWND hwnd) const
{
    // A window counts as visible only if it and every ancestor up to its top-level window have
    // WS_VISIBLE; a missing ancestor gives false.
    for (WindowData* w = Find(hwnd); w; w = Find(w->parent)) {
        if (!(w->style & WS_VISIBLE)) return false;
        if (!w->parent) return true;
    }
    return false;
}

bool WindowSystem::Enable(HWND hwnd, bool enable)
{
    WindowData* w = Find(hwnd);
    if (!w) return false;
    const bool wasDisabled = (w->style & WS_DISABLED) != 0;
    // The result is the earlier disabled state; when nothing changes, no message goes out.
    if (wasDisabled == !enable) return wasDisabled;
    if (enable) w->style &= ~WS_DISABLED;
    else w->style |= WS_DISABLED;
    // The keyboard leaves a window that is being disabled before WM_ENABLE is sent.
    if (!enable && m_focus == hwnd) SetFocus(nullptr);
    Call(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    Invalidate(hwnd, nullptr, true);
    return wasDisabled;
}

HWND WindowSystem::SetFocus(HWND hwnd)
{
    const HWND old = m_focus;
    if (hwnd == old) return old;
    // A stale handle leaves the focus unchanged and returns null.
    if (hwnd && !Find(hwnd)) return nullptr;
    // The focus is stored before the messages, so handlers see the new owner. If the WM_KILLFOCUS
    // handler moves the focus elsewhere, WM_SETFOCUS is skipped.
    m_focus = hwnd;
    // A control shows whether it has the keyboard.
    for (HWND changed : {old, hwnd})
        if (WindowData* w = Find(changed); w && w->model) Invalidate(changed, nullptr, true);
    if (old && Find(old)) Call(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    if (hwnd && Find(hwnd) && m_focus == hwnd) Call(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

HWND WindowSystem::SetCapture(HWND hwnd)
{
    const HWND old = m_capture;
    // A stale handle clears the capture; the earlier capture window is returned either way.
    m_capture = Find(hwnd) ? hwnd : nullptr;
    return old;
}

void WindowSystem::ReleaseCapture()
{
    m_capture = nullptr;
}

HWND WindowSystem::TopLevelOf(HWND hwnd) const
{
    WindowData* w = Find(hwnd);
    while (w && w->parent) w = Find(w->parent);
    // Owners are not followed, so an owned dialog is its own top-level window; a stale handle
    // gives null.
    return w ? w->hwnd : nullptr;
}

HWND WindowSystem::SetActiveWindow(HWND hwnd)
{
    // Activating a child activates its top-level window.
    hwnd = TopLevelOf(hwnd);
    const HWND old = m_active;
    if (hwnd == old) return old;
    m_active = hwnd;
    // The old window is told first; the new one is then raised to the top and told.
    if (old && Find(old)) Call(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hwnd));
    if (hwnd && Find(hwnd)) {
        BringToTop(hwnd);
        Call(hwnd, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
    }
    return old;
}

void WindowSystem::Invalidate(HWND hwnd, const RECT* rect, bool erase, bool children)
{
    WindowData* w = Find(hwnd);
    if (!w || w->destroying) return;
    const RECT client = ClientRect(hwnd);
    // The rect is in client coordinates; null means the whole client area. The area is clipped to
    // the client rect.
    CRect area = rect ? CRect(*rect) : CRect(client);
    CRect clipped;
    clipped.IntersectRect(area, client);
    // A rect that lies wholly outside the client area is ignored unless the children are to be
    // marked too.
    if (rect && clipped.IsRectEmpty() && !children) return;
    CRect update;
    // A new area joins the pending one as a bounding box: {0,0,10,10} pending plus {20,20,30,30}
    // gives {0,0,30,30}.
    if (w->invalid) update.UnionRect(w->updateRect, clipped);
    else update = clipped;
    w->updateRect = update;
    w->invalid = true;
    // A request to erase stays set until Validate.
    w->eraseBackground = w->eraseBackground || erase;
    if (!children) return;
    // Children cover parts of their parent's surface: they paint again after it.
    for (HWND child : w->children) Invalidate(child, nullptr, erase, true);
}

// The rect is ignored: the whole pending area is cleared.
void WindowSystem::Validate(HWND hwnd, const RECT*)
{
    WindowData* w = Find(hwnd);
    if (!w) return;
    w->invalid = false;
    w->eraseBackground = false;
    w->updateRect = RECT{0, 0, 0, 0};
}

namespace {
HWND FindInvalid(const WindowSystem& system, HWND hwnd)
{
    WindowData* w = system.Find(hwnd);
    // A hidden or dying window hides its whole subtree from painting.
    if (!w || !(w->style & WS_VISIBLE) || w->destroying) return nullptr;
    // A window's own flag is checked before its children, so a parent paints before the children
    // that cover it.
    if (w->invalid) return hwnd;
    // Children are searched from the back of the z-order forward.
    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) {
        if (HWND found = FindInvalid(system, *it)) return found;
    }
    return nullptr;
}
}  // namespace

HWND WindowSystem::NextWindowToPaint() const
{
    const std::vector<HWND> tops = TopLevelWindows();
    // Top-level windows are searched from the bottom of the z-order up, so lower windows paint
    // before higher ones.
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
        if (HWND found = FindInvalid(*this, *it)) return found;
    }
    return nullptr;
}

HWND WindowSystem::DesktopWindow()
{
    // The desktop is made on first use, only on the user-interface thread, and is as large as the
    // screen.
    if (m_desktop && Find(m_desktop)) return m_desktop;
    if (!IsUiThread()) return nullptr;
    const RECT screen{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
    // It is a top-level popup, which WindowFromPoint skips.
    m_desktop = Create(0, "Desktop", "", WS_POPUP, screen, nullptr, 0, nullptr, nullptr);
    // The desktop stays below every other top-level window.
    if (m_desktop) SetZOrder(m_desktop, HWND_BOTTOM);
    return m_desktop;
}

HWND WindowSystem::FindWindowByText(const char* className, const char* text) const
{
    for (HWND top : TopLevelWindows()) {
        WindowData* w = Find(top);
        if (!w) continue;
        // Class names match without regard to case and text must match exactly; a null argument
        // matches anything. The first match in z-order is returned.
        if (className && strcasecmp(w->windowClass->name.c_str(), className) != 0) continue;
        if (text && w->text != text) continue;
        return top;
    }
    return nullptr;
}

}  // namespace win
