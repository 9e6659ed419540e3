// Movable global memory blocks (the currency of the clipboard and of drag
// and drop) and the clipboard with its formats (CF_TEXT, CF_DIB ...). Any
// thread may use them; a block given to the clipboard belongs to it until
// the clipboard is emptied. On a desktop the clipboard is the desktop's
// (DesktopClipboard below); headless it lives in the process.
#pragma once

#include "platform/win/window/win_defs.h"

#include <cstddef>
#include <map>
#include <vector>

HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
void* GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);
// Null on success, the block itself on failure.
HGLOBAL GlobalFree(HGLOBAL block);
size_t GlobalSize(HGLOBAL block);

// Fails while another window holds the clipboard open.
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
// Frees every block the clipboard holds (the clipboard must be open).
BOOL EmptyClipboard();
// The clipboard takes the block; returns it, or null when not open.
HANDLE SetClipboardData(UINT format, HGLOBAL block);
// The clipboard's own block (valid until it is emptied); null without one
// or when the clipboard is not open.
HGLOBAL GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);
UINT RegisterClipboardFormat(const char* name);

namespace win {

// The desktop's clipboard, as a presenter bridges it: text (CF_TEXT) and
// pictures (CF_DIB) the program puts on the clipboard are offered to the
// other programs, and while another program holds the desktop's clipboard
// what the program reads in those formats comes from there. Called on the
// user-interface thread only; other threads see the program's own.
class DesktopClipboard {
public:
    virtual ~DesktopClipboard() = default;
    // The program's clipboard was closed holding these formats' bytes.
    virtual void Offer(const std::map<UINT, std::vector<unsigned char>>& formats) = 0;
    // Whether the desktop's clipboard holds the program's own offer (then
    // the program's copy is what there is to read).
    virtual bool HoldsOwnOffer() = 0;
    virtual bool Has(UINT format) = 0;
    // The desktop's content as the format's block holds it (CF_TEXT with
    // its terminating NUL, CF_DIB a packed bitmap); false when there is none.
    virtual bool Take(UINT format, std::vector<unsigned char>& bytes) = 0;
};
// Null: the clipboard stays in the process.
void SetDesktopClipboard(DesktopClipboard* desktop);

// A copy of a block (drag-and-drop data handed to a target).
HGLOBAL CopyGlobal(HGLOBAL block);
// Number of blocks not freed (tests check for leaks).
size_t LiveGlobalCount();
// Empties and closes the clipboard and frees every block (between tests).
void ResetClipboard();
}  // namespace win
