/*
 * Holds the process-wide screen-session state in one Session under one mutex: the ShowCursor
 * count, the installed foreign-window lookup, explicitly declared foreign sizes and which windows
 * are embedded in which foreign window. Declared sizes take precedence over the lookup. The lookup
 * callback and window destruction both run after the mutex is released, so they may call back into
 * these functions. ResetScreenSession clears everything except the installed lookup.
 */
#include "platform/win/window/screen_session.h"

#include "platform/win/window/window_system.h"
#include "platform/win/window/wnd.h"

#include <map>
#include <mutex>
#include <utility>

namespace win {

namespace {

struct Session {
    std::mutex lock;
    int cursorCount = 0;
    ForeignWindowLookup lookup;
    std::map<uint64_t, std::pair<int, int>> declared;
    std::map<HWND, uint64_t> embedded;
};

Session& State()
{
    // Never deleted, so the state survives static destruction.
    static Session* session = new Session();  // lives for the process
    return *session;
}

}  // namespace

bool CursorHidden()
{
    Session& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // The count starts at 0. One hide makes it -1, so the cursor is hidden; one more show brings
    // it back to 0, so it is shown.
    return s.cursorCount < 0;
}

void SetForeignWindowLookup(ForeignWindowLookup lookup)
{
    Session& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.lookup = std::move(lookup);
}

void DeclareForeignWindow(uint64_t id, int width, int height)
{
    Session& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.declared[id] = {width, height};
}

bool ForeignWindowSize(uint64_t id, int& width, int& height)
{
    ForeignWindowLookup lookup;
    {
        Session& s = State();
        std::lock_guard<std::mutex> guard(s.lock);
        auto it = s.declared.find(id);
        if (it != s.declared.end()) {
            width = it->second.first;
            height = it->second.second;
            return true;
        }
        // A copy of the callback, so it runs after the lock is released.
        lookup = s.lookup;
    }
    // Id 0 is found only when declared; the lookup is never asked about it.
    return id != 0 && lookup && lookup(id, width, height);
}

void EmbedInForeignWindow(HWND hwnd, uint64_t foreignId)
{
    Session& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.embedded[hwnd] = foreignId;
}

uint64_t ForeignParentOf(HWND hwnd)
{
    Session& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.embedded.find(hwnd);
    if (it == s.embedded.end()) return 0;
    // Entries for windows that no longer exist are dropped lazily here, on first query.
    if (!WindowSystem::Get().IsWindow(hwnd)) {
        s.embedded.erase(it);
        return 0;
    }
    return it->second;
}

void ForeignWindowGone(uint64_t foreignId)
{
    std::vector<HWND> inside;
    {
        Session& s = State();
        std::lock_guard<std::mutex> guard(s.lock);
        for (auto it = s.embedded.begin(); it != s.embedded.end();) {
            if (it->second == foreignId) {
                inside.push_back(it->first);
                it = s.embedded.erase(it);
            } else {
                ++it;
            }
        }
        // Also forgets any declared size for that id.
        s.declared.erase(foreignId);
    }
    // Destruction happens outside the lock, so a destroyed window that calls back into these
    // functions does not wait on the held mutex.
    for (HWND hwnd : inside)
        if (WindowSystem::Get().IsWindow(hwnd)) ::DestroyWindow(hwnd);
}

void ApplicationActivation(bool active)
{
    WindowSystem& system = WindowSystem::Get();
    if (!active) {
        // Only a loss sends WM_ACTIVATE; a gain sends just WM_ACTIVATEAPP.
        if (HWND was = system.GetActiveWindow(); was && system.IsWindow(was))
            ::SendMessage(was, WM_ACTIVATE, WA_INACTIVE, 0);
    }
    for (HWND top : system.TopLevelWindows())
        if (system.IsWindow(top)) ::SendMessage(top, WM_ACTIVATEAPP, active ? TRUE : FALSE, 0);
}

void ResetScreenSession()
{
    Session& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // The installed lookup is kept.
    s.cursorCount = 0;
    s.declared.clear();
    s.embedded.clear();
}

}  // namespace win

int ShowCursor(BOOL show)
{
    win::Session& s = win::State();
    std::lock_guard<std::mutex> guard(s.lock);
    // The count is unbounded in both directions: two hides need two shows before the cursor is
    // shown again.
    s.cursorCount += show ? 1 : -1;
    return s.cursorCount;
}
