/*
 * Implements the keyboard of dialogs and other control containers over the WindowSystem's window
 * data: Tab order, arrows within button groups, Enter and Escape on buttons, and mnemonic letters.
 * HandleDialogKey is the entry point. It takes key-down, system-key-down and character messages
 * aimed at the container or a window under it, and asks the control through WM_GETDLGCODE which
 * keys it keeps. Otherwise it routes the key to NextTabStop, StepInGroup, PressButton or
 * PressMnemonic. A control is a stop only when visible and enabled, and a radio group without
 * WS_TABSTOP buttons gives one stop.
 */
#include "platform/win/dialogs/dialog_keys.h"

#include "platform/win/controls/control_models.h"
#include "platform/win/gdi/text_layout.h"
#include "platform/win/window/win_defs_menus.h"
#include "platform/win/window/window_system.h"
#include "platform/win/window/wnd.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace win {

namespace {

WindowSystem& System()
{
    return WindowSystem::Get();
}

bool Usable(const WindowData& w)
{
    // Only the window's own style is checked; a hidden or disabled parent is not.
    return (w.style & WS_VISIBLE) && !(w.style & WS_DISABLED);
}

bool IsClass(const WindowData& w, const char* name)
{
    return w.windowClass && w.windowClass->name == name;
}

bool IsRadio(const WindowData& w)
{
    const DWORD type = w.style & BS_TYPEMASK;
    return IsClass(w, "Button") && (type == BS_AUTORADIOBUTTON || type == BS_RADIOBUTTON);
}

bool IsChecked(HWND button)
{
    return (::SendMessage(button, BM_GETCHECK, 0, 0) & BST_CHECKED) != 0;
}

// A radio group is one stop for Tab: its checked button, or its first when
// none is checked.
bool IsRadioStop(HWND radio)
{
    // For buttons A, B and C with B checked, only B is the stop. With none checked, A is the stop,
    // or B when A is hidden or disabled.
    const std::vector<HWND> group = RadioGroupOf(radio);
    for (HWND h : group) {
        WindowData* w = System().Find(h);
        if (w && Usable(*w) && IsChecked(h)) return h == radio;
    }
    for (HWND h : group) {
        WindowData* w = System().Find(h);
        if (w && Usable(*w)) return h == radio;
    }
    return false;
}

bool IsTabStop(HWND control)
{
    WindowData* w = System().Find(control);
    if (!w || !Usable(*w)) return false;
    // A radio button with its own WS_TABSTOP is a stop anyway, so the one-stop rule matters only
    // for radio buttons without it.
    if (IsRadio(*w)) return (w->style & WS_TABSTOP) || IsRadioStop(control);
    return (w->style & WS_TABSTOP) != 0;
}

// The child of `container` that holds `hwnd` (itself or an ancestor), null
// when `hwnd` lies outside the container or is the container.
HWND ControlOf(HWND container, HWND hwnd)
{
    for (HWND h = hwnd; h && h != container;) {
        WindowData* w = System().Find(h);
        if (!w) return nullptr;
        if (w->parent == container) return h;
        // A window without WS_CHILD, such as an owned popup, ends the walk, so its keys do not
        // count as inside the container.
        if (!(w->style & WS_CHILD)) return nullptr;
        h = w->parent;
    }
    return nullptr;
}

UINT DialogCode(HWND hwnd, UINT key)
{
    return hwnd ? static_cast<UINT>(::SendMessage(hwnd, WM_GETDLGCODE, key, 0)) : 0;
}

// The buttons of the group `control` belongs to (WS_GROUP starts a group),
// in order.
std::vector<HWND> GroupOf(HWND container, HWND control)
{
    // The search goes back to the nearest child with WS_GROUP (or the first child), then forward
    // up to the next WS_GROUP. With children L(WS_GROUP), R1, R2, E(WS_GROUP), the group of R2 is
    // L, R1, R2. A control that is not a child forms a group alone.
    const std::vector<HWND> children = System().Children(container);
    auto at = std::find(children.begin(), children.end(), control);
    if (at == children.end()) return {control};
    size_t first = static_cast<size_t>(at - children.begin());
    while (first > 0) {
        WindowData* w = System().Find(children[first]);
        if (w && (w->style & WS_GROUP)) break;
        --first;
    }
    std::vector<HWND> group;
    for (size_t i = first; i < children.size(); ++i) {
        WindowData* w = System().Find(children[i]);
        if (!w) continue;
        if (i > first && (w->style & WS_GROUP)) break;
        group.push_back(children[i]);
    }
    return group;
}

// The arrows in a group of buttons: to the next usable one, around the
// group; a radio button reached is checked.
bool StepInGroup(HWND container, HWND control, bool forward)
{
    const std::vector<HWND> group = GroupOf(container, control);
    const auto at = std::find(group.begin(), group.end(), control);
    if (at == group.end() || group.size() < 2) return false;
    const size_t n = group.size(), from = static_cast<size_t>(at - group.begin());
    for (size_t k = 1; k < n; ++k) {
        // The index wraps around the group: with n = 4 and from = 1, moving backward, k = 1 gives
        // (1 + 3) % 4 = 0 and k = 3 gives 2.
        const HWND h = group[(from + (forward ? k : n - k)) % n];
        WindowData* w = System().Find(h);
        // Labels inside the group, such as L above, answer DLGC_STATIC and are skipped.
        if (!w || !Usable(*w) || (DialogCode(h, 0) & DLGC_STATIC)) continue;
        System().SetFocus(h);
        // An unchecked radio button gets BM_CLICK, so it is checked and notifies its parent as a
        // click would.
        if (IsRadio(*w) && !IsChecked(h)) ::SendMessage(h, BM_CLICK, 0, 0);
        return true;
    }
    return false;
}

bool IsPushButton(UINT code)
{
    return (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) != 0;
}

// The control whose mnemonic is `letter`: a button is pressed (a check box
// or radio button also takes the focus), a label gives the focus to the
// control after it.
bool PressMnemonic(HWND container, char letter)
{
    // The letter is upper-cased before it is compared with MnemonicOf of each text. Anything but a
    // letter or digit is refused.
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    if (!std::isalnum(static_cast<unsigned char>(letter))) return false;
    for (HWND h : System().Children(container)) {
        WindowData* w = System().Find(h);
        if (!w || !(w->style & WS_VISIBLE)) continue;
        const bool label = IsClass(*w, "Static") || (DialogCode(h, 0) & DLGC_STATIC);
        // A Static with SS_NOPREFIX shows & literally and has no mnemonic. For other classes that
        // answer DLGC_STATIC, that bit is not read.
        if (label && (w->style & SS_NOPREFIX) && IsClass(*w, "Static")) continue;
        if (MnemonicOf(w->text) != letter) continue;
        // Labels are handled before the disabled test, so a disabled label still passes the focus
        // on.
        if (label) {
            if (HWND next = NextTabStop(container, h, false)) FocusDialogControl(next);
            return true;
        }
        // A disabled match still consumes the key and does nothing.
        if (w->style & WS_DISABLED) return true;
        const UINT code = DialogCode(h, 0);
        if (code & DLGC_BUTTON) {
            // Push buttons are clicked without taking the focus; check boxes and radio buttons
            // take it first.
            if (!IsPushButton(code)) System().SetFocus(h);
            ::SendMessage(h, BM_CLICK, 0, 0);
        } else {
            FocusDialogControl(h);
        }
        return true;
    }
    return false;
}

bool PressButton(HWND container, UINT id)
{
    const HWND button = System().ChildById(container, id);
    WindowData* b = System().Find(button);
    // A disabled button swallows the key. With no child of that id, the command is still sent,
    // with the handle ChildById returned.
    if (b && (b->style & WS_DISABLED)) return true;
    ::SendMessage(container, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
    return true;
}

}  // namespace

HWND NextTabStop(HWND container, HWND from, bool previous)
{
    const std::vector<HWND> children = System().Children(container);
    const size_t n = children.size();
    if (n == 0) return nullptr;
    // With from null or not a child, scanning starts at the first child, or at the last one for
    // previous.
    const auto at = from ? std::find(children.begin(), children.end(), from) : children.end();
    const bool known = at != children.end();
    const size_t index = known ? static_cast<size_t>(at - children.begin()) : 0;
    // From a known control, the scan starts one past it and at k = n comes back to from itself, so
    // a lone stop returns itself. For example, with n = 3, previous and an unknown from, k = 0, 1,
    // 2 visit indices 2, 1, 0.
    for (size_t k = known ? 1 : 0; k <= n; ++k) {
        size_t i = 0;
        if (previous) i = known ? (index + n - k) % n : (n - 1 - k % n);
        else i = known ? (index + k) % n : k % n;
        if (IsTabStop(children[i])) return children[i];
    }
    return nullptr;
}

void FocusDialogControl(HWND control)
{
    if (!control) return;
    System().SetFocus(control);
    // The control is checked to still exist after the focus change. Edits and others answering
    // DLGC_HASSETSEL then get all their text selected.
    if (System().IsWindow(control) && (DialogCode(control, 0) & DLGC_HASSETSEL))
        ::SendMessage(control, EM_SETSEL, 0, -1);
}

bool HandleDialogKey(HWND container, const MSG& msg, const DialogKeyRules& rules)
{
    if (!container || !System().IsWindow(container)) return false;
    if (msg.message != WM_KEYDOWN && msg.message != WM_SYSKEYDOWN && msg.message != WM_CHAR) return false;
    if (msg.hwnd != container && !ControlOf(container, msg.hwnd)) return false;
    const HWND control = ControlOf(container, msg.hwnd);
    const UINT key = static_cast<UINT>(msg.wParam);
    // The code is asked of msg.hwnd, the window that got the key, which may lie inside a compound
    // control. A key sent to the container itself gets code 0.
    const UINT code = control ? DialogCode(msg.hwnd, key) : 0;
    const bool control_held = (msg.lParam & kKeyControlHeld) != 0;
    const bool shift = (msg.lParam & kKeyShiftHeld) != 0;

    // Any system key but Alt itself tries a mnemonic. The virtual-key value serves as the
    // character, which for letters and digits is their upper-case ASCII code.
    if (msg.message == WM_SYSKEYDOWN) return key != VK_MENU && PressMnemonic(container, static_cast<char>(key));
    if (msg.message == WM_CHAR) {
        // Plain characters act as mnemonics too, unless the control takes characters. Space is
        // left alone, since it presses the focused button.
        if (code & (DLGC_WANTCHARS | DLGC_WANTALLKEYS)) return false;
        const char c = static_cast<char>(key);
        return c != ' ' && PressMnemonic(container, c);
    }
    if (code & DLGC_WANTALLKEYS) return false;
    switch (key) {
    case VK_TAB: {
        // Ctrl+Tab and controls that want Tab keep the key; Shift+Tab moves backward.
        if (control_held || (code & DLGC_WANTTAB)) return false;
        if (HWND next = NextTabStop(container, control, shift)) FocusDialogControl(next);
        return true;
    }
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
        // Arrows pressed with the focus on the container itself are not handled.
        if (!control || (code & DLGC_WANTARROWS)) return false;
        return StepInGroup(container, control, key == VK_RIGHT || key == VK_DOWN);
    case VK_RETURN: {
        WindowData* w = System().Find(control);
        // Enter on a usable push button clicks that button. Otherwise it presses the default
        // button of the rules, when there is one.
        if (w && IsPushButton(code) && Usable(*w)) {
            NotifyParent(control, BN_CLICKED);
            return true;
        }
        if (!rules.defaultId) return false;
        return PressButton(container, rules.defaultId);
    }
    case VK_ESCAPE:
        if (!rules.escapeCancels) return false;
        return PressButton(container, IDCANCEL);
    default: return false;
    }
}

}  // namespace win
