/*
 * Turns each control method into one message sent to the control's own window, and casts the reply
 * with Result. Item text is read by ItemText, which asks for the length first and then the text.
 * State stays with the window, except in CBitmapButton, which holds four shared picture references
 * and picks one for each draw state. RegisterControlClasses links each class name passed to
 * CreateEx in the Create methods to a state-model factory and a wrapper factory.
 */
#include "platform/win/controls/controls.h"

#include "core/logger.h"
#include "platform/win/controls/control_models.h"
#include "platform/win/controls/edit_model.h"
#include "platform/win/window/resources.h"
#include "platform/win/window/window_system.h"

#include <memory>
#include <string>

namespace {

// Casts a control's raw message reply to the type the wrapper method returns, so each wrapper
// stays one line.
template <class T>
T Result(LRESULT r)
{
    return static_cast<T>(r);
}

// Reads item text in two steps: the length message first, then the text message into a buffer
// sized from that length. A negative length is the control's error reply, for example for an index
// past the end. It yields an empty string instead of a buffer sized from a huge cast value.
std::string ItemText(const CWnd& control, UINT lengthMessage, UINT textMessage, int index)
{
    const LRESULT n = control.SendMessage(lengthMessage, static_cast<WPARAM>(index));
    if (n < 0) return std::string();
    // One extra byte leaves room for the terminator the control writes. For n = 5 the buffer holds
    // 6 chars, "hello" plus a null, and the resize below trims it back to 5.
    std::string text(static_cast<size_t>(n) + 1, '\0');
    control.SendMessage(textMessage, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(n));
    return text;
}

}  // namespace

// ---- CButton -------------------------------------------------------------------

BOOL CButton::Create(const char* text, DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    // WS_CHILD is always added, so a caller's style need not include it. The class name must match
    // the one registered in RegisterControlClasses.
    return CreateEx(0, "Button", text, style | WS_CHILD, rect, parent, id);
}

int CButton::GetCheck() const
{
    return Result<int>(SendMessage(BM_GETCHECK));
}

void CButton::SetCheck(int check)
{
    SendMessage(BM_SETCHECK, static_cast<WPARAM>(check));
}

UINT CButton::GetState() const
{
    return Result<UINT>(SendMessage(BM_GETSTATE));
}

void CButton::SetState(BOOL highlight)
{
    SendMessage(BM_SETSTATE, static_cast<WPARAM>(highlight));
}

UINT CButton::GetButtonStyle() const
{
    // The button type and button-specific flags sit in the low word of the window style; for a
    // style of 0x50010003 this returns 0x0003.
    return GetStyle() & 0xFFFF;
}

void CButton::SetButtonStyle(UINT style, BOOL redraw)
{
    // The style goes in wParam and the redraw flag in lParam.
    SendMessage(BM_SETSTYLE, style, redraw);
}

HBITMAP CButton::SetBitmap(HBITMAP bitmap)
{
    return reinterpret_cast<HBITMAP>(SendMessage(BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
}

HBITMAP CButton::GetBitmap() const
{
    return reinterpret_cast<HBITMAP>(SendMessage(BM_GETIMAGE, IMAGE_BITMAP));
}

// ---- CBitmapButton ---------------------------------------------------------------

BOOL CBitmapButton::LoadBitmaps(UINT up, UINT down, UINT focus, UINT disabled)
{
    // The up picture is required. Without it nothing changes, FALSE is returned, and any pictures
    // loaded earlier stay in place.
    Image* picture = win::Resources::FindBitmap(up);
    if (!picture) {
        Logger::log("ERROR CBitmapButton::LoadBitmaps no bitmap resource %u", 1, up);
        return FALSE;
    }
    m_up = RefPtr<Image>::share(picture);
    // An id of 0 asks for no picture here; PictureFor then falls back to the up picture for that
    // state.
    m_down = RefPtr<Image>::share(down ? win::Resources::FindBitmap(down) : nullptr);
    m_focus = RefPtr<Image>::share(focus ? win::Resources::FindBitmap(focus) : nullptr);
    m_disabled = RefPtr<Image>::share(disabled ? win::Resources::FindBitmap(disabled) : nullptr);
    // Loading before the window exists is allowed; the repaint only happens once there is a
    // window.
    if (m_hWnd) Invalidate();
    return TRUE;
}

BOOL CBitmapButton::AutoLoad(UINT id, CWnd* parent)
{
    // Fails without touching the style when the parent has no control with this id.
    if (!SubclassDlgItem(id, parent)) return FALSE;
    // The button draws its pictures itself.
    ModifyStyle(BS_TYPEMASK, BS_OWNERDRAW);
    // Sizing only takes effect if LoadBitmaps ran first, since SizeToContent does nothing without
    // an up picture.
    SizeToContent();
    return TRUE;
}

void CBitmapButton::SizeToContent()
{
    // Returns without resizing when there is no up picture, no window, or a window the window
    // system does not know.
    if (!m_up || !m_hWnd) return;
    win::WindowData* w = win::WindowSystem::Get().Find(m_hWnd);
    if (!w) return;
    // SWP_NOMOVE keeps the position, so only the size changes: a 64 by 24 up picture gives a 64 by
    // 24 button.
    SetWindowPos(nullptr, 0, 0, m_up->GetWidth(), m_up->GetHeight(), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

Image* CBitmapButton::PictureFor(UINT itemState) const
{
    // Selected wins over focus; a missing picture falls back to the up one.
    Image* chosen = nullptr;
    // ODS_SELECTED | ODS_FOCUS gives the down picture. ODS_FOCUS | ODS_DISABLED gives the focus
    // picture, because focus is tested before disabled.
    if (itemState & ODS_SELECTED) chosen = m_down.get();
    else if (itemState & ODS_FOCUS) chosen = m_focus.get();
    else if (itemState & ODS_DISABLED) chosen = m_disabled.get();
    // When no bit matches, or the matching picture is absent, the up picture is used; it is null
    // only while no LoadBitmaps call has succeeded.
    return chosen ? chosen : m_up.get();
}

// ---- CStatic ---------------------------------------------------------------------------

BOOL CStatic::Create(const char* text, DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return CreateEx(0, "Static", text, style | WS_CHILD, rect, parent, id);
}

HBITMAP CStatic::SetBitmap(HBITMAP bitmap)
{
    return reinterpret_cast<HBITMAP>(SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
}

HBITMAP CStatic::GetBitmap() const
{
    return reinterpret_cast<HBITMAP>(SendMessage(STM_GETIMAGE, IMAGE_BITMAP));
}

// ---- CEdit ---------------------------------------------------------------------------------

BOOL CEdit::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return CreateEx(0, "Edit", "", style | WS_CHILD, rect, parent, id);
}

void CEdit::SetSel(int start, int end, BOOL)
{
    // start goes in wParam and end in lParam.
    SendMessage(EM_SETSEL, static_cast<WPARAM>(start), end);
}

void CEdit::LimitText(int maxChars)
{
    SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(maxChars));
}

BOOL CEdit::SetReadOnly(BOOL readOnly)
{
    // Returns the control's reply to the read-only change, cast to BOOL.
    return Result<BOOL>(SendMessage(EM_SETREADONLY, static_cast<WPARAM>(readOnly)));
}

// ---- CComboBox ---------------------------------------------------------------------------

BOOL CComboBox::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return CreateEx(0, "ComboBox", "", style | WS_CHILD, rect, parent, id);
}

int CComboBox::AddString(const char* text)
{
    // Returns the control's reply unchanged, so callers compare it with the control's error values
    // themselves.
    return Result<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
}

int CComboBox::InsertString(int index, const char* text)
{
    return Result<int>(SendMessage(CB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)));
}

int CComboBox::DeleteString(UINT index)
{
    return Result<int>(SendMessage(CB_DELETESTRING, index));
}

void CComboBox::ResetContent()
{
    SendMessage(CB_RESETCONTENT);
}

int CComboBox::GetCount() const
{
    return Result<int>(SendMessage(CB_GETCOUNT));
}

int CComboBox::GetCurSel() const
{
    return Result<int>(SendMessage(CB_GETCURSEL));
}

int CComboBox::SetCurSel(int index)
{
    return Result<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index)));
}

int CComboBox::GetLBText(int index, char* buffer) const
{
    return Result<int>(SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer)));
}

void CComboBox::GetLBText(int index, std::string& text) const
{
    // Goes through ItemText, so an invalid index yields an empty string rather than an error code.
    text = ItemText(*this, CB_GETLBTEXTLEN, CB_GETLBTEXT, index);
}

int CComboBox::GetLBTextLen(int index) const
{
    return Result<int>(SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(index)));
}

int CComboBox::FindString(int startAfter, const char* prefix) const
{
    // The start index goes in wParam and the prefix pointer in lParam; FindStringExact and
    // SelectString use the same layout.
    return Result<int>(SendMessage(CB_FINDSTRING, static_cast<WPARAM>(startAfter), reinterpret_cast<LPARAM>(prefix)));
}

int CComboBox::FindStringExact(int startAfter, const char* text) const
{
    return Result<int>(
        SendMessage(CB_FINDSTRINGEXACT, static_cast<WPARAM>(startAfter), reinterpret_cast<LPARAM>(text)));
}

int CComboBox::SelectString(int startAfter, const char* prefix)
{
    return Result<int>(
        SendMessage(CB_SELECTSTRING, static_cast<WPARAM>(startAfter), reinterpret_cast<LPARAM>(prefix)));
}

int CComboBox::SetItemData(int index, DWORD_PTR data)
{
    // The data is carried in lParam and read back by GetItemData.
    return Result<int>(SendMessage(CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data)));
}

DWORD_PTR CComboBox::GetItemData(int index) const
{
    return Result<DWORD_PTR>(SendMessage(CB_GETITEMDATA, static_cast<WPARAM>(index)));
}

void CComboBox::ShowDropDown(BOOL show)
{
    SendMessage(CB_SHOWDROPDOWN, static_cast<WPARAM>(show));
}

BOOL CComboBox::GetDroppedState() const
{
    return Result<BOOL>(SendMessage(CB_GETDROPPEDSTATE));
}

// ---- CListBox ------------------------------------------------------------------------------

BOOL CListBox::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return CreateEx(0, "ListBox", "", style | WS_CHILD, rect, parent, id);
}

int CListBox::AddString(const char* text)
{
    return Result<int>(SendMessage(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
}

int CListBox::InsertString(int index, const char* text)
{
    return Result<int>(SendMessage(LB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)));
}

int CListBox::DeleteString(UINT index)
{
    return Result<int>(SendMessage(LB_DELETESTRING, index));
}

void CListBox::ResetContent()
{
    SendMessage(LB_RESETCONTENT);
}

int CListBox::GetCount() const
{
    return Result<int>(SendMessage(LB_GETCOUNT));
}

int CListBox::GetCurSel() const
{
    return Result<int>(SendMessage(LB_GETCURSEL));
}

int CListBox::SetCurSel(int index)
{
    return Result<int>(SendMessage(LB_SETCURSEL, static_cast<WPARAM>(index)));
}

int CListBox::GetSel(int index) const
{
    return Result<int>(SendMessage(LB_GETSEL, static_cast<WPARAM>(index)));
}

int CListBox::SetSel(int index, BOOL select)
{
    // Here the select flag goes in wParam and the index in lParam, the reverse of the parameter
    // order; this is the layout LB_SETSEL expects.
    return Result<int>(SendMessage(LB_SETSEL, static_cast<WPARAM>(select), index));
}

int CListBox::GetSelCount() const
{
    return Result<int>(SendMessage(LB_GETSELCOUNT));
}

int CListBox::GetSelItems(int maxItems, int* items) const
{
    return Result<int>(SendMessage(LB_GETSELITEMS, static_cast<WPARAM>(maxItems), reinterpret_cast<LPARAM>(items)));
}

std::vector<int> CListBox::GetSelItems() const
{
    // Counts first so the buffer can be sized before asking for the indices.
    const int n = GetSelCount();
    // A count of zero, or a negative error count, returns an empty vector without a second
    // message.
    if (n <= 0) return {};
    std::vector<int> items(static_cast<size_t>(n));
    // The vector is trimmed to the count actually written. With 3 selected it stays at 3; an error
    // reply of -1 is clamped to 0 and leaves it empty.
    items.resize(static_cast<size_t>(std::max(0, GetSelItems(n, items.data()))));
    return items;
}

int CListBox::GetText(int index, char* buffer) const
{
    return Result<int>(SendMessage(LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer)));
}

void CListBox::GetText(int index, std::string& text) const
{
    // Same length-then-text read as CComboBox::GetLBText.
    text = ItemText(*this, LB_GETTEXTLEN, LB_GETTEXT, index);
}

int CListBox::GetTextLen(int index) const
{
    return Result<int>(SendMessage(LB_GETTEXTLEN, static_cast<WPARAM>(index)));
}

int CListBox::SetItemData(int index, DWORD_PTR data)
{
    return Result<int>(SendMessage(LB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data)));
}

DWORD_PTR CListBox::GetItemData(int index) const
{
    return Result<DWORD_PTR>(SendMessage(LB_GETITEMDATA, static_cast<WPARAM>(index)));
}

int CListBox::FindStringExact(int startAfter, const char* text) const
{
    return Result<int>(
        SendMessage(LB_FINDSTRINGEXACT, static_cast<WPARAM>(startAfter), reinterpret_cast<LPARAM>(text)));
}

int CListBox::GetTopIndex() const
{
    return Result<int>(SendMessage(LB_GETTOPINDEX));
}

int CListBox::SetTopIndex(int index)
{
    return Result<int>(SendMessage(LB_SETTOPINDEX, static_cast<WPARAM>(index)));
}

int CListBox::GetCaretIndex() const
{
    return Result<int>(SendMessage(LB_GETCARETINDEX));
}

int CListBox::SetCaretIndex(int index, BOOL scroll)
{
    // The index goes in wParam and the scroll flag in lParam.
    return Result<int>(SendMessage(LB_SETCARETINDEX, static_cast<WPARAM>(index), scroll));
}

// ---- CSliderCtrl -------------------------------------------------------------------------------

BOOL CSliderCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    // The class name is "Trackbar", the name registered for the slider in RegisterControlClasses.
    return CreateEx(0, "Trackbar", "", style | WS_CHILD, rect, parent, id);
}

void CSliderCtrl::SetRange(int minPos, int maxPos, BOOL redraw)
{
    // The minimum is set without redrawing, so only the maximum's message can repaint, once, when
    // redraw is TRUE.
    SendMessage(TBM_SETRANGEMIN, FALSE, minPos);
    SendMessage(TBM_SETRANGEMAX, static_cast<WPARAM>(redraw), maxPos);
}

void CSliderCtrl::SetRangeMin(int minPos, BOOL redraw)
{
    SendMessage(TBM_SETRANGEMIN, static_cast<WPARAM>(redraw), minPos);
}

void CSliderCtrl::SetRangeMax(int maxPos, BOOL redraw)
{
    SendMessage(TBM_SETRANGEMAX, static_cast<WPARAM>(redraw), maxPos);
}

void CSliderCtrl::GetRange(int& minPos, int& maxPos) const
{
    minPos = GetRangeMin();
    maxPos = GetRangeMax();
}

int CSliderCtrl::GetRangeMin() const
{
    return Result<int>(SendMessage(TBM_GETRANGEMIN));
}

int CSliderCtrl::GetRangeMax() const
{
    return Result<int>(SendMessage(TBM_GETRANGEMAX));
}

int CSliderCtrl::GetPos() const
{
    return Result<int>(SendMessage(TBM_GETPOS));
}

void CSliderCtrl::SetPos(int pos)
{
    // Always asks for a redraw, so the thumb moves on screen at once.
    SendMessage(TBM_SETPOS, TRUE, pos);
}

int CSliderCtrl::SetPageSize(int size)
{
    // The size goes in lParam with wParam 0; SetLineSize follows the same layout.
    return Result<int>(SendMessage(TBM_SETPAGESIZE, 0, size));
}

int CSliderCtrl::GetPageSize() const
{
    return Result<int>(SendMessage(TBM_GETPAGESIZE));
}

int CSliderCtrl::SetLineSize(int size)
{
    return Result<int>(SendMessage(TBM_SETLINESIZE, 0, size));
}

int CSliderCtrl::GetLineSize() const
{
    return Result<int>(SendMessage(TBM_GETLINESIZE));
}

void CSliderCtrl::SetTicFreq(int frequency)
{
    SendMessage(TBM_SETTICFREQ, static_cast<WPARAM>(frequency));
}

BOOL CSliderCtrl::SetTic(int position)
{
    // The position travels in lParam with wParam 0; the reply is cast to BOOL.
    return static_cast<BOOL>(SendMessage(TBM_SETTIC, 0, static_cast<LPARAM>(position)));
}

void CSliderCtrl::ClearTics(BOOL redraw)
{
    // The redraw flag goes in wParam.
    SendMessage(TBM_CLEARTICS, static_cast<WPARAM>(redraw), 0);
}

int CSliderCtrl::GetNumTics() const
{
    return static_cast<int>(const_cast<CSliderCtrl*>(this)->SendMessage(TBM_GETNUMTICS));
}

int CSliderCtrl::GetTic(int index) const
{
    return static_cast<int>(const_cast<CSliderCtrl*>(this)->SendMessage(TBM_GETTIC, static_cast<WPARAM>(index)));
}

// ---- CProgressCtrl ---------------------------------------------------------------------------------

BOOL CProgressCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return CreateEx(0, "Progress", "", style | WS_CHILD, rect, parent, id);
}

void CProgressCtrl::SetRange(short lower, short upper)
{
    // Each short is reinterpreted as 16 unsigned bits before packing, lower in the low word and
    // upper in the high word. SetRange(-1, 100) sends 0xFFFF and 0x0064.
    SendMessage(PBM_SETRANGE, 0, MAKELPARAM(static_cast<uint16_t>(lower), static_cast<uint16_t>(upper)));
}

void CProgressCtrl::SetRange32(int lower, int upper)
{
    // Full 32-bit bounds with no 16-bit wrap: lower goes in wParam and upper in lParam.
    SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(lower), upper);
}

void CProgressCtrl::GetRange(int& lower, int& upper) const
{
    // Zeroed first, so if the control fills nothing the caller gets 0 and 0.
    PBRANGE range{0, 0};
    // The structure receives both bounds; its fields are copied out below.
    SendMessage(PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
    lower = range.iLow;
    upper = range.iHigh;
}

int CProgressCtrl::GetPos() const
{
    return Result<int>(SendMessage(PBM_GETPOS));
}

int CProgressCtrl::SetPos(int pos)
{
    return Result<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(pos)));
}

int CProgressCtrl::OffsetPos(int delta)
{
    // The delta is added to the current position by the control rather than replacing it.
    return Result<int>(SendMessage(PBM_DELTAPOS, static_cast<WPARAM>(delta)));
}

int CProgressCtrl::SetStep(int step)
{
    return Result<int>(SendMessage(PBM_SETSTEP, static_cast<WPARAM>(step)));
}

int CProgressCtrl::StepIt()
{
    // The step size set by SetStep, and any wrap past the upper bound, are handled by the control,
    // not in this wrapper.
    return Result<int>(SendMessage(PBM_STEPIT));
}

namespace win {

// ---- Class registration ---------------------------------------------------------------------------

void RegisterControlClasses(WindowSystem& system)
{
    // Each entry gives the class name, a factory for the window's state model, a factory for the
    // wrapper object, the background colour and the cursor. The names must match those the Create
    // methods pass to CreateEx.
    system.RegisterClass({"Button", [] { return std::make_unique<ButtonModel>(); }, [] { return new CButton(); },
                          COLOR_BTNFACE, IDC_ARROW});
    system.RegisterClass({"Static", [] { return std::make_unique<StaticModel>(); }, [] { return new CStatic(); },
                          COLOR_BTNFACE, IDC_ARROW});
    // Edit is the one class here given the text-beam cursor.
    system.RegisterClass(
        {"Edit", [] { return std::make_unique<EditModel>(); }, [] { return new CEdit(); }, COLOR_WINDOW, IDC_IBEAM});
    system.RegisterClass({"ComboBox", [] { return std::make_unique<ComboModel>(); }, [] { return new CComboBox(); },
                          COLOR_WINDOW, IDC_ARROW});
    system.RegisterClass({"ListBox", [] { return std::make_unique<ListBoxModel>(); }, [] { return new CListBox(); },
                          COLOR_WINDOW, IDC_ARROW});
    system.RegisterClass({"Trackbar", [] { return std::make_unique<SliderModel>(); }, [] { return new CSliderCtrl(); },
                          COLOR_BTNFACE, IDC_ARROW});
    system.RegisterClass({"Progress", [] { return std::make_unique<ProgressModel>(); },
                          [] { return new CProgressCtrl(); }, COLOR_BTNFACE, IDC_ARROW});
    // Dialog and MDIClient register with null model and wrapper factories.
    system.RegisterClass({"Dialog", nullptr, nullptr, COLOR_BTNFACE, IDC_ARROW});
    system.RegisterClass({"MDIClient", nullptr, nullptr, COLOR_BTNSHADOW, IDC_ARROW});
    // Tree and bar classes register through their own functions, after the standard ones.
    RegisterTreeClass(system);
    RegisterBarClasses(system);
}

}  // namespace win
