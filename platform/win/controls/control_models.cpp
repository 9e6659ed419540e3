/*
 * Models the behaviour of standard controls (buttons, statics, list boxes, combo boxes, sliders
 * and progress bars) as state objects that answer window messages. Each model's Handle passes a
 * message down a chain of handlers; the first one that returns true stops the chain, and whatever
 * it puts in `result` is the reply. Each model keeps its own state (check marks, items, the
 * current item, positions), while the WindowData keeps the style and the window text. Changes are
 * reported to the parent through WM_COMMAND, WM_NOTIFY or scroll messages. Because a parent's
 * handler can destroy the control, the code looks the window up again with System().Find after
 * most notifications before it touches the window further.
 */
#include "platform/win/controls/control_models.h"

#include "platform/win/window/menu.h"
#include "platform/win/menus/menu_loop.h"
#include "platform/win/window/message_queue.h"
#include "platform/win/window/scroll_bars.h"
#include "platform/win/window/system.h"
#include "platform/win/window/win_defs_menus.h"

#include <strings.h>
#include <algorithm>
#include <cstring>

namespace win {

namespace {

WindowSystem& System()
{
    return WindowSystem::Get();
}

bool IsDisabled(const WindowData& w)
{
    return (w.style & WS_DISABLED) != 0;
}

// Writes text.size() + 1 bytes, the NUL included, so the caller's buffer must hold that many. It
// returns the length without the NUL (3 for "abc"), or -1 when no buffer is given.
int CopyText(const std::string& text, LPARAM buffer)
{
    if (!buffer) return -1;
    std::memcpy(reinterpret_cast<char*>(buffer), text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}

// An empty prefix matches any text, because strncasecmp with a length of 0 reports the strings as
// equal.
bool StartsWithNoCase(const std::string& text, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

// Searches after `startAfter` (-1: from the start), wrapping once around.
int FindItem(const std::vector<ListItem>& items, WPARAM startAfter, const char* text, bool exact)
{
    // A null search text or an empty list gives -1 without any search.
    if (!text || items.empty()) return -1;
    const int n = static_cast<int>(items.size());
    // The value goes through intptr_t so that (WPARAM)-1 arrives as -1; any negative start begins
    // the search at index 0.
    const int start = static_cast<int>(static_cast<intptr_t>(startAfter));
    for (int k = 1; k <= n; ++k) {
        // For n = 4 and start = 2, k = 1..4 visits 3, 0, 1, 2, so the start item itself is checked
        // last. For start = -1 it visits 0, 1, 2, 3.
        const int i = ((start < 0 ? -1 : start) + k) % n;
        const std::string& t = items[static_cast<size_t>(i)].text;
        if (exact ? strcasecmp(t.c_str(), text) == 0 : StartsWithNoCase(t, text)) return i;
    }
    return -1;
}

// Insertion index of a new item: sorted lists keep case-insensitive order.
size_t SortedIndex(const std::vector<ListItem>& items, const char* text)
{
    // The scan passes every item that compares less than or equal to the text, so a new item goes
    // after the items it equals. For example, with "a", "B", "c" and the text "b", the scan passes
    // "a" and "B" and stops at "c", giving index 2.
    size_t i = 0;
    while (i < items.size() && strcasecmp(items[i].text.c_str(), text) <= 0) ++i;
    return i;
}

void Redraw(HWND hwnd)
{
    // Invalidates the whole window, since no rectangle is given.
    System().Invalidate(hwnd, nullptr, true);
}

// Scroll notification of a slider to its parent.
void NotifyScroll(HWND slider, UINT code, int pos)
{
    WindowData* w = System().Find(slider);
    // Nothing is sent for a window that is already gone or that has no parent.
    if (!w || !w->parent) return;
    // A TBS_VERT slider reports WM_VSCROLL, any other WM_HSCROLL. The code goes in the low word
    // and the position in the high word, so only the low 16 bits of `pos` reach the parent.
    const UINT message = (w->style & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
    System().Call(w->parent, message, MAKEWPARAM(code, static_cast<unsigned>(pos)), reinterpret_cast<LPARAM>(slider));
}

}  // namespace

// Sends WM_COMMAND with the control's id in the low word and `code` in the high word, and the
// control's handle as lParam.
void NotifyParent(HWND control, UINT code)
{
    WindowData* w = System().Find(control);
    if (!w || !w->parent) return;
    System().Call(w->parent, WM_COMMAND, MAKEWPARAM(w->id, code), reinterpret_cast<LPARAM>(control));
}

// Fills in the sender fields of the caller's header and leaves its code as the caller set it. It
// returns the parent's reply, or 0 when there is no window or no parent.
LRESULT NotifyParent(HWND control, NMHDR& header)
{
    WindowData* w = System().Find(control);
    if (!w || !w->parent) return 0;
    header.hwndFrom = control;
    header.idFrom = w->id;
    return System().Call(w->parent, WM_NOTIFY, w->id, reinterpret_cast<LPARAM>(&header));
}

// The group runs from the nearest sibling at or before the button that has WS_GROUP (or from the
// first sibling) up to the next WS_GROUP sibling, and keeps only the radio buttons in that range.
// A button that cannot be found among its parent's children forms a group of one.
std::vector<HWND> RadioGroupOf(HWND button)
{
    WindowData* w = System().Find(button);
    if (!w || !w->parent) return {button};
    const std::vector<HWND> siblings = System().Children(w->parent);
    auto it = std::find(siblings.begin(), siblings.end(), button);
    if (it == siblings.end()) return {button};
    size_t start = static_cast<size_t>(it - siblings.begin());
    // A button that carries WS_GROUP itself stops the walk at once and starts its own group.
    // Reaching index 0 without a break makes the first child the start.
    while (start > 0) {
        WindowData* s = System().Find(siblings[start]);
        if (s && (s->style & WS_GROUP)) break;
        --start;
    }
    std::vector<HWND> group;
    for (size_t i = start; i < siblings.size(); ++i) {
        WindowData* s = System().Find(siblings[i]);
        if (!s) continue;
        // The check `i > start` keeps the starting sibling's own WS_GROUP from ending the group at
        // once.
        if (i > start && (s->style & WS_GROUP)) break;
        const DWORD type = s->style & BS_TYPEMASK;
        // Siblings that are not radio buttons (a check box, for instance) are left out but do not
        // end the group.
        if (s->windowClass->name == "Button" && (type == BS_AUTORADIOBUTTON || type == BS_RADIOBUTTON))
            group.push_back(siblings[i]);
    }
    return group;
}

// ---- Buttons -------------------------------------------------------------------

void ButtonModel::Click(HWND hwnd)
{
    WindowData* w = System().Find(hwnd);
    // An unknown or disabled window gets no state change, no redraw and no BN_CLICKED.
    if (!w || IsDisabled(*w)) return;
    // The model is taken from the window found by the handle and cast without a check, so `hwnd`
    // must be a button.
    auto* model = static_cast<ButtonModel*>(w->model.get());
    switch (w->style & BS_TYPEMASK) {
    // A check box flips between 0 and 1. A three-state box cycles 0, 1, 2, 0; for example, a check
    // of 2 becomes (2 + 1) % 3 = 0.
    case BS_AUTOCHECKBOX: model->check = model->check ? 0 : 1; break;
    case BS_AUTO3STATE: model->check = (model->check + 1) % 3; break;
    case BS_AUTORADIOBUTTON:
        // Every other checked radio button of the group is unchecked and redrawn; buttons that
        // were already clear are not redrawn. Plain radio buttons and push buttons fall to the
        // default case and keep their state.
        for (HWND other : RadioGroupOf(hwnd)) {
            WindowData* o = System().Find(other);
            if (!o || other == hwnd) continue;
            auto* m = static_cast<ButtonModel*>(o->model.get());
            if (m->check) {
                m->check = 0;
                Redraw(other);
            }
        }
        model->check = 1;
        break;
    default: break;
    }
    Redraw(hwnd);
    // BN_CLICKED comes last, after the state has settled, so the parent reads the new check. The
    // parent may destroy the button.
    NotifyParent(hwnd, BN_CLICKED);
}

bool ButtonModel::Handle(WindowData& w, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    // State requests are tried first, then input, then focus. Only HandleState writes `result`.
    return HandleState(w, message, wParam, lParam, result) || HandleInput(w, message, wParam, lParam) ||
           HandleFocus(w, message);
}

// What the program asks of a button: check, push state, style, image.
bool ButtonModel::HandleState(WindowData& w, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    const HWND hwnd = w.hwnd;
    const DWORD type = w.style & BS_TYPEMASK;
    switch (message) {
    case BM_GETCHECK: result = check; return true;
    case BM_SETCHECK:
        // Push, default-push, owner-draw and group-box buttons ignore BM_SETCHECK but still report
        // it as handled, with 0.
        if (type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON && type != BS_OWNERDRAW && type != BS_GROUPBOX) {
            // Only the low two bits are kept; for example, a wParam of 5 stores 1.
            check = static_cast<UINT>(wParam) & 3;
            Redraw(hwnd);
        }
        result = 0;
        return true;
    // The check value fills the low bits, and the pushed and focus flags are added to it.
    case BM_GETSTATE: result = check | (pushed ? BST_PUSHED : 0) | (focused ? BST_FOCUS : 0); return true;
    case BM_SETSTATE:
        pushed = wParam != 0;
        Redraw(hwnd);
        return true;
    case BM_SETSTYLE:
        // Only the type bits are replaced, so bits such as WS_GROUP and WS_DISABLED are kept.
        w.style = (w.style & ~BS_TYPEMASK) | (static_cast<DWORD>(wParam) & BS_TYPEMASK);
        Redraw(hwnd);
        return true;
    // A BM_CLICK goes through Click like a real click, so a disabled button ignores it.
    case BM_CLICK: Click(hwnd); return true;
    case BM_SETIMAGE:
        // The reply is the previous image.
        result = reinterpret_cast<LRESULT>(image);
        image = reinterpret_cast<HBITMAP>(lParam);
        Redraw(hwnd);
        return true;
    case BM_GETIMAGE: result = reinterpret_cast<LRESULT>(image); return true;
    case WM_GETDLGCODE: {
        // A group box replaces the code with DLGC_STATIC instead of adding to it. Check boxes keep
        // DLGC_BUTTON alone.
        LRESULT code = DLGC_BUTTON;
        if (type == BS_DEFPUSHBUTTON) code |= DLGC_DEFPUSHBUTTON;
        else if (type == BS_PUSHBUTTON || type == BS_OWNERDRAW) code |= DLGC_UNDEFPUSHBUTTON;
        else if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) code |= DLGC_RADIOBUTTON;
        else if (type == BS_GROUPBOX) code = DLGC_STATIC;
        result = code;
        return true;
    }
    default: return false;
    }
}

// Mouse and keyboard: pressed while the button is held, clicked on release
// inside it or by the space bar. Group boxes let the mouse through.
bool ButtonModel::HandleInput(WindowData& w, UINT message, WPARAM wParam, LPARAM lParam)
{
    const HWND hwnd = w.hwnd;
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        // Returning false lets a click on a group box fall through the chain unhandled, because
        // HandleFocus also declines mouse messages.
        if ((w.style & BS_TYPEMASK) == BS_GROUPBOX) return false;
        pushed = true;
        // The capture makes the button-up reach this button even when it happens outside it.
        System().SetCapture(hwnd);
        System().SetFocus(hwnd);
        Redraw(hwnd);
        return true;
    case WM_LBUTTONUP: {
        // A button-up with no press before it is swallowed without a click.
        if (!pushed) return true;
        pushed = false;
        System().ReleaseCapture();
        Redraw(hwnd);
        // The release point is tested against the client rectangle; a release outside the button
        // only unpresses it.
        const RECT client = System().ClientRect(hwnd);
        const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        if (CRect(client).PtInRect(p)) Click(hwnd);  // the window may be gone afterwards
        return true;
    }
    case WM_KEYDOWN:
        // The space bar holds the button down as the mouse does; its
        // release clicks.
        if (wParam != ' ' || (w.style & BS_TYPEMASK) == BS_GROUPBOX) return false;
        // Auto-repeated key-downs while the button is held change nothing and cause no redraw.
        if (!pushed) {
            pushed = true;
            Redraw(hwnd);
        }
        return true;
    case WM_KEYUP:
        // A key-up of any other key is left unhandled (false). A space key-up with no press before
        // it is swallowed without a click.
        if (wParam != ' ' || !pushed) return wParam == ' ';
        pushed = false;
        Redraw(hwnd);
        Click(hwnd);  // the window may be gone afterwards
        return true;
    default: return false;
    }
}

bool ButtonModel::HandleFocus(WindowData& w, UINT message)
{
    switch (message) {
    case WM_SETFOCUS:
        focused = true;
        Redraw(w.hwnd);
        return true;
    case WM_KILLFOCUS:
        focused = false;
        // Losing focus drops the pushed state, so a space press that is interrupted by a focus
        // change does not click on release.
        pushed = false;
        Redraw(w.hwnd);
        return true;
    default: return false;
    }
}

// ---- Statics ----------------------------------------------------------------------

bool StaticModel::Handle(WindowData& w, UINT message, WPARAM, LPARAM lParam, LRESULT& result)
{
    const HWND hwnd = w.hwnd;
    switch (message) {
    case WM_GETDLGCODE: result = DLGC_STATIC; return true;
    case STM_SETIMAGE:
        result = reinterpret_cast<LRESULT>(image);
        image = reinterpret_cast<HBITMAP>(lParam);
        Redraw(hwnd);
        return true;
    case STM_GETIMAGE: result = reinterpret_cast<LRESULT>(image); return true;
    // The press is recorded whatever the style is; only SS_NOTIFY statics report it.
    case WM_LBUTTONDOWN: pressed = true; return true;
    case WM_LBUTTONUP:
        if (pressed && (w.style & SS_NOTIFY)) {
            pressed = false;
            NotifyParent(hwnd, STN_CLICKED);
        }
        // The flag is cleared in both branches, so a release without SS_NOTIFY does not leave it
        // set.
        pressed = false;
        return true;
    case WM_LBUTTONDBLCLK:
        // A double click only sends STN_DBLCLK; it is not counted as a click.
        if (w.style & SS_NOTIFY) NotifyParent(hwnd, STN_DBLCLK);
        return true;
    default: return false;
    }
}

// ---- Item lists of list boxes and combo boxes ---------------------------------------------

namespace {

// Aggregate initialisation is positional, so each entry fills the ItemMessages member in its
// place. These tables let the shared item code in HandleItems answer both list-box and combo-box
// codes, each with its own sort style and error value.
constexpr ItemMessages kListBoxItems{LB_ADDSTRING,   LB_INSERTSTRING,    LB_DELETESTRING, LB_RESETCONTENT,
                                     LB_GETCOUNT,    LB_GETTEXT,         LB_GETTEXTLEN,   LB_SETITEMDATA,
                                     LB_GETITEMDATA, LB_FINDSTRINGEXACT, LBS_SORT,        LB_ERR};
constexpr ItemMessages kComboItems{CB_ADDSTRING,   CB_INSERTSTRING,    CB_DELETESTRING, CB_RESETCONTENT,
                                   CB_GETCOUNT,    CB_GETLBTEXT,       CB_GETLBTEXTLEN, CB_SETITEMDATA,
                                   CB_GETITEMDATA, CB_FINDSTRINGEXACT, CBS_SORT,        CB_ERR};

}  // namespace

// Returns false for any message that is not in `codes`, so the caller's chain goes on to the next
// handler.
bool ItemListModel::HandleItems(WindowData& w, const ItemMessages& codes, UINT message, WPARAM wParam, LPARAM lParam,
                                LRESULT& result)
{
    const HWND hwnd = w.hwnd;
    // Negative indexes arrive as huge unsigned values and fail this test too.
    const bool inRange = wParam < items.size();
    if (message == codes.add || message == codes.insert) {
        // A null text adds an empty item.
        const char* text = lParam ? reinterpret_cast<const char*>(lParam) : "";
        size_t index = items.size();
        // Only the add message honours the sort style; an insert goes at the index it is given,
        // even in a sorted list.
        if (message == codes.add && (w.style & codes.sortStyle)) index = SortedIndex(items, text);
        // An insert with a negative index, such as -1, appends at the end.
        if (message == codes.insert && static_cast<intptr_t>(wParam) >= 0) {
            // With 3 items, index 3 appends and index 4 is refused with the error value.
            if (wParam > items.size()) {
                result = codes.error;
                return true;
            }
            index = wParam;
        }
        items.insert(items.begin() + static_cast<long>(index), ListItem{text, 0, false});
        // Keeps `current` on the same item: with current 2 and an insert at 1, current becomes 3.
        // A current of -1 is never moved.
        if (current >= static_cast<int>(index)) ++current;
        result = static_cast<LRESULT>(index);
        Redraw(hwnd);
    } else if (message == codes.remove) {
        if (!inRange) {
            result = codes.error;
            return true;
        }
        const int index = static_cast<int>(wParam);
        items.erase(items.begin() + index);
        // Removing the current item leaves no current item; items after it move down by one.
        if (current == index) current = -1;
        else if (current > index) --current;
        // ItemsRemoved is each control's own follow-up: the combo box clears its text on a reset,
        // and the list box pulls its caret and anchor back into range.
        ItemsRemoved(w, false);
        // The reply to a delete is the number of items that remain.
        result = static_cast<LRESULT>(items.size());
        Redraw(hwnd);
    } else if (message == codes.reset) {
        // A reset leaves `result` as the caller set it.
        items.clear();
        current = -1;
        ItemsRemoved(w, true);
        Redraw(hwnd);
    } else if (message == codes.count) {
        result = static_cast<LRESULT>(items.size());
    } else if (message == codes.getText) {
        result = inRange ? CopyText(items[wParam].text, lParam) : codes.error;
    } else if (message == codes.getTextLength) {
        result = inRange ? static_cast<LRESULT>(items[wParam].text.size()) : codes.error;
    } else if (message == codes.setData) {
        // A successful set leaves `result` untouched.
        if (inRange) items[wParam].data = static_cast<DWORD_PTR>(lParam);
        else result = codes.error;
    } else if (message == codes.getData) {
        result = inRange ? static_cast<LRESULT>(items[wParam].data) : codes.error;
    } else if (message == codes.findExact) {
        // The search starts after the item at wParam and needs a whole, case-insensitive match. It
        // gives -1 when nothing matches.
        result = FindItem(items, wParam, reinterpret_cast<const char*>(lParam), true);
    } else {
        return false;
    }
    return true;
}

// ---- Combo boxes -------------------------------------------------------------------------

void ComboModel::ItemsRemoved(WindowData& w, bool all)
{
    // Only a reset clears the window text; deleting a single item keeps it.
    if (all) w.text.clear();
}

bool ComboModel::Handle(WindowData& w, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    // Editable combo boxes add DLGC_HASSETSEL to the codes that every combo box returns.
    if (message == WM_GETDLGCODE) {
        result = DLGC_WANTARROWS | DLGC_WANTCHARS | (IsEditable(w) ? DLGC_HASSETSEL : 0);
        return true;
    }
    return HandleItems(w, kComboItems, message, wParam, lParam, result) ||
           HandleSelection(w, message, wParam, lParam, result) || HandleText(w, message, wParam, lParam, result) ||
           HandleInput(w, message, wParam, lParam, result);
}

bool ComboModel::IsEditable(const WindowData& w)
{
    // The low two style bits hold the combo type. Only the drop-down list type has no editable
    // field.
    return (w.style & 3) != CBS_DROPDOWNLIST;
}

// Makes item `index` current (none when out of range); an editable combo
// box shows its text.
void ComboModel::Select(WindowData& w, int index)
{
    // An index out of range leaves no current item. An editable box then keeps its text as it was
    // instead of clearing it.
    current = (index >= 0 && index < static_cast<int>(items.size())) ? index : -1;
    if (IsEditable(w)) w.text = current >= 0 ? items[static_cast<size_t>(current)].text : w.text;
    Redraw(w.hwnd);
}

// The current item and the dropped list, as the program sets them (no
// selection notifications).
bool ComboModel::HandleSelection(WindowData& w, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    const HWND hwnd = w.hwnd;
    switch (message) {
    case CB_GETCURSEL: result = current; return true;
    case CB_SETCURSEL: {
        // Going through intptr_t makes (WPARAM)-1 arrive as -1, which clears the selection and
        // replies CB_ERR.
        const int index = static_cast<int>(static_cast<intptr_t>(wParam));
        Select(w, index);
        result = (index >= 0 && index < static_cast<int>(items.size())) ? index : CB_ERR;
        return true;
    }
    // This is a prefix match, case-insensitive, starting after the item at wParam.
    case CB_FINDSTRING: result = FindItem(items, wParam, reinterpret_cast<const char*>(lParam), false); return true;
    case CB_SELECTSTRING: {
        const int found = FindItem(items, wParam, reinterpret_cast<const char*>(lParam), false);
        // When nothing is found, the selection stays as it was and the reply is -1.
        if (found >= 0) Select(w, found);
        result = found;
        return true;
    }
    case CB_SHOWDROPDOWN:
        // Only a real change of the dropped state redraws and notifies; the reply is TRUE either
        // way.
        if ((wParam != 0) != dropped) {
            dropped = wParam != 0;
            Redraw(hwnd);
            NotifyParent(hwnd, dropped ? CBN_DROPDOWN : CBN_CLOSEUP);
        }
        result = TRUE;
        return true;
    case CB_GETDROPPEDSTATE: result = dropped ? TRUE : FALSE; return true;
    default: return false;
    }
}

// The window text: the edit field of an editable combo box, else the
// current item's text (setting it selects the item of that text).
bool ComboModel::HandleText(WindowData& w, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    const bool editable = IsEditable(w);
    switch (message) {
    case WM_SETTEXT:
        if (editable) {
            w.text = lParam ? reinterpret_cast<const char*>(lParam) : "";
            Redraw(w.hwnd);
            result = TRUE;
        } else {
            // A drop-down list searches the whole list for an exact, case-insensitive match and
            // selects it. Unknown text, or a null pointer, gives CB_ERR and leaves the selection
            // alone.
            const int found = FindItem(items, static_cast<WPARAM>(-1), reinterpret_cast<const char*>(lParam), true);
            if (found >= 0) Select(w, found);
            result = found >= 0 ? TRUE : CB_ERR;
        }
        return true;
    case WM_GETTEXT: {
        const std::string text = editable ? w.text : (current >= 0 ? items[static_cast<size_t>(current)].text : "");
        // A buffer of size 0, or no buffer at all, gets nothing, and the reply is 0.
        if (wParam == 0 || !lParam) {
            result = 0;
            return true;
        }
        // The text is cut to fit wParam - 1 characters plus the NUL: "hello" in a 4-byte buffer
        // gives "hel" and a reply of 3.
        const size_t n = std::min<size_t>(text.size(), wParam - 1);
        std::memcpy(reinterpret_cast<char*>(lParam), text.data(), n);
        reinterpret_cast<char*>(lParam)[n] = '\0';
        result = static_cast<LRESULT>(n);
        return true;
    }
    case WM_GETTEXTLENGTH:
        // The length does not count the terminating NUL.
        result = static_cast<LRESULT>(editable ? w.text.size()
                                               : (current >= 0 ? items[static_cast<size_t>(current)].text.size() : 0));
        return true;
    default: return false;
    }
}

// The user's picks, typing, clicks and focus changes, each with the
// notifications the platform raises for them.
bool ComboModel::HandleInput(WindowData& w, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    const HWND hwnd = w.hwnd;
    switch (message) {
    case WMU_PICK: Pick(w, static_cast<int>(wParam)); return true;
    // WMU_TYPE replaces the whole field at once; non-editable boxes swallow it. CBN_EDITCHANGE
    // follows CBN_EDITUPDATE only if the box survived the first notification.
    case WMU_TYPE:
        if (!IsEditable(w)) return true;
        w.text = lParam ? reinterpret_cast<const char*>(lParam) : "";
        Redraw(hwnd);
        NotifyParent(hwnd, CBN_EDITUPDATE);
        if (System().Find(hwnd)) NotifyParent(hwnd, CBN_EDITCHANGE);
        return true;
    case WM_CHAR: {
        if (!IsEditable(w)) return true;
        const char c = static_cast<char>(wParam);
        // Backspace removes the last byte. Other control characters are ignored without a
        // notification. Every byte of 32 or more, non-ASCII included, is appended.
        if (c == '\b') {
            if (!w.text.empty()) w.text.pop_back();
        } else if (static_cast<unsigned char>(c) >= 32) {
            w.text.push_back(c);
        } else {
            return true;
        }
        Redraw(hwnd);
        NotifyParent(hwnd, CBN_EDITCHANGE);
        return true;
    }
    case WM_LBUTTONDOWN:
        System().SetFocus(hwnd);
        // SetFocus can run handlers that destroy the box, hence the lookups. With IsInteractive()
        // and a non-empty list, a real popup list runs; otherwise the click toggles the drop-down
        // through CB_SHOWDROPDOWN.
        if (IsInteractive() && System().Find(hwnd) && !items.empty()) {
            DropList(*System().Find(hwnd));
            return true;
        }
        if (System().Find(hwnd)) Handle(*System().Find(hwnd), CB_SHOWDROPDOWN, dropped ? FALSE : TRUE, 0, result);
        return true;
    case WM_SETFOCUS: NotifyParent(hwnd, CBN_SETFOCUS); return true;
    case WM_KILLFOCUS:
        // An open list is closed with CBN_CLOSEUP before CBN_KILLFOCUS is sent.
        if (dropped) {
            dropped = false;
            NotifyParent(hwnd, CBN_CLOSEUP);
        }
        if (System().Find(hwnd)) NotifyParent(hwnd, CBN_KILLFOCUS);
        return true;
    default: return false;
    }
}

void ComboModel::DropList(WindowData& w)
{
    const HWND hwnd = w.hwnd;
    CMenu list;
    if (!list.CreatePopupMenu()) return;
    for (size_t i = 0; i < items.size(); ++i) {
        std::string text;
        // Doubling '&' makes an ampersand in an item show as itself instead of marking a menu
        // mnemonic.
        for (char c : items[i].text) text += c == '&' ? std::string("&&") : std::string(1, c);
        // Command ids are the index plus 1, so 0 can mean that nothing was chosen. The current
        // item is shown checked.
        list.AppendMenu(MF_STRING | (static_cast<int>(i) == current ? MF_CHECKED : 0u), i + 1, text.c_str());
    }
    dropped = true;
    // The parent hears CBN_DROPDOWN before the menu runs and may destroy the box.
    NotifyParent(hwnd, CBN_DROPDOWN);
    if (!System().Find(hwnd)) return;
    const RECT field = System().WindowRectScreen(hwnd);
    // The menu opens below the field, aligned with its left edge, in screen coordinates.
    const UINT chosen = RunPopupMenu(list.GetSafeHmenu(), POINT{field.left, field.bottom}, TPM_LEFTALIGN, hwnd);
    WindowData* again = System().Find(hwnd);
    if (!again) return;
    if (chosen) {
        // A choice goes through Pick, which finishes with CBN_CLOSEUP and CBN_SELENDOK itself.
        // `dropped` is already set, so no second CBN_DROPDOWN is sent.
        Pick(*again, static_cast<int>(chosen) - 1);
        return;
    }
    dropped = false;
    NotifyParent(hwnd, CBN_CLOSEUP);
}

// The user opens the list, picks an item and the list closes.
void ComboModel::Pick(WindowData& w, int index)
{
    const HWND hwnd = w.hwnd;
    // An index out of range is ignored without any notification.
    if (index < 0 || index >= static_cast<int>(items.size())) return;
    // A pick made while the list is closed (through WMU_PICK, for example) still opens it first,
    // so the parent always sees CBN_DROPDOWN, then CBN_SELCHANGE, CBN_CLOSEUP and CBN_SELENDOK.
    if (!dropped) {
        dropped = true;
        NotifyParent(hwnd, CBN_DROPDOWN);
    }
    WindowData* again = System().Find(hwnd);
    if (!again) return;
    // This is computed before Select changes `current`. Picking the current item again sends no
    // CBN_SELCHANGE, but still sends CBN_CLOSEUP and CBN_SELENDOK.
    const bool changed = current != index;
    Select(w, index);
    if (changed) NotifyParent(hwnd, CBN_SELCHANGE);
    if (!System().Find(hwnd)) return;
    dropped = false;
    NotifyParent(hwnd, CBN_CLOSEUP);
    if (System().Find(hwnd)) NotifyParent(hwnd, CBN_SELENDOK);
}

// ---- List boxes ------------------------------------------------------------------------------

void ListBoxModel::ItemsRemoved(WindowData&, bool all)
{
    if (all) {
        // A reset puts the caret, the anchor and the first visible row back at 0.
        caret = anchor = top = 0;
        return;
    }
    // With 3 items left, a caret of 3 becomes 2. An empty list gives 0.
    const int last = std::max(0, static_cast<int>(items.size()) - 1);
    caret = std::min(caret, last);
    anchor = std::min(anchor, last);
}

bool ListBoxModel::Handle(WindowData& w, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    const HWND hwnd = w.hwnd;
    if (message == WM_GETDLGCODE) {
        result = DLGC_WANTARROWS | DLGC_WANTCHARS;
        return true;
    }
    const bool handled = HandleItems(w, kListBoxItems, message, wParam, lParam, result) ||
                         HandleSelection(w, message, wParam, lParam, result) ||
                         HandleScrolling(w, message, wParam, result) || HandleKeys(w, message, wParam, lParam) ||
                         HandleInput(w, message, wParam, lParam, result);
    // Every message except WM_PAINT, even one that no handler took, brings the scroll bar back in
    // line with the item count and the first shown row.
    if (message != WM_PAINT) SyncScrollBar(hwnd);
    return handled;
}

void ListBoxModel::SyncScrollBar(HWND hwnd)
{
    WindowData* w = System().Find(hwnd);
    // The window is looked up again because the handlers may have destroyed it; dynamic_cast
    // confirms the model is still a list box.
    auto* model = w ? dynamic_cast<ListBoxModel*>(w->model.get()) : nullptr;
    if (model) SyncRowScrollBar(hwnd, static_cast<int>(model->items.size()), model->top, kListItemHeight);
}

// The arrows, Page Up and Down, Home and End move the selection (the caret
// of a multiple-selection list) and keep it in sight. In an extended list
// Shift selects from the anchor, Ctrl moves the caret alone, and the space
// bar picks the caret's item as a click with the same keys does.
bool ListBoxModel::HandleKeys(WindowData& w, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Only key-downs on a list with items are considered.
    if (message != WM_KEYDOWN || items.empty()) return false;
    const int count = static_cast<int>(items.size());
    const int visible = VisibleRowCount(w.hwnd, kListItemHeight);
    // A single-selection list moves from its current item. Multiple-selection lists, and single
    // ones with no current item, move from the caret.
    const int from = (!IsMulti(w) && current >= 0) ? current : caret;
    // The key bits of lParam are turned into MK_ flags, so keyboard and mouse picks share Pick.
    const UINT keys = ((lParam & kKeyShiftHeld) ? MK_SHIFT : 0u) | ((lParam & kKeyControlHeld) ? MK_CONTROL : 0u);
    // A style with both bits set counts as multiple-selection, not extended.
    const bool extended = (w.style & LBS_EXTENDEDSEL) && !(w.style & LBS_MULTIPLESEL);
    if (wParam == VK_SPACE && extended) {
        Pick(w, std::clamp(caret, 0, count - 1), keys);
        return true;
    }
    int to = from;
    switch (wParam) {
    case VK_UP: to = from - 1; break;
    case VK_DOWN: to = from + 1; break;
    // A page moves by one row less than the visible count, and by at least 1. With 10 visible
    // rows, going down from row 3 gives 12, which is then clamped to the last item.
    case VK_PRIOR: to = from - std::max(1, visible - 1); break;
    case VK_NEXT: to = from + std::max(1, visible - 1); break;
    case VK_HOME: to = 0; break;
    case VK_END: to = count - 1; break;
    default: return false;
    }
    to = std::clamp(to, 0, count - 1);
    ShowRow(to, top, visible);
    // Multiple-selection lists, and Ctrl without Shift in extended lists, only move the caret.
    if ((w.style & LBS_MULTIPLESEL) || (extended && (keys & MK_CONTROL) && !(keys & MK_SHIFT))) {
        caret = to;  // the space bar, not the arrows, picks here
        Redraw(w.hwnd);
        return true;
    }
    // Only the Shift bit is passed on, so Shift+Ctrl+arrow selects the range from the anchor and
    // clears the other items.
    Pick(w, to, keys & MK_SHIFT);
    return true;
}

bool ListBoxModel::IsMulti(const WindowData& w)
{
    return (w.style & (LBS_EXTENDEDSEL | LBS_MULTIPLESEL)) != 0;
}

bool ListBoxModel::InRange(intptr_t i) const
{
    return i >= 0 && i < static_cast<intptr_t>(items.size());
}

// The selection as the program reads and sets it: one current item, or the
// selected flags of a multiple-selection list (no notifications).
bool ListBoxModel::HandleSelection(WindowData& w, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    const HWND hwnd = w.hwnd;
    const int count = static_cast<int>(items.size());
    const bool multi = IsMulti(w);
    switch (message) {
    // Multiple-selection lists report the caret, or LB_ERR when empty; single lists report their
    // current item, or -1 when there is none.
    case LB_GETCURSEL: result = multi ? (count ? caret : LB_ERR) : current; return true;
    case LB_SETCURSEL: {
        if (multi) {
            result = LB_ERR;
            return true;
        }
        const intptr_t index = static_cast<intptr_t>(wParam);
        // An index out of range, including -1, clears the selection and replies LB_ERR. A valid
        // index also moves the caret and scrolls the item into view.
        current = InRange(index) ? static_cast<int>(index) : -1;
        if (current >= 0) caret = current;
        if (current >= 0) ShowRow(current, top, VisibleRowCount(hwnd, kListItemHeight));
        result = current >= 0 ? current : LB_ERR;
        Redraw(hwnd);
        return true;
    }
    case LB_GETSEL: {
        const intptr_t index = static_cast<intptr_t>(wParam);
        if (!InRange(index)) {
            result = LB_ERR;
            return true;
        }
        // In a single-selection list, only the current item counts as selected.
        result = multi ? (items[static_cast<size_t>(index)].selected ? 1 : 0) : (current == index ? 1 : 0);
        return true;
    }
    case LB_SETSEL: {
        if (!multi) {
            result = LB_ERR;
            return true;
        }
        const intptr_t index = static_cast<intptr_t>(lParam);
        // An lParam of -1 sets or clears every item.
        if (index == -1) {
            for (auto& item : items) item.selected = wParam != 0;
        } else if (InRange(index)) {
            items[static_cast<size_t>(index)].selected = wParam != 0;
        } else {
            result = LB_ERR;
            return true;
        }
        Redraw(hwnd);
        return true;
    }
    case LB_GETSELCOUNT:
        result =
            multi ? std::count_if(items.begin(), items.end(), [](const ListItem& i) { return i.selected; }) : LB_ERR;
        return true;
    case LB_GETSELITEMS: {
        if (!multi) {
            result = LB_ERR;
            return true;
        }
        int* out = reinterpret_cast<int*>(lParam);
        int n = 0;
        // wParam is the capacity of the caller's array. With 5 items selected and a wParam of 3,
        // only the first three indexes are written.
        for (int i = 0; i < count && n < static_cast<int>(wParam); ++i) {
            if (items[static_cast<size_t>(i)].selected) out[n++] = i;
        }
        result = n;
        return true;
    }
    default: return false;
    }
}

// The first item shown and the caret.
bool ListBoxModel::HandleScrolling(WindowData& w, UINT message, WPARAM wParam, LRESULT& result)
{
    switch (message) {
    case LB_GETTOPINDEX: result = top; return true;
    case LB_SETTOPINDEX:
        // The new first row must be an existing item; it is not clamped any further.
        if (!InRange(static_cast<intptr_t>(wParam))) {
            result = LB_ERR;
            return true;
        }
        top = static_cast<int>(wParam);
        Redraw(w.hwnd);
        return true;
    case WM_VSCROLL:
    // Scroll-bar and wheel messages go to ScrollRows along with the row count and the row height.
    case WM_MOUSEWHEEL: return ScrollRows(w.hwnd, message, wParam, static_cast<int>(items.size()), top, kListItemHeight);
    case LB_GETCARETINDEX: result = caret; return true;
    case LB_SETCARETINDEX:
        if (!InRange(static_cast<intptr_t>(wParam))) {
            result = LB_ERR;
            return true;
        }
        // Moving the caret neither redraws nor scrolls, and leaves `result` untouched.
        caret = static_cast<int>(wParam);
        return true;
    default: return false;
    }
}

// Clicks pick items (a double click only notifies); focus changes notify.
bool ListBoxModel::HandleInput(WindowData& w, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    const HWND hwnd = w.hwnd;
    const int count = static_cast<int>(items.size());
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        // SetFocus can run handlers that destroy the list, hence the lookup.
        System().SetFocus(hwnd);
        WindowData* again = System().Find(hwnd);
        if (!again) return true;
        // The row is the first shown row plus y divided by the row height. With top 5, y 37 and a
        // height of 16, that is 5 + 2 = 7. Clicks below the last item are ignored.
        const int index = top + GET_Y_LPARAM(lParam) / kListItemHeight;
        if (index < 0 || index >= count) return true;
        // A double click only notifies; the button-down before it has already picked the item.
        if (message == WM_LBUTTONDBLCLK) {
            if (w.style & LBS_NOTIFY) NotifyParent(hwnd, LBN_DBLCLK);
            return true;
        }
        // The mouse's MK_ flags in wParam become the keys of the pick, which goes through the same
        // WMU_PICK path that the program can send.
        return Handle(w, WMU_PICK, static_cast<WPARAM>(index), static_cast<LPARAM>(wParam), result);
    }
    case WMU_PICK: Pick(w, static_cast<int>(wParam), static_cast<UINT>(lParam)); return true;
    case WM_SETFOCUS:
        if (w.style & LBS_NOTIFY) NotifyParent(hwnd, LBN_SETFOCUS);
        return true;
    case WM_KILLFOCUS:
        if (w.style & LBS_NOTIFY) NotifyParent(hwnd, LBN_KILLFOCUS);
        return true;
    default: return false;
    }
}

// The user picks item `index` with the MK_ key flags `keys`: single lists
// move their selection, multiple ones toggle, extended ones follow Shift
// (range from the anchor) and Ctrl (keep the rest).
void ListBoxModel::Pick(WindowData& w, int index, UINT keys)
{
    const HWND hwnd = w.hwnd;
    if (index < 0 || index >= static_cast<int>(items.size())) return;
    bool changed = false;
    if (!IsMulti(w)) {
        // A single-selection list changes only when a different item is picked.
        changed = current != index;
        current = index;
    } else if (w.style & LBS_MULTIPLESEL) {
        items[static_cast<size_t>(index)].selected = !items[static_cast<size_t>(index)].selected;
        changed = true;
    } else if (keys & MK_SHIFT) {
        // Extended: Shift selects from the anchor, Ctrl keeps the rest.
        if (!(keys & MK_CONTROL)) {
            for (auto& item : items) item.selected = false;
        }
        // With the anchor at 5 and a pick of 2, items 2 through 5 are selected. Shift leaves the
        // anchor where it is.
        const int a = std::min(anchor, index), b = std::max(anchor, index);
        for (int i = a; i <= b; ++i) items[static_cast<size_t>(i)].selected = true;
        changed = true;
    } else if (keys & MK_CONTROL) {
        items[static_cast<size_t>(index)].selected = !items[static_cast<size_t>(index)].selected;
        anchor = index;
        changed = true;
    } else {
        for (auto& item : items) item.selected = false;
        items[static_cast<size_t>(index)].selected = true;
        anchor = index;
        changed = true;
    }
    // The caret follows every pick, whatever the list type.
    caret = index;
    Redraw(hwnd);
    // Multiple-selection lists always count a pick as a change, even when a plain click leaves the
    // same single item selected.
    if (changed && (w.style & LBS_NOTIFY)) NotifyParent(hwnd, LBN_SELCHANGE);
}

// ---- Sliders ---------------------------------------------------------------------------------

RECT SliderModel::ThumbRect(const WindowData& w) const
{
    const RECT client = System().ClientRect(w.hwnd);
    const bool vertical = (w.style & TBS_VERT) != 0;
    // The track runs between a margin at each end. The thumb is 10 pixels long along the track and
    // spans the whole width across it.
    const int length = (vertical ? client.bottom : client.right) - 2 * kSliderMargin;
    const int span = std::max(1, maxPos - minPos);
    // The position is mapped linearly onto the track. With a margin of 10, a width of 220, a range
    // of 0–100 and pos 50, the length is 200 and the centre is 10 + 50·200/100 = 110. The 64-bit
    // product keeps large ranges from overflowing, and a span of at least 1 keeps an empty range
    // from dividing by zero.
    const int centre = kSliderMargin + static_cast<int>(static_cast<int64_t>(pos - minPos) * length / span);
    if (vertical) return RECT{0, centre - 5, client.right, centre + 5};
    return RECT{centre - 5, 0, centre + 5, client.bottom};
}

int SliderModel::PosFromPoint(const WindowData& w, POINT client) const
{
    const RECT rect = System().ClientRect(w.hwnd);
    const bool vertical = (w.style & TBS_VERT) != 0;
    const int length = std::max(1, (vertical ? rect.bottom : rect.right) - 2 * kSliderMargin);
    const int offset = (vertical ? client.y : client.x) - kSliderMargin;
    const int64_t span = maxPos - minPos;
    // Nearest position: round half up.
    const int64_t p = minPos + (2 * static_cast<int64_t>(offset) * span + length) / (2 * length);
    // Points in the margins, or past the ends, are clamped to the range.
    return static_cast<int>(std::clamp<int64_t>(p, minPos, maxPos));
}

bool SliderModel::Handle(WindowData& w, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    if (message == WM_GETDLGCODE) {
        result = DLGC_WANTARROWS;
        return true;
    }
    return HandleSettings(w, message, wParam, lParam, result) || HandleMouse(w, message, lParam) ||
           HandleKeys(w, message, wParam);
}

void SliderModel::ClampPos()
{
    // The upper bound is at least minPos, so an inverted range (maxPos below minPos) pins pos to
    // minPos and keeps std::clamp's bounds in order.
    pos = std::clamp(pos, minPos, std::max(minPos, maxPos));
}

// Position, range, page and line sizes and tick marks as the program sets
// them (no scroll notifications).
bool SliderModel::HandleSettings(WindowData& w, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    const HWND hwnd = w.hwnd;
    switch (message) {
    case TBM_GETPOS: result = pos; return true;
    case TBM_SETPOS:
        // The position comes from lParam; wParam is not read, and the slider redraws every time.
        pos = static_cast<int>(lParam);
        ClampPos();
        Redraw(hwnd);
        return true;
    case TBM_SETRANGE:
        // Both bounds are read as signed 16-bit words, so a low word of 0xFFFF gives a minimum of
        // -1.
        minPos = static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lParam)));
        maxPos = static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(lParam)));
        ClampPos();
        Redraw(hwnd);
        return true;
    case TBM_SETRANGEMIN:
        minPos = static_cast<int>(lParam);
        ClampPos();
        Redraw(hwnd);
        return true;
    case TBM_SETRANGEMAX:
        maxPos = static_cast<int>(lParam);
        ClampPos();
        Redraw(hwnd);
        return true;
    case TBM_GETRANGEMIN: result = minPos; return true;
    case TBM_GETRANGEMAX: result = maxPos; return true;
    case TBM_SETPAGESIZE:
        // The reply is the previous page size; the line size below works the same way.
        result = page;
        page = static_cast<int>(lParam);
        return true;
    case TBM_GETPAGESIZE: result = page; return true;
    case TBM_SETLINESIZE:
        result = line;
        line = static_cast<int>(lParam);
        return true;
    case TBM_GETLINESIZE: result = line; return true;
    case TBM_SETTICFREQ:
        ticFrequency = static_cast<int>(wParam);
        Redraw(hwnd);
        return true;
    case TBM_SETTIC:
        // Ticks outside the current range are refused with FALSE. Duplicates are accepted.
        if (lParam < minPos || lParam > maxPos) {
            result = FALSE;
            return true;
        }
        tics.push_back(static_cast<int>(lParam));
        result = TRUE;
        Redraw(hwnd);
        return true;
    case TBM_CLEARTICS:
        tics.clear();
        // The slider redraws only when wParam asks for it.
        if (wParam) Redraw(hwnd);
        return true;
    case TBM_GETNUMTICS: result = static_cast<LRESULT>(tics.size()); return true;
    case TBM_GETTIC:
        // An index past the last tick gives -1.
        result = wParam < tics.size() ? tics[wParam] : -1;
        return true;
    default: return false;
    }
}

// Dragging the thumb, or a click beside it that moves it by a page.
bool SliderModel::HandleMouse(WindowData& w, UINT message, LPARAM lParam)
{
    const HWND hwnd = w.hwnd;
    switch (message) {
    case WM_LBUTTONDOWN: {
        System().SetFocus(hwnd);
        // Handlers run by the focus change may have destroyed the slider.
        if (!System().Find(hwnd)) return true;
        const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        // A press on the thumb only starts the drag and takes the capture; nothing is sent until
        // the mouse moves.
        if (CRect(ThumbRect(w)).PtInRect(p)) {
            tracking = true;
            System().SetCapture(hwnd);
            return true;
        }
        // A click beside the thumb moves it by a page towards the click.
        const int target = PosFromPoint(w, p);
        // The direction follows the click's position relative to the current one. With pos 50, a
        // page of 10 and a click at position 80, pos becomes 60 and TB_PAGEDOWN is sent. Each
        // click moves one page at most.
        const UINT code = target < pos ? TB_PAGEUP : TB_PAGEDOWN;
        pos += target < pos ? -page : page;
        ClampPos();
        Redraw(hwnd);
        NotifyScroll(hwnd, code, 0);
        // TB_ENDTRACK follows only if the parent left the slider alive.
        if (System().Find(hwnd)) NotifyScroll(hwnd, TB_ENDTRACK, 0);
        return true;
    }
    case WM_MOUSEMOVE: {
        if (!tracking) return true;
        const int target = PosFromPoint(w, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        // During a drag, only an actual change of position is reported, with the new position.
        if (target != pos) {
            pos = target;
            Redraw(hwnd);
            NotifyScroll(hwnd, TB_THUMBTRACK, pos);
        }
        return true;
    }
    case WM_LBUTTONUP: {
        if (!tracking) return true;
        tracking = false;
        System().ReleaseCapture();
        const int final = pos;
        // The final position goes out with TB_THUMBPOSITION, followed by TB_ENDTRACK if the slider
        // survives.
        NotifyScroll(hwnd, TB_THUMBPOSITION, final);
        if (System().Find(hwnd)) NotifyScroll(hwnd, TB_ENDTRACK, 0);
        return true;
    }
    default: return false;
    }
}

// Arrow keys move by a line; their release ends the scroll.
bool SliderModel::HandleKeys(WindowData& w, UINT message, WPARAM wParam)
{
    const HWND hwnd = w.hwnd;
    switch (message) {
    case WM_KEYDOWN: {
        int delta = 0;
        UINT code = 0;
        // Left and up move towards the minimum, right and down towards the maximum, by one line
        // each. The scroll code is sent with a position of 0.
        if (wParam == VK_LEFT || wParam == VK_UP) {
            delta = -line;
            code = TB_LINEUP;
        } else if (wParam == VK_RIGHT || wParam == VK_DOWN) {
            delta = line;
            code = TB_LINEDOWN;
        } else {
            return false;
        }
        pos += delta;
        ClampPos();
        Redraw(hwnd);
        NotifyScroll(hwnd, code, 0);
        return true;
    }
    case WM_KEYUP:
        // Releasing an arrow key ends the scroll with TB_ENDTRACK. Every key-up is swallowed, not
        // only the arrows'.
        if (wParam == VK_LEFT || wParam == VK_UP || wParam == VK_RIGHT || wParam == VK_DOWN)
            NotifyScroll(hwnd, TB_ENDTRACK, 0);
        return true;
    default: return false;
    }
}

// ---- Progress bars ------------------------------------------------------------------------------

bool ProgressModel::Handle(WindowData& w, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    const HWND hwnd = w.hwnd;
    // Works like the slider's ClampPos: an inverted range pins pos to `lower`.
    auto clampPos = [&] { pos = std::clamp(pos, lower, std::max(lower, upper)); };
    switch (message) {
    case PBM_SETRANGE:
        // Both bounds are 16-bit values.
        result = static_cast<LRESULT>(MAKELONG(static_cast<unsigned>(lower), static_cast<unsigned>(upper)));
        // The new bounds are read as unsigned words (0–65535), so a range of MAKELPARAM(0, 200)
        // gives 0 to 200.
        lower = LOWORD(static_cast<uintptr_t>(lParam));
        upper = HIWORD(static_cast<uintptr_t>(lParam));
        clampPos();
        Redraw(hwnd);
        return true;
    case PBM_SETRANGE32:
        // The reply packs the previous bounds into 16 bits each, so bounds wider than that come
        // back cut.
        result = static_cast<LRESULT>(MAKELONG(static_cast<unsigned>(lower), static_cast<unsigned>(upper)));
        lower = static_cast<int>(wParam);
        upper = static_cast<int>(lParam);
        clampPos();
        Redraw(hwnd);
        return true;
    case PBM_GETRANGE: {
        // The PBRANGE is optional. The reply is the lower bound when wParam is non-zero, else the
        // upper one.
        if (auto* range = reinterpret_cast<PBRANGE*>(lParam)) {
            range->iLow = lower;
            range->iHigh = upper;
        }
        result = wParam ? lower : upper;
        return true;
    }
    case PBM_SETPOS:
        // The reply is the previous position; PBM_DELTAPOS and PBM_STEPIT reply the same way.
        result = pos;
        pos = static_cast<int>(wParam);
        clampPos();
        Redraw(hwnd);
        return true;
    case PBM_DELTAPOS:
        result = pos;
        // wParam is taken as a signed delta, so a negative value moves the bar back.
        pos += static_cast<int>(wParam);
        clampPos();
        Redraw(hwnd);
        return true;
    case PBM_SETSTEP:
        result = step;
        // The reply is the previous step.
        step = static_cast<int>(wParam);
        return true;
    case PBM_STEPIT:
        result = pos;
        pos += step;
        // Overshooting restarts at `lower`, not at the amount of overshoot: with a range of 0–100,
        // a step of 30 and pos 90, the sum of 120 becomes 0. A negative step that falls below
        // `lower` stops at `lower`.
        if (pos > upper) pos = lower;  // starts over from the beginning
        if (pos < lower) pos = lower;
        Redraw(hwnd);
        return true;
    case PBM_GETPOS: result = pos; return true;
    default: return false;
    }
}

}  // namespace win
