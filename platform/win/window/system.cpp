/*
 * Answers system queries from in-process state: screen metrics and system colours are fixed or set
 * by SetScreenSize, and the cursor, nested wait cursor, pressed keys and pointer position sit
 * under one mutex. Cursor and icon handles are plain integers in separate 0x100000-wide ranges, so
 * CursorId and IconResourceId can recover the id from the handle alone. Input code records keys
 * and the pointer through SetKeyDown and SetPointerPosition, and the Windows-style GetKeyState and
 * GetCursorPos read them back. ResetSystemState restores the defaults between runs.
 */
#include "platform/win/window/system.h"

#include "platform/win/window/resources.h"
#include "platform/win/window/window_system.h"

#include <atomic>
#include <mutex>
#include <set>

namespace {

std::atomic<int> g_screenWidth{1280};
std::atomic<int> g_screenHeight{1024};
bool g_hasWorkArea = false;  // the user-interface thread's
RECT g_workArea{};

std::mutex g_stateLock;
HCURSOR g_cursor = nullptr;
HCURSOR g_cursorBeforeWait = nullptr;
int g_waitDepth = 0;
std::set<UINT> g_keysDown;
POINT g_pointer{0, 0};
std::atomic<bool> g_interactive{false};

// Cursor handles carry their id: standard cursors in one range, resource
// cursors in another, so that a handle tells what it shows.
constexpr uintptr_t kStandardCursorBase = 0x100000;
// Each base leaves 0x100000 ids before the next, which IconResourceId's upper bound relies on.
constexpr uintptr_t kResourceCursorBase = 0x200000;
constexpr uintptr_t kResourceIconBase = 0x300000;

}  // namespace

int GetSystemMetrics(int index)
{
    switch (index) {
    case SM_CXSCREEN: return g_screenWidth;
    case SM_CYSCREEN: return g_screenHeight;
    case SM_CXFULLSCREEN: return g_screenWidth;
    // The full-screen client height leaves out a caption and a task bar.
    case SM_CYFULLSCREEN: return g_screenHeight - win::kCaptionHeight - 30;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL: return win::kScrollBarThickness;
    case SM_CYCAPTION: return win::kCaptionHeight;
    case SM_CYMENU: return win::kMenuHeight;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return win::kDialogFrameBorder;
    case SM_CXFRAME:
    case SM_CYFRAME: return win::kFrameBorder;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    // Icons and cursors share one 32-pixel size; small icons are 16.
    case SM_CYCURSOR: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    // Any metric not listed reads as 0.
    default: return 0;
    }
}

COLORREF GetSysColor(int index)
{
    switch (index) {
    case COLOR_SCROLLBAR: return RGB(212, 208, 200);
    case COLOR_BACKGROUND: return RGB(58, 110, 165);
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT: return RGB(0, 0, 0);
    case COLOR_HIGHLIGHT: return RGB(10, 36, 106);
    case COLOR_HIGHLIGHTTEXT: return RGB(255, 255, 255);
    case COLOR_BTNFACE: return RGB(212, 208, 200);
    case COLOR_BTNSHADOW: return RGB(128, 128, 128);
    case COLOR_GRAYTEXT: return RGB(128, 128, 128);
    case COLOR_BTNTEXT: return RGB(0, 0, 0);
    case COLOR_BTNHIGHLIGHT: return RGB(255, 255, 255);
    case COLOR_3DDKSHADOW: return RGB(64, 64, 64);
    // An unlisted colour index gives black.
    default: return RGB(0, 0, 0);
    }
}

HCURSOR SetCursor(HCURSOR cursor)
{
    std::lock_guard<std::mutex> guard(g_stateLock);
    const HCURSOR old = g_cursor;
    g_cursor = cursor;
    return old;
}

HCURSOR GetCursor()
{
    std::lock_guard<std::mutex> guard(g_stateLock);
    return g_cursor;
}

HCURSOR LoadStandardCursor(UINT idc)
{
    // Any idc is accepted. For example, idc 5 gives the handle 0x100005, which CursorId turns back
    // into 5 with isResource false.
    return reinterpret_cast<HCURSOR>(kStandardCursorBase + idc);
}

HCURSOR LoadResourceCursor(UINT resourceId)
{
    // Null when the id is registered neither in the current module nor in the application's.
    if (!win::Resources::HasCursor(resourceId)) return nullptr;
    return reinterpret_cast<HCURSOR>(kResourceCursorBase + resourceId);
}

HICON LoadResourceIcon(UINT resourceId)
{
    if (!win::Resources::HasIcon(resourceId)) return nullptr;
    return reinterpret_cast<HICON>(kResourceIconBase + resourceId);
}

namespace win {

void SetScreenSize(int width, int height)
{
    g_screenWidth = width;
    g_screenHeight = height;
}

void SetWorkArea(const RECT* area)
{
    g_hasWorkArea = area != nullptr;
    if (area) g_workArea = *area;
}

RECT WorkArea()
{
    return g_hasWorkArea ? g_workArea : RECT{0, 0, g_screenWidth, g_screenHeight};
}

UINT IconResourceId(HICON icon)
{
    const uintptr_t v = reinterpret_cast<uintptr_t>(icon);
    // Resource id 7 becomes 0x300007 and comes back as 7. Null, cursor handles and id 0 all give
    // 0.
    return v > kResourceIconBase && v < kResourceIconBase + 0x100000 ? static_cast<UINT>(v - kResourceIconBase) : 0;
}

UINT CursorId(HCURSOR cursor, bool* isResource)
{
    const uintptr_t v = reinterpret_cast<uintptr_t>(cursor);
    if (isResource) *isResource = false;
    // Bases are tested from highest to lowest, so an icon handle passed here yields its icon id
    // with isResource false.
    if (v >= kResourceIconBase) return static_cast<UINT>(v - kResourceIconBase);
    if (v >= kResourceCursorBase) {
        if (isResource) *isResource = true;
        return static_cast<UINT>(v - kResourceCursorBase);
    }
    if (v >= kStandardCursorBase) return static_cast<UINT>(v - kStandardCursorBase);
    return 0;
}

void PushWaitCursor()
{
    std::lock_guard<std::mutex> guard(g_stateLock);
    // Only the outermost push saves the cursor. After push, push, pop the wait cursor stays; the
    // final pop restores what was there before the first push.
    if (g_waitDepth++ == 0) g_cursorBeforeWait = g_cursor;
    g_cursor = LoadStandardCursor(IDC_WAIT);
}

void PopWaitCursor()
{
    std::lock_guard<std::mutex> guard(g_stateLock);
    // An unmatched pop is ignored, so the depth never goes negative.
    if (g_waitDepth == 0) return;
    if (--g_waitDepth == 0) g_cursor = g_cursorBeforeWait;
}

void RestoreWaitCursor()
{
    std::lock_guard<std::mutex> guard(g_stateLock);
    // Puts the wait cursor back when something called SetCursor during a wait.
    if (g_waitDepth > 0) g_cursor = LoadStandardCursor(IDC_WAIT);
}

bool WaitCursorShown()
{
    std::lock_guard<std::mutex> guard(g_stateLock);
    return g_waitDepth > 0;
}

void SetKeyDown(UINT virtualKey, bool down)
{
    std::lock_guard<std::mutex> guard(g_stateLock);
    if (down) g_keysDown.insert(virtualKey);
    else g_keysDown.erase(virtualKey);
}

bool IsKeyDown(UINT virtualKey)
{
    std::lock_guard<std::mutex> guard(g_stateLock);
    return g_keysDown.count(virtualKey) != 0;
}

UINT ModifierFlags()
{
    UINT flags = 0;
    // Each IsKeyDown takes the lock on its own, and only Shift and Control are reported.
    if (IsKeyDown(VK_SHIFT)) flags |= MK_SHIFT;
    if (IsKeyDown(VK_CONTROL)) flags |= MK_CONTROL;
    return flags;
}

void SetPointerPosition(POINT screen)
{
    std::lock_guard<std::mutex> guard(g_stateLock);
    g_pointer = screen;
}

POINT PointerPosition()
{
    std::lock_guard<std::mutex> guard(g_stateLock);
    return g_pointer;
}

void ResetSystemState()
{
    std::lock_guard<std::mutex> guard(g_stateLock);
    g_cursor = nullptr;
    g_cursorBeforeWait = nullptr;
    g_waitDepth = 0;
    g_keysDown.clear();
    g_pointer = POINT{0, 0};
    // The interactive flag is not reset here.
    g_screenWidth = 1280;
    g_screenHeight = 1024;
    g_hasWorkArea = false;
}

void SetInteractive(bool interactive)
{
    g_interactive = interactive;
}

bool IsInteractive()
{
    return g_interactive;
}

}  // namespace win

// Key state: the high bit set while the key is down.
short GetKeyState(int virtualKey)
{
    // Only the high "down" bit is ever set; the low toggle bit is always 0.
    return win::IsKeyDown(static_cast<UINT>(virtualKey)) ? static_cast<short>(0x8000) : 0;
}

short GetAsyncKeyState(int virtualKey)
{
    // There is no separate asynchronous state, so this matches GetKeyState.
    return GetKeyState(virtualKey);
}

BOOL GetCursorPos(POINT* point)
{
    // A null point gives FALSE and records nothing.
    if (!point) return FALSE;
    *point = win::PointerPosition();
    return TRUE;
}

BOOL SetCursorPos(int x, int y)
{
    // Only records the position; no window receives mouse messages from this.
    win::SetPointerPosition(POINT{x, y});
    return TRUE;
}
