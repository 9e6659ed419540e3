// The keyboard of a window that holds controls (a dialog, a dialog bar, a
// form view), as the platform's dialog manager gives it: Tab and Shift+Tab
// walk the controls that take the focus in their order (a radio group is
// one stop, at its checked button), the arrows walk the buttons of a group
// (a radio button reached is checked), Enter presses the focused push
// button or else the default one, Escape cancels, and a control's
// mnemonic (the letter after "&" in its text, or in the label before it)
// reaches it with Alt, or alone while the focus is on a control that takes
// no characters. What a control wants for itself it says in its answer to
// WM_GETDLGCODE; those keys stay the control's. The frames move between
// their panes and bars with F6 (frame_wnd.h).
#pragma once

#include "platform/win/window/message_queue.h"
#include "platform/win/window/win_defs.h"

namespace win {

struct DialogKeyRules {
    // Enter presses this button when the focus is not on a push button (0:
    // Enter is not the container's).
    UINT defaultId = 0;
    // Escape sends IDCANCEL to the container.
    bool escapeCancels = false;
};

// A key message typed in `container` or in one of its controls; true when
// it was used (the message is then not dispatched).
bool HandleDialogKey(HWND container, const MSG& msg, const DialogKeyRules& rules);

// The control after (or before) `from` that Tab reaches in `container`,
// wrapping around; from null the first (or last). Null when none takes
// the focus.
HWND NextTabStop(HWND container, HWND from, bool previous);

// Gives a control the focus as Tab does: an edit's whole text is selected.
void FocusDialogControl(HWND control);

// The first control of `container` Tab reaches, null for none.
inline HWND FirstTabStop(HWND container)
{
    return NextTabStop(container, nullptr, false);
}

}  // namespace win
