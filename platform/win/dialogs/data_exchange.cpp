/*
 * Implements dialog data exchange: the DDX_ functions copy a member into a control when loading
 * and out of it when saving, and the DDV_ functions check a saved value against a range or a
 * length. Each first asks dx->Active(), then finds its control through PrepareCtrl or
 * PrepareEditCtrl. Bad input is reported by showing a message box and calling Fail, which sets
 * m_failed. Text conversions go through the trimming, parsing and message helpers defined before
 * them.
 */
#include "platform/win/dialogs/data_exchange.h"

#include "core/logger.h"
#include "platform/win/controls/control_models.h"
#include "platform/win/window/wnd.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace win {

// Taking long long lets unsigned and long bounds print without wrapping.
std::string IntegerRangeMessage(long long minValue, long long maxValue)
{
    return "Enter a whole number from " + std::to_string(minValue) + " to " + std::to_string(maxValue) + ".";
}

std::string NumberRangeMessage(double minValue, double maxValue)
{
    char text[128];
    // %g drops trailing zeros: bounds of 1.0 and 1638.0 print as 1 and 1638.
    snprintf(text, sizeof text, "Enter a number from %g to %g.", minValue, maxValue);
    return text;
}

std::string NotAnIntegerMessage()
{
    return "Enter a whole number.";
}

std::string NotANumberMessage()
{
    return "Enter a number.";
}

std::string TooManyCharsMessage(int maxChars)
{
    return "Enter no more than " + std::to_string(maxChars) + " characters.";
}

}  // namespace win

namespace {

void Complain(CDataExchange* dx, const std::string& text)
{
    // Every caller returns right after this, so the member being exchanged keeps its old value.
    AfxMessageBox(text.c_str(), MB_OK | MB_ICONEXCLAMATION);
    dx->Fail();
}

std::string Trim(const std::string& text)
{
    // Only spaces and tabs are trimmed, so "  42\t" parses but a trailing line break makes the
    // text fail.
    const size_t a = text.find_first_not_of(" \t");
    if (a == std::string::npos) return std::string();
    const size_t b = text.find_last_not_of(" \t");
    return text.substr(a, b - a + 1);
}

bool ParseInteger(const std::string& text, long long minValue, long long maxValue, long long& out)
{
    const std::string t = Trim(text);
    if (t.empty()) return false;
    char* end = nullptr;
    errno = 0;
    // Base 10 only: "0x10" stops at the x and fails the end check. Overflow sets errno and fails,
    // as does a value beyond the caller's bounds, e.g. "-1" for unsigned with bounds 0 to
    // UINT_MAX.
    const long long v = strtoll(t.c_str(), &end, 10);
    if (errno != 0 || !end || *end != '\0' || v < minValue || v > maxValue) return false;
    out = v;
    return true;
}

bool ParseNumber(const std::string& text, double& out)
{
    const std::string t = Trim(text);
    if (t.empty()) return false;
    char* end = nullptr;
    errno = 0;
    // No range is checked here, only that the whole text is a number; "1e3" is accepted as 1000.
    const double v = strtod(t.c_str(), &end);
    if (errno == ERANGE || !end || *end != '\0') return false;
    out = v;
    return true;
}

std::string ControlText(HWND hwnd)
{
    CWnd* control = CWnd::FromHandle(hwnd);
    return control ? control->GetWindowText() : std::string();
}

void SetControlText(HWND hwnd, const std::string& text)
{
    if (CWnd* control = CWnd::FromHandle(hwnd)) control->SetWindowText(text.c_str());
}

template <class T>
void TextInteger(CDataExchange* dx, int id, T& value, long long minValue, long long maxValue, bool isSigned)
{
    if (!dx->Active()) return;
    const HWND hwnd = dx->PrepareEditCtrl(static_cast<UINT>(id));
    if (!hwnd) return;
    if (!dx->m_bSaveAndValidate) {
        // The cast follows the type's sign, so an unsigned value above INT_MAX prints as a
        // positive number.
        SetControlText(hwnd, isSigned ? std::to_string(static_cast<long long>(value))
                                      : std::to_string(static_cast<unsigned long long>(value)));
        return;
    }
    long long parsed = 0;
    if (!ParseInteger(ControlText(hwnd), minValue, maxValue, parsed)) {
        Complain(dx, win::NotAnIntegerMessage());
        return;
    }
    // The bounds passed in are those of T, so the cast cannot change the value.
    value = static_cast<T>(parsed);
}

template <class T>
void TextNumber(CDataExchange* dx, int id, T& value, int digits)
{
    if (!dx->Active()) return;
    const HWND hwnd = dx->PrepareEditCtrl(static_cast<UINT>(id));
    if (!hwnd) return;
    if (!dx->m_bSaveAndValidate) {
        // Enough digits to give the value back unchanged when it is read.
        char text[64];
        // For example, 12.5 prints as "12.5" and 1638.0 as "1638".
        snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        SetControlText(hwnd, text);
        return;
    }
    double parsed = 0;
    if (!ParseNumber(ControlText(hwnd), parsed)) {
        Complain(dx, win::NotANumberMessage());
        return;
    }
    value = static_cast<T>(parsed);
}

}  // namespace

HWND CDataExchange::PrepareCtrl(UINT id)
{
    // Recorded before the lookup, even when it fails, so DDV_MaxChars acts on the control just
    // prepared.
    m_idLastControl = id;
    const HWND hwnd = m_pDlgWnd ? ::GetDlgItem(m_pDlgWnd->m_hWnd, static_cast<int>(id)) : nullptr;
    // A null dialog and a missing id both log, mark the exchange failed and return null, which
    // every caller checks before touching the control.
    if (!hwnd) {
        Logger::log("ERROR CDataExchange::PrepareCtrl the dialog has no control %u", 1, id);
        Fail();
    }
    return hwnd;
}

void CDataExchange::Fail()
{
    m_failed = true;
}

void DDX_Text(CDataExchange* dx, int id, int& value)
{
    TextInteger(dx, id, value, INT_MIN, INT_MAX, true);
}

void DDX_Text(CDataExchange* dx, int id, unsigned& value)
{
    TextInteger(dx, id, value, 0, UINT_MAX, false);
}

void DDX_Text(CDataExchange* dx, int id, long& value)
{
    TextInteger(dx, id, value, LONG_MIN, LONG_MAX, true);
}

void DDX_Text(CDataExchange* dx, int id, float& value)
{
    TextNumber(dx, id, value, FLT_DIG);
}

void DDX_Text(CDataExchange* dx, int id, double& value)
{
    TextNumber(dx, id, value, DBL_DIG);
}

void DDX_Text(CDataExchange* dx, int id, std::string& value)
{
    if (!dx->Active()) return;
    const HWND hwnd = dx->PrepareEditCtrl(static_cast<UINT>(id));
    if (!hwnd) return;
    // Strings pass through as they are, without trimming.
    if (dx->m_bSaveAndValidate) value = ControlText(hwnd);
    else SetControlText(hwnd, value);
}

void DDX_Check(CDataExchange* dx, int id, int& value)
{
    if (!dx->Active()) return;
    const HWND hwnd = dx->PrepareCtrl(static_cast<UINT>(id));
    if (!hwnd) return;
    // The raw BM_GETCHECK result is stored: 0 unchecked, 1 checked, 2 for the indeterminate state
    // of a three-state box.
    if (dx->m_bSaveAndValidate) value = static_cast<int>(::SendMessage(hwnd, BM_GETCHECK, 0, 0));
    else ::SendMessage(hwnd, BM_SETCHECK, static_cast<WPARAM>(value), 0);
}

void DDX_Radio(CDataExchange* dx, int id, int& value)
{
    if (!dx->Active()) return;
    const HWND first = dx->PrepareCtrl(static_cast<UINT>(id));
    if (!first) return;
    // The group starts at the control with this id; value is an index into it.
    const std::vector<HWND> group = win::RadioGroupOf(first);
    if (dx->m_bSaveAndValidate) {
        // Stays -1 when no button in the group is checked; otherwise the first checked one wins.
        value = -1;
        for (size_t i = 0; i < group.size(); ++i) {
            if (::SendMessage(group[i], BM_GETCHECK, 0, 0) == BST_CHECKED) {
                value = static_cast<int>(i);
                break;
            }
        }
        return;
    }
    // Loading checks button number value and clears the rest; a value outside the group, such as
    // -1, clears them all.
    for (size_t i = 0; i < group.size(); ++i)
        ::SendMessage(group[i], BM_SETCHECK, static_cast<int>(i) == value ? BST_CHECKED : BST_UNCHECKED, 0);
}

void DDX_CBString(CDataExchange* dx, int id, std::string& value)
{
    if (!dx->Active()) return;
    const HWND hwnd = dx->PrepareCtrl(static_cast<UINT>(id));
    if (!hwnd) return;
    win::WindowData* w = win::WindowSystem::Get().Find(hwnd);
    // The low two style bits give the combo box type; a window the system cannot find counts as a
    // drop-down list.
    const bool editable = w && (w->style & 3) != CBS_DROPDOWNLIST;
    if (dx->m_bSaveAndValidate) {
        value = ControlText(hwnd);
        return;
    }
    // A drop-down list shows no free text, so it takes CB_SELECTSTRING, which picks the first item
    // beginning with value, ignoring case, and leaves the selection alone when none does.
    if (editable) {
        const LRESULT found = ::SendMessage(hwnd, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                            reinterpret_cast<LPARAM>(value.c_str()));
        if (found >= 0) ::SendMessage(hwnd, CB_SETCURSEL, static_cast<WPARAM>(found), 0);
        // The edit shows value even when no item matched it exactly.
        SetControlText(hwnd, value);
    } else {
        ::SendMessage(hwnd, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(value.c_str()));
    }
}

void DDX_CBIndex(CDataExchange* dx, int id, int& value)
{
    if (!dx->Active()) return;
    const HWND hwnd = dx->PrepareCtrl(static_cast<UINT>(id));
    if (!hwnd) return;
    // CB_GETCURSEL gives -1 when nothing is selected, and loading -1 clears the selection.
    if (dx->m_bSaveAndValidate) value = static_cast<int>(::SendMessage(hwnd, CB_GETCURSEL, 0, 0));
    else ::SendMessage(hwnd, CB_SETCURSEL, static_cast<WPARAM>(value), 0);
}

void DDX_LBIndex(CDataExchange* dx, int id, int& value)
{
    if (!dx->Active()) return;
    const HWND hwnd = dx->PrepareCtrl(static_cast<UINT>(id));
    if (!hwnd) return;
    if (dx->m_bSaveAndValidate) value = static_cast<int>(::SendMessage(hwnd, LB_GETCURSEL, 0, 0));
    else ::SendMessage(hwnd, LB_SETCURSEL, static_cast<WPARAM>(value), 0);
}

void DDX_Slider(CDataExchange* dx, int id, int& value)
{
    if (!dx->Active()) return;
    const HWND hwnd = dx->PrepareCtrl(static_cast<UINT>(id));
    if (!hwnd) return;
    // TRUE in wParam makes the slider redraw at its new position.
    if (dx->m_bSaveAndValidate) value = static_cast<int>(::SendMessage(hwnd, TBM_GETPOS, 0, 0));
    else ::SendMessage(hwnd, TBM_SETPOS, TRUE, value);
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control)
{
    // A control already attached is left alone, so repeated exchanges subclass it only once.
    if (!dx->Active() || control.m_hWnd) return;
    const HWND hwnd = dx->PrepareCtrl(static_cast<UINT>(id));
    if (hwnd && !control.SubclassWindow(hwnd)) dx->Fail();
}

namespace {
template <class T>
void CheckRange(CDataExchange* dx, T value, T minValue, T maxValue, const std::string& message)
{
    // The caller builds the message even when loading; it is shown only when saving finds the
    // value outside the range, e.g. 300 against 0 to 255.
    if (!dx->m_bSaveAndValidate || !dx->Active()) return;
    if (value < minValue || value > maxValue) Complain(dx, message);
}
}  // namespace

void DDV_MinMaxInt(CDataExchange* dx, int value, int minValue, int maxValue)
{
    CheckRange(dx, value, minValue, maxValue, win::IntegerRangeMessage(minValue, maxValue));
}

void DDV_MinMaxUInt(CDataExchange* dx, unsigned value, unsigned minValue, unsigned maxValue)
{
    CheckRange(dx, value, minValue, maxValue, win::IntegerRangeMessage(minValue, maxValue));
}

void DDV_MinMaxLong(CDataExchange* dx, long value, long minValue, long maxValue)
{
    CheckRange(dx, value, minValue, maxValue, win::IntegerRangeMessage(minValue, maxValue));
}

void DDV_MinMaxFloat(CDataExchange* dx, float value, float minValue, float maxValue)
{
    CheckRange(dx, value, minValue, maxValue, win::NumberRangeMessage(minValue, maxValue));
}

void DDV_MinMaxDouble(CDataExchange* dx, double value, double minValue, double maxValue)
{
    CheckRange(dx, value, minValue, maxValue, win::NumberRangeMessage(minValue, maxValue));
}

void DDV_MaxChars(CDataExchange* dx, const std::string& value, int maxChars)
{
    if (!dx->m_bSaveAndValidate) {
        // Loading: the edit takes no more than that many characters.
        if (dx->Active() && dx->m_idLastControl)
            ::SendMessage(::GetDlgItem(dx->m_pDlgWnd->m_hWnd, static_cast<int>(dx->m_idLastControl)), EM_LIMITTEXT,
                          static_cast<WPARAM>(maxChars), 0);
        return;
    }
    // The length is value.size(), a count of bytes: against a limit of 3, "abc" passes and "abcd"
    // fails.
    if (dx->Active() && static_cast<int>(value.size()) > maxChars) Complain(dx, win::TooManyCharsMessage(maxChars));
}
