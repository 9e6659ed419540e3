/*
 * Emulates two kinds of drag and drop. Files dropped from outside become a drop handle:
 * PostFileDrop creates it, posts WM_DROPFILES, and the receiving window reads it through
 * DragQueryFile and DragQueryPoint and frees it with DragFinish. Drags inside the program start
 * from a COleDataSource that owns one block per format. DoDragDrop asks the prompter where the
 * drop lands, walks up from that window to the nearest registered COleDropTarget, converts the
 * point into that window's client coordinates, and runs the target's handlers on a COleDataObject
 * that views the source's blocks. One mutex guards the drop handles and the registered targets.
 */
#include "platform/win/services/drag_drop.h"

#include "core/logger.h"
#include "platform/win/services/clipboard.h"
#include "platform/win/window/prompter.h"
#include "platform/win/window/user_input.h"
#include "platform/win/window/window_system.h"
#include "platform/win/window/wnd.h"

#include <cstring>
#include <memory>
#include <mutex>

namespace {

// The point is in client coordinates of the window the drop was posted to.
struct Drop {
    std::vector<std::string> paths;
    POINT point;
};

// Guards Drops(), Targets() and g_nextDrop.
std::mutex g_lock;
std::map<uintptr_t, std::unique_ptr<Drop>>& Drops()
{
    // Never destroyed, so it outlives other static objects at exit.
    static auto* drops = new std::map<uintptr_t, std::unique_ptr<Drop>>();
    return *drops;
}
// Drop handles step by 4 from here, in a range apart from the clipboard's block handles.
uintptr_t g_nextDrop = 0x70000;

std::map<HWND, COleDropTarget*>& Targets()
{
    static auto* targets = new std::map<HWND, COleDropTarget*>();
    return *targets;
}

// The caller must hold g_lock.
Drop* FindDrop(HDROP drop)
{
    auto it = Drops().find(reinterpret_cast<uintptr_t>(drop));
    return it == Drops().end() ? nullptr : it->second.get();
}

}  // namespace

UINT DragQueryFile(HDROP drop, UINT index, char* buffer, UINT size)
{
    std::lock_guard<std::mutex> guard(g_lock);
    Drop* d = FindDrop(drop);
    if (!d) return 0;
    if (index == 0xFFFFFFFF) return static_cast<UINT>(d->paths.size());
    if (index >= d->paths.size()) return 0;
    const std::string& path = d->paths[index];
    if (buffer && size > 0) {
        // The path is cut to fit the buffer with its NUL: "/a/bc" with size 5 copies "/a/b" and
        // returns 4.
        const size_t n = std::min<size_t>(path.size(), size - 1);
        std::memcpy(buffer, path.data(), n);
        buffer[n] = '\0';
        return static_cast<UINT>(n);
    }
    // Without a buffer, the full length is returned without the NUL, so a caller allocates length
    // + 1.
    return static_cast<UINT>(path.size());
}

BOOL DragQueryPoint(HDROP drop, POINT* point)
{
    std::lock_guard<std::mutex> guard(g_lock);
    Drop* d = FindDrop(drop);
    if (!d || !point) return FALSE;
    *point = d->point;
    return TRUE;
}

void DragFinish(HDROP drop)
{
    std::lock_guard<std::mutex> guard(g_lock);
    // An unknown handle is ignored. Afterwards, queries on the handle return 0 or FALSE.
    Drops().erase(reinterpret_cast<uintptr_t>(drop));
}

void DragAcceptFiles(HWND hwnd, BOOL accept)
{
    // A handle without a window object is ignored.
    if (CWnd* w = CWnd::FromHandle(hwnd)) w->DragAcceptFiles(accept);
}

namespace win {

HDROP MakeDrop(const std::vector<std::string>& paths, POINT clientPoint)
{
    std::lock_guard<std::mutex> guard(g_lock);
    const uintptr_t key = g_nextDrop;
    g_nextDrop += 4;
    Drops().emplace(key, std::make_unique<Drop>(Drop{paths, clientPoint}));
    return reinterpret_cast<HDROP>(key);
}

HWND FileDropTargetAt(POINT screen)
{
    WindowSystem& system = WindowSystem::Get();
    HWND target = InputWindowAt(screen);
    // Climbs from the window under the point to the first one with WS_EX_ACCEPTFILES. Reaching a
    // window without a parent leaves the target null, and an unknown window gives null at once.
    while (target) {
        WindowData* w = system.Find(target);
        if (!w) return nullptr;
        if (w->exStyle & WS_EX_ACCEPTFILES) break;
        target = w->parent;
    }
    // A disabled window anywhere from the target up, such as one behind a modal dialog, refuses
    // the whole drop.
    for (WindowData* w = system.Find(target); w; w = system.Find(w->parent)) {
        if (w->style & WS_DISABLED) return nullptr;
    }
    return target;
}

bool PostFileDrop(HWND target, const std::vector<std::string>& paths, POINT screen)
{
    // A dead window or an empty list posts nothing.
    if (!::IsWindow(target) || paths.empty()) return false;
    const POINT origin = WindowSystem::Get().ClientOriginScreen(target);
    // Screen (300, 200) with the client origin at (100, 50) becomes the client point (200, 150).
    const HDROP drop = MakeDrop(paths, POINT{screen.x - origin.x, screen.y - origin.y});
    if (::PostMessage(target, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0)) return true;
    // The post failed, so no window will call DragFinish and the handle is freed here.
    DragFinish(drop);
    return false;
}

DROPEFFECT FilterDropEffect(DROPEFFECT proposed, DROPEFFECT allowed)
{
    // For example, proposed COPY|MOVE with allowed MOVE gives MOVE.
    if (proposed & allowed) return proposed & allowed;
    // Only a single COPY or MOVE is swapped: COPY with allowed MOVE|LINK gives MOVE, and COPY with
    // allowed LINK gives LINK. A combination such as COPY|MOVE with allowed LINK gives none.
    if (proposed == DROPEFFECT_COPY || proposed == DROPEFFECT_MOVE) {
        const DROPEFFECT other = proposed == DROPEFFECT_COPY ? DROPEFFECT_MOVE : DROPEFFECT_COPY;
        if (allowed & other) return other;
        if (allowed & DROPEFFECT_LINK) return DROPEFFECT_LINK;
    }
    return DROPEFFECT_NONE;
}

size_t LiveDropCount()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return Drops().size();
}

void ResetDragDrop()
{
    std::lock_guard<std::mutex> guard(g_lock);
    // Registrations are dropped without telling their targets, whose later Revoke then finds
    // nothing and only clears its fields.
    Drops().clear();
    Targets().clear();
}

}  // namespace win

// ---- COleDataObject -----------------------------------------------------------------

BOOL COleDataObject::IsDataAvailable(CLIPFORMAT format) const
{
    // A data object not handed out by a drag reports no formats.
    return (m_data && m_data->count(format)) ? TRUE : FALSE;
}

HGLOBAL COleDataObject::GetGlobalData(CLIPFORMAT format) const
{
    if (!m_data) return nullptr;
    auto it = m_data->find(format);
    // The caller gets its own copy, so freeing it never touches the source's block.
    return it == m_data->end() ? nullptr : win::CopyGlobal(it->second);
}

std::vector<CLIPFORMAT> COleDataObject::Formats() const
{
    std::vector<CLIPFORMAT> formats;
    if (m_data) {
        // Formats come out in ascending order, the map's order.
        for (const auto& [format, block] : *m_data) formats.push_back(format);
    }
    return formats;
}

// ---- COleDataSource ------------------------------------------------------------------

COleDataSource::~COleDataSource()
{
    Empty();
}

void COleDataSource::CacheGlobalData(CLIPFORMAT format, HGLOBAL block)
{
    auto it = m_data.find(format);
    // Caching a format again frees the block it held before.
    if (it != m_data.end()) ::GlobalFree(it->second);
    m_data[format] = block;
}

void COleDataSource::Empty()
{
    for (auto& [format, block] : m_data) ::GlobalFree(block);
    m_data.clear();
}

DROPEFFECT COleDataSource::DoDragDrop(DWORD allowed, const RECT*)
{
    // The prompter gets the allowed effects, the format list and, when there is CF_TEXT, its text
    // to decide where the drag lands.
    win::DragDropRequest request;
    request.allowed = allowed;
    for (const auto& [format, block] : m_data) request.formats.push_back(format);
    if (auto it = m_data.find(CF_TEXT); it != m_data.end()) {
        const char* text = static_cast<const char*>(::GlobalLock(it->second));
        const size_t size = ::GlobalSize(it->second);
        // strnlen stops at the block's size, so text without a NUL never reads past the block.
        if (text) request.text.assign(text, strnlen(text, size));
        ::GlobalUnlock(it->second);
    }
    const win::DropAnswer answer = win::GetPrompter().DragDrop(request);
    // Without a drop, or on a window that no longer exists, no handler is called.
    if (!answer.drop || !::IsWindow(answer.target)) return DROPEFFECT_NONE;

    // The drop goes to the nearest window, from the target up, that has a
    // registered drop target.
    COleDropTarget* target = nullptr;
    HWND registered = nullptr;
    for (HWND h = answer.target; h && !target; h = ::GetParent(h)) {
        // The lock is held only for each lookup and released before GetParent is called.
        std::lock_guard<std::mutex> guard(g_lock);
        auto it = Targets().find(h);
        if (it != Targets().end()) {
            target = it->second;
            registered = h;
        }
    }
    if (!target) return DROPEFFECT_NONE;
    CWnd* window = CWnd::FromHandle(registered);
    // The point moves from the answer window's client coordinates, through the screen, into the
    // registered window's. A point of (10, 10) in a child whose client origin is at screen (110,
    // 60), under a parent whose origin is at (100, 40), becomes (20, 30).
    POINT p = answer.clientPoint;
    CWnd::FromHandle(answer.target)->ClientToScreen(&p);
    window->ScreenToClient(&p);
    COleDataObject data;
    // The object borrows the source's map and is valid only during this call.
    data.m_data = &m_data;
    DROPEFFECT effect = target->OnDragEnter(window, &data, answer.keyState, CPoint(p));
    // When OnDragEnter refuses, OnDragOver is never asked.
    if (effect != DROPEFFECT_NONE) effect = target->OnDragOver(window, &data, answer.keyState, CPoint(p));
    // This drops or swaps effects the source does not allow.
    effect = win::FilterDropEffect(effect, allowed);
    if (effect == DROPEFFECT_NONE) {
        target->OnDragLeave(window);
        return DROPEFFECT_NONE;
    }
    // Copy wins over move, move over link, as a drag offers one effect.
    if (effect & DROPEFFECT_COPY) effect = DROPEFFECT_COPY;
    else if (effect & DROPEFFECT_MOVE) effect = DROPEFFECT_MOVE;
    else effect = DROPEFFECT_LINK;
    // A target whose OnDrop returns FALSE makes the drag report that nothing was dropped.
    return target->OnDrop(window, &data, effect, CPoint(p)) ? effect : DROPEFFECT_NONE;
}

// ---- COleDropTarget ---------------------------------------------------------------------

COleDropTarget::~COleDropTarget()
{
    Revoke();
}

BOOL COleDropTarget::Register(CWnd* window)
{
    // Only a window that has a handle can be registered. A later target registered on the same
    // window replaces this one in the map.
    if (!window || !window->m_hWnd) return FALSE;
    std::lock_guard<std::mutex> guard(g_lock);
    m_window = window;
    m_hwnd = window->m_hWnd;
    Targets()[m_hwnd] = this;
    return TRUE;
}

void COleDropTarget::Revoke()
{
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = Targets().find(m_hwnd);
    // The entry is removed only while it still points at this target, so revoking never undoes
    // another target's later registration.
    if (it != Targets().end() && it->second == this) Targets().erase(it);
    m_window = nullptr;
    m_hwnd = nullptr;
}

DROPEFFECT COleDropTarget::OnDragEnter(CWnd* window, COleDataObject* data, DWORD keyState, CPoint point)
{
    // By default, entering is answered as a drag over the point.
    return OnDragOver(window, data, keyState, point);
}

DROPEFFECT COleDropTarget::OnDragOver(CWnd*, COleDataObject*, DWORD, CPoint)
{
    // The base class refuses every drag. A target accepts drops by overriding this and OnDrop.
    return DROPEFFECT_NONE;
}

BOOL COleDropTarget::OnDrop(CWnd*, COleDataObject*, DROPEFFECT, CPoint)
{
    return FALSE;
}

void COleDropTarget::OnDragLeave(CWnd*) {}
