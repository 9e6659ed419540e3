/*
 * Emulates movable global memory and the clipboard inside the process. Each block lives in one
 * map, keyed by a made-up handle value. The clipboard's formats map to those handles, so a block
 * set on the clipboard belongs to it until it is replaced or emptied. One mutex guards all of this
 * state, and calls into the desktop bridge are made with the mutex released. Reads of text or
 * pictures refresh the program's block from the desktop once per open session, and closing a
 * changed clipboard offers those formats' bytes to the desktop.
 */
#include "platform/win/services/clipboard.h"

#include "core/logger.h"
#include "platform/win/window/window_system.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

// locks counts GlobalLock calls not yet matched by GlobalUnlock; the bytes are the block's whole
// content.
struct Block {
    std::vector<unsigned char> bytes;
    int locks = 0;
};

// Every field is guarded by lock. A handle is the key of its block in blocks, cast to HGLOBAL, and
// formats holds such handles.
struct State {
    std::mutex lock;
    std::map<uintptr_t, std::unique_ptr<Block>> blocks;
    // Handles step by 4 from here (0x60000, 0x60004, ...), so each handle is distinct and never
    // null.
    uintptr_t next = 0x60000;
    bool open = false;
    HWND owner = nullptr;
    std::map<UINT, HGLOBAL> formats;
    std::map<std::string, UINT> registered;
    // Registered names get numbers counting up from 0xC000, one per new name.
    UINT nextFormat = 0xC000;
    bool changed = false;  // emptied or given data since it was opened
    std::vector<UINT> fetched;  // formats brought from the desktop since it was opened
    win::DesktopClipboard* desktop = nullptr;
};

State& S()
{
    // The object is never destroyed, so clipboard calls made from other static destructors at exit
    // still find it.
    static State* state = new State();  // lives for the process
    return *state;
}

// The caller must hold S().lock. An unknown handle gives null.
Block* FindLocked(HGLOBAL block)
{
    auto it = S().blocks.find(reinterpret_cast<uintptr_t>(block));
    return it == S().blocks.end() ? nullptr : it->second.get();
}

// The caller must hold S().lock. Every block held under a format is freed, even one a caller still
// has locked.
void EmptyLocked()
{
    for (auto& [format, block] : S().formats) S().blocks.erase(reinterpret_cast<uintptr_t>(block));
    S().formats.clear();
}

// The formats the desktop shares with the program.
bool Bridged(UINT format)
{
    return format == CF_TEXT || format == CF_DIB;
}

// The desktop's clipboard when this thread may talk to it: the
// user-interface thread, with a presenter bridging it.
win::DesktopClipboard* Desktop()
{
    win::DesktopClipboard* desktop = nullptr;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        desktop = S().desktop;
    }
    // The bridge is read under the lock, but the thread check is made after releasing it, and off
    // the user-interface thread the answer is always null.
    return desktop && win::WindowSystem::Get().IsUiThread() ? desktop : nullptr;
}

// While another program holds the desktop's clipboard, the program's block
// of a format is brought up to date from it (removed when it has none).
void RefreshFromDesktop(UINT format)
{
    win::DesktopClipboard* desktop = Desktop();
    if (!desktop || !Bridged(format)) return;
    {
        // A block handed out stays valid while the clipboard is open.
        std::lock_guard<std::mutex> guard(S().lock);
        // Each format is fetched at most once per open session, so a second read returns the same
        // handle as the first.
        if (std::find(S().fetched.begin(), S().fetched.end(), format) != S().fetched.end()) return;
        S().fetched.push_back(format);
    }
    // The format is already marked as fetched here, so while the program's own offer is on the
    // desktop the local copy stays untouched for the session.
    if (desktop->HoldsOwnOffer()) return;
    std::vector<unsigned char> bytes;
    // Take runs without the lock, so the desktop may call back into these functions without
    // deadlocking on the non-recursive mutex.
    const bool has = desktop->Take(format, bytes);
    std::lock_guard<std::mutex> guard(S().lock);
    auto it = S().formats.find(format);
    if (it != S().formats.end()) {
        S().blocks.erase(reinterpret_cast<uintptr_t>(it->second));
        S().formats.erase(it);
    }
    // When the desktop has nothing in this format, the old block is gone and the format is no
    // longer on the clipboard.
    if (!has) return;
    auto block = std::make_unique<Block>();
    block->bytes = std::move(bytes);
    const uintptr_t key = S().next;
    S().next += 4;
    S().blocks.emplace(key, std::move(block));
    S().formats[format] = reinterpret_cast<HGLOBAL>(key);
}

}  // namespace

// The flags are ignored. The bytes are allocated before the mutex is taken, so a large or failing
// allocation never holds it.
HGLOBAL GlobalAlloc(UINT, size_t bytes)
{
    auto block = std::make_unique<Block>();
    try {
        block->bytes.assign(bytes, 0);  // always zeroed: no uninitialised bytes travel
    } catch (const std::bad_alloc&) {
        Logger::log("ERROR GlobalAlloc %zu bytes are not available", 1, bytes);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(S().lock);
    const uintptr_t key = S().next;
    S().next += 4;
    S().blocks.emplace(key, std::move(block));
    return reinterpret_cast<HGLOBAL>(key);
}

void* GlobalLock(HGLOBAL block)
{
    std::lock_guard<std::mutex> guard(S().lock);
    Block* b = FindLocked(block);
    if (!b) return nullptr;
    ++b->locks;
    // A zero-sized block still gives a distinct, valid pointer.
    if (b->bytes.empty()) b->bytes.reserve(1);
    return b->bytes.data();
}

BOOL GlobalUnlock(HGLOBAL block)
{
    std::lock_guard<std::mutex> guard(S().lock);
    Block* b = FindLocked(block);
    // Unknown handles and blocks that are not locked give FALSE.
    if (!b || b->locks == 0) return FALSE;
    // The result is TRUE while the block stays locked: after two locks, the first unlock leaves 1
    // and returns TRUE, and the second leaves 0 and returns FALSE.
    return --b->locks > 0 ? TRUE : FALSE;
}

HGLOBAL GlobalFree(HGLOBAL block)
{
    std::lock_guard<std::mutex> guard(S().lock);
    // An unknown handle comes back unchanged, which callers read as failure.
    if (!FindLocked(block)) return block;
    for (const auto& [format, owned] : S().formats) {
        if (owned == block) return block;  // the clipboard's block is not the caller's to free
    }
    S().blocks.erase(reinterpret_cast<uintptr_t>(block));
    return nullptr;
}

size_t GlobalSize(HGLOBAL block)
{
    std::lock_guard<std::mutex> guard(S().lock);
    Block* b = FindLocked(block);
    // An unknown handle also gives 0, the same as a zero-sized block.
    return b ? b->bytes.size() : 0;
}

BOOL OpenClipboard(HWND owner)
{
    std::lock_guard<std::mutex> guard(S().lock);
    // The owner that already holds the clipboard may open it again. That continues the session
    // without clearing changed or fetched.
    if (S().open && S().owner != owner) return FALSE;
    if (!S().open) {
        S().changed = false;
        S().fetched.clear();
    }
    S().open = true;
    S().owner = owner;
    return TRUE;
}

BOOL CloseClipboard()
{
    // The bytes are copied out under the lock and offered after releasing it. A session that never
    // emptied or set data offers nothing, and an emptied one offers an empty map.
    std::map<UINT, std::vector<unsigned char>> offer;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        if (!S().open) return FALSE;
        S().open = false;
        S().owner = nullptr;
        if (!S().changed) return TRUE;
        S().changed = false;
        for (const auto& [format, block] : S().formats)
            if (Bridged(format))
                if (Block* b = FindLocked(block)) offer[format] = b->bytes;
    }
    // What the program put on the clipboard goes to the desktop's.
    if (win::DesktopClipboard* desktop = Desktop()) desktop->Offer(offer);
    return TRUE;
}

BOOL EmptyClipboard()
{
    std::lock_guard<std::mutex> guard(S().lock);
    if (!S().open) return FALSE;
    // The clipboard must be open. The state counts as changed even when nothing was held.
    EmptyLocked();
    S().changed = true;
    return TRUE;
}

HANDLE SetClipboardData(UINT format, HGLOBAL block)
{
    std::lock_guard<std::mutex> guard(S().lock);
    // The block must be live. The clipboard takes it from here, and GlobalFree refuses it from
    // then on.
    if (!S().open || !FindLocked(block)) return nullptr;
    auto it = S().formats.find(format);
    // A different block already under this format is freed. Setting the same block again keeps it.
    if (it != S().formats.end() && it->second != block) S().blocks.erase(reinterpret_cast<uintptr_t>(it->second));
    S().formats[format] = block;
    S().changed = true;
    return reinterpret_cast<HANDLE>(block);
}

HGLOBAL GetClipboardData(UINT format)
{
    {
        std::lock_guard<std::mutex> guard(S().lock);
        // The lock is released before the refresh, since RefreshFromDesktop takes it itself and
        // calls the desktop.
        if (!S().open) return nullptr;
    }
    RefreshFromDesktop(format);
    std::lock_guard<std::mutex> guard(S().lock);
    auto it = S().formats.find(format);
    // The clipboard's own handle comes back, not a copy, so the caller must not free it.
    return it == S().formats.end() ? nullptr : it->second;
}

BOOL IsClipboardFormatAvailable(UINT format)
{
    // No open clipboard is needed. Text and pictures are asked of the desktop while another
    // program holds it, and everything else is answered from the process's map.
    if (win::DesktopClipboard* desktop = Desktop(); desktop && Bridged(format) && !desktop->HoldsOwnOffer())
        return desktop->Has(format) ? TRUE : FALSE;
    std::lock_guard<std::mutex> guard(S().lock);
    return S().formats.count(format) ? TRUE : FALSE;
}

UINT RegisterClipboardFormat(const char* name)
{
    // A null or empty name gives 0. The same name, compared exactly, always gets the number it got
    // first.
    if (!name || !*name) return 0;
    std::lock_guard<std::mutex> guard(S().lock);
    auto it = S().registered.find(name);
    if (it != S().registered.end()) return it->second;
    const UINT id = S().nextFormat++;
    S().registered.emplace(name, id);
    return id;
}

namespace win {

void SetDesktopClipboard(DesktopClipboard* desktop)
{
    std::lock_guard<std::mutex> guard(S().lock);
    // Desktop() hands this out only on the user-interface thread, and null keeps the clipboard in
    // the process.
    S().desktop = desktop;
}

HGLOBAL CopyGlobal(HGLOBAL block)
{
    std::vector<unsigned char> bytes;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        Block* b = FindLocked(block);
        if (!b) return nullptr;
        // The bytes are copied and the lock is released, because ::GlobalAlloc takes the same
        // non-recursive mutex.
        bytes = b->bytes;
    }
    const HGLOBAL copy = ::GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    if (!copy) return nullptr;
    std::lock_guard<std::mutex> guard(S().lock);
    FindLocked(copy)->bytes = std::move(bytes);
    return copy;
}

size_t LiveGlobalCount()
{
    std::lock_guard<std::mutex> guard(S().lock);
    // Blocks the clipboard holds count as live too.
    return S().blocks.size();
}

// Registered format numbers, the handle counter, the desktop bridge and the fetched list are kept;
// OpenClipboard clears fetched when a session starts.
void ResetClipboard()
{
    std::lock_guard<std::mutex> guard(S().lock);
    EmptyLocked();
    S().blocks.clear();
    S().open = false;
    S().owner = nullptr;
    S().changed = false;
}

}  // namespace win
