/*
 * Builds dialog windows and their controls from resource templates, and runs them modal or
 * modeless. CreateFromTemplate sizes the frame around the template's client size, creates the
 * controls through CreateTemplateControls, records the default push button and sends
 * WM_INITDIALOG, whose handler calls the virtual OnInitDialog. DoModal wraps this in a nested loop
 * that disables the owner and dispatches messages, runs idle work or lets the prompter act until
 * EndDialog sets m_ended. Create does the same for modeless dialogs, without the loop. OnOK saves
 * through UpdateData, which runs DoDataExchange and, on a failure, focuses the last prepared
 * control and keeps the dialog open.
 */
#include "platform/win/dialogs/dialog.h"

#include "core/logger.h"
#include "platform/win/controls/control_models.h"
#include "platform/win/dialogs/data_exchange.h"
#include "platform/win/dialogs/dialog_keys.h"
#include "platform/win/window/message_queue.h"
#include "platform/win/window/prompter.h"
#include "platform/win/window/system.h"
#include "platform/win/window/window_system.h"

#include <algorithm>

namespace win {

// Custom returns the template's own class name string, so the pointer is valid only as long as the
// template is. The final return covers a kind value outside the enumerators.
const char* ControlClassName(const ControlTemplate& c)
{
    switch (c.kind) {
    case ControlKind::PushButton:
    case ControlKind::DefPushButton:
    case ControlKind::CheckBox:
    case ControlKind::RadioButton:
    case ControlKind::GroupBox:
    case ControlKind::OwnerDrawButton: return "Button";
    case ControlKind::Static:
    case ControlKind::StaticBitmap:
    case ControlKind::StaticFrame: return "Static";
    case ControlKind::Edit: return "Edit";
    case ControlKind::ComboDropList:
    case ControlKind::ComboDropDown: return "ComboBox";
    case ControlKind::ListBox:
    case ControlKind::ListBoxExtended: return "ListBox";
    case ControlKind::TreeView: return "TreeView";
    case ControlKind::Slider: return "Trackbar";
    case ControlKind::Progress: return "Progress";
    case ControlKind::Custom: return c.className.c_str();
    }
    return "Static";
}

DWORD ControlStyle(const ControlTemplate& c)
{
    // The template's style bits are kept and the kind's defaults are added on top. Radio buttons,
    // group boxes, statics and progress bars get no WS_TABSTOP here, so Tab reaches a radio group
    // only through the one-stop-per-group rule in dialog_keys.cpp.
    DWORD style = WS_CHILD | WS_VISIBLE | c.style;
    switch (c.kind) {
    case ControlKind::PushButton: style |= BS_PUSHBUTTON | WS_TABSTOP; break;
    case ControlKind::DefPushButton: style |= BS_DEFPUSHBUTTON | WS_TABSTOP; break;
    case ControlKind::CheckBox: style |= BS_AUTOCHECKBOX | WS_TABSTOP; break;
    case ControlKind::RadioButton: style |= BS_AUTORADIOBUTTON; break;
    case ControlKind::GroupBox: style |= BS_GROUPBOX; break;
    case ControlKind::OwnerDrawButton: style |= BS_OWNERDRAW | WS_TABSTOP; break;
    case ControlKind::Static: style |= SS_LEFT; break;
    case ControlKind::StaticBitmap: style |= SS_BITMAP; break;
    case ControlKind::StaticFrame: style |= SS_ETCHEDFRAME; break;
    case ControlKind::Edit: style |= ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP; break;
    case ControlKind::ComboDropList: style |= CBS_DROPDOWNLIST | WS_TABSTOP; break;
    case ControlKind::ComboDropDown: style |= CBS_DROPDOWN | WS_TABSTOP; break;
    case ControlKind::ListBox: style |= LBS_NOTIFY | WS_BORDER | WS_TABSTOP; break;
    case ControlKind::ListBoxExtended: style |= LBS_NOTIFY | LBS_EXTENDEDSEL | WS_BORDER | WS_TABSTOP; break;
    case ControlKind::TreeView: style |= TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | WS_BORDER | WS_TABSTOP; break;
    case ControlKind::Slider: style |= TBS_HORZ | WS_TABSTOP; break;
    case ControlKind::Progress: style |= WS_BORDER; break;
    case ControlKind::Custom: break;
    }
    return style;
}

bool CreateTemplateControls(const DialogTemplate& t, CWnd* parent)
{
    // Controls need a created parent window; without one, nothing is made.
    if (!parent || !parent->m_hWnd) return false;
    for (const ControlTemplate& c : t.controls) {
        // A combo box's template height is that of its field and its
        // dropped list together: the window is the field alone, or it would
        // lie over the controls below it.
        RECT rect = c.rect;
        if (c.kind == ControlKind::ComboDropList || c.kind == ControlKind::ComboDropDown)
            rect.bottom = std::min<int32_t>(rect.bottom, rect.top + kComboFieldHeight);
        const HWND hwnd = WindowSystem::Get().Create(c.exStyle, ControlClassName(c), c.text.c_str(), ControlStyle(c),
                                                     rect, parent->m_hWnd, c.id, nullptr, nullptr);
        // A failure stops at that control and leaves the ones made before it; CreateFromTemplate
        // then destroys the dialog window.
        if (!hwnd) {
            Logger::log("ERROR CreateTemplateControls control %u of template %u failed", 1, c.id, t.id);
            return false;
        }
    }
    return true;
}

}  // namespace win

CDialog::CDialog() = default;

CDialog::CDialog(UINT templateId, CWnd* parent) : m_pParentWnd(parent), m_templateId(templateId) {}

const win::MessageMap* CDialog::GetMessageMap() const
{
    // Built once on the first call and chained to CWnd's map as its base. WM_INITDIALOG, IDOK and
    // IDCANCEL go through forwarders, so overrides of the virtual OnInitDialog, OnOK and OnCancel
    // are reached.
    static const win::MessageMap map(CWnd::GetMessageMap(),
                                     {
                                         win::on::Message(WM_INITDIALOG, &CDialog::HandleInitDialog),
                                         win::on::Command(IDOK, &CDialog::OnOKCommand),
                                         win::on::Command(IDCANCEL, &CDialog::OnCancelCommand),
                                     });
    return &map;
}

BOOL CDialog::CreateFromTemplate(const win::DialogTemplate& t, CWnd* parent, bool modal)
{
    DWORD style = t.style;
    DWORD exStyle = 0;
    if (style & DS_MODALFRAME) exStyle |= WS_EX_DLGMODALFRAME;
    const bool child = (style & WS_CHILD) != 0;
    const bool visible = (style & WS_VISIBLE) != 0;
    // WS_VISIBLE is removed so the window is created hidden. It is shown only after the controls
    // exist and WM_INITDIALOG has run: below for modeless dialogs, and by DoModal for modal ones.
    style &= ~WS_VISIBLE;
    // The template gives the client size; the window adds its frame.
    win::WindowData probe;
    probe.style = style;
    probe.exStyle = exStyle;
    const RECT in = win::WindowSystem::Get().NonClientInsets(probe);
    // For example, a 200 by 100 template with insets of 3 left, 3 right, 22 top and 3 bottom gives
    // a 206 by 125 window.
    const int width = t.size.cx + in.left + in.right;
    const int height = t.size.cy + in.top + in.bottom;
    RECT rect{0, 0, width, height};
    if (!CreateEx(exStyle, "Dialog", t.caption.c_str(), style, rect, parent, 0)) return FALSE;
    // Only top-level dialogs are centred, on the given parent.
    if (!child) CenterWindow(parent);
    if (!win::CreateTemplateControls(t, this)) {
        DestroyWindow();
        return FALSE;
    }
    // If several buttons are DefPushButton, the last one in template order becomes the default.
    for (const auto& c : t.controls) {
        if (c.kind == win::ControlKind::DefPushButton) m_defaultId = c.id;
    }
    // Both flags are set before WM_INITDIALOG, so an EndDialog called from OnInitDialog already
    // counts: DoModal then neither shows the dialog nor enters its loop.
    m_modal = modal;
    m_ended = false;
    const LRESULT focusDefault = SendMessage(WM_INITDIALOG, 0, 0);
    // OnInitDialog may have destroyed the window, and creation then reports failure.
    if (!m_hWnd) return FALSE;
    // The focus goes to the first control that takes it (an edit with its
    // text selected, as Tab leaves it).
    if (focusDefault) win::FocusDialogControl(win::FirstTabStop(m_hWnd));
    // Modal dialogs are shown by DoModal instead. Child dialogs are shown without being activated.
    if (visible && !modal && m_hWnd) ShowWindow(child ? SW_SHOWNA : SW_SHOW);
    return m_hWnd != nullptr;
}

LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM)
{
    return OnInitDialog();
}

BOOL CDialog::Create(UINT templateId, CWnd* parent)
{
    m_templateId = templateId;
    // A null parent keeps the one given to the constructor.
    if (parent) m_pParentWnd = parent;
    const win::DialogTemplate* t = win::Resources::FindDialog(templateId);
    if (!t) {
        Logger::log("ERROR CDialog::Create no dialog resource %u", 1, templateId);
        return FALSE;
    }
    CWnd* owner = m_pParentWnd;
    // Top-level modeless dialogs without a parent are owned by the main window. Child dialogs get
    // no such fallback.
    if (!owner && !(t->style & WS_CHILD)) owner = AfxGetMainWnd();
    return CreateFromTemplate(*t, owner, false);
}

INT_PTR CDialog::DoModal()
{
    const win::DialogTemplate* t = win::Resources::FindDialog(m_templateId);
    if (!t) {
        Logger::log("ERROR CDialog::DoModal no dialog resource %u", 1, m_templateId);
        return -1;
    }
    // The program is ending: nobody is asked anything any more.
    if (win::ModalLoopsEnding()) return IDCANCEL;
    win::NestedLoop nested;
    CWnd* parent = m_pParentWnd ? m_pParentWnd : AfxGetMainWnd();
    // The owner is the top-level window of the parent; it takes no input
    // while the dialog runs.
    CWnd* owner = parent ? parent->GetTopLevelParent() : nullptr;
    // The owner is re-enabled at the end only if this call disabled it, so an owner already
    // disabled by an outer modal dialog stays disabled.
    const bool disableOwner = owner && owner->m_hWnd && owner->IsWindowEnabled();
    if (disableOwner) owner->EnableWindow(FALSE);
    // If the window goes away without EndDialog, the loop ends and this -1 is returned.
    m_modalResult = -1;
    if (!CreateFromTemplate(*t, owner, true)) {
        if (disableOwner && owner->m_hWnd) owner->EnableWindow(TRUE);
        return -1;
    }
    if (!m_ended) ShowWindow(SW_SHOW);

    while (!m_ended && m_hWnd) {
        if (win::ModalLoopsEnding()) {
            // The program is ending: the dialog ends as if cancelled, and
            // its caller goes on before the end comes.
            EndDialog(IDCANCEL);
            break;
        }
        MSG msg;
        if (win::MessageQueue::Get().Peek(msg, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                // The program ends: the quit goes on to the main loop.
                win::MessageQueue::Get().PostQuit(static_cast<int>(msg.wParam));
                EndDialog(IDCANCEL);
                break;
            }
            win::TranslateAndDispatch(msg);
            continue;
        }
        // Idle work runs with an increasing count until RunIdle returns false or a message
        // arrives. New work, or an EndDialog from an idle handler, then goes back to the loop
        // test.
        long count = 0;
        while (win::RunIdle(count++) && !win::MessageQueue::Get().HasWork()) {
        }
        if (win::MessageQueue::Get().HasWork() || m_ended) continue;
        if (win::IsInteractive()) {
            // The wait is bounded, so ModalLoopsEnding and m_ended are checked again even when no
            // message comes.
            win::MessageQueue::Get().WaitForWork(10);
            continue;
        }
        // Headless: the prompter plays the user.
        if (!win::GetPrompter().DriveModal(*this)) EndDialog(IDCANCEL);
    }
    // The owner is enabled again before the dialog window is destroyed and is then made active, so
    // it can take the activation back.
    if (disableOwner && owner->m_hWnd) owner->EnableWindow(TRUE);
    if (m_hWnd) DestroyWindow();
    if (owner && owner->m_hWnd) owner->SetActiveWindow();
    m_modal = false;
    return m_modalResult;
}

void CDialog::EndDialog(int result)
{
    // EndDialog only records the result and the end. A modal dialog's window is destroyed by
    // DoModal once its loop sees m_ended; a modeless one is only hidden and stays alive.
    m_modalResult = result;
    m_ended = true;
    if (!m_modal && m_hWnd) ShowWindow(SW_HIDE);
}

BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK()
{
    // A failed save leaves the dialog open, with the focus already moved by UpdateData.
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

void CDialog::OnClose()
{
    const HWND cancel = win::WindowSystem::Get().ChildById(m_hWnd, IDCANCEL);
    // Sent as a click of the Cancel button, so it goes through the IDCANCEL entry of the message
    // map to OnCancel. The lParam is whatever ChildById found for IDCANCEL.
    SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
}

BOOL CDialog::UpdateData(BOOL saveAndValidate)
{
    // Each call uses a fresh exchange, so a failure in an earlier call does not block this one.
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    if (dx.Failed()) {
        // m_idLastControl is the id last passed to PrepareCtrl, the control whose value failed. It
        // gets the focus when the dialog has it.
        if (CWnd* control = GetDlgItem(static_cast<int>(dx.m_idLastControl))) control->SetFocus();
        return FALSE;
    }
    return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

DWORD CDialog::GetDefID() const
{
    // With no DefPushButton in the template and no SetDefID, Enter presses IDOK.
    return m_defaultId ? m_defaultId : static_cast<DWORD>(IDOK);
}

void CDialog::GotoDlgCtrl(CWnd* control)
{
    if (control) control->SetFocus();
}

void CDialog::NextDlgCtrl()
{
    HWND focus = win::WindowSystem::Get().GetFocus();
    // The focused window is walked up to its ancestor that is a direct child of the dialog,
    // because NextTabStop searches only the dialog's children. A focus outside the dialog ends at
    // null, and tabbing then starts at the first stop.
    while (focus && win::WindowSystem::Get().Find(focus) && win::WindowSystem::Get().Find(focus)->parent != m_hWnd)
        focus = win::WindowSystem::Get().Find(focus)->parent;
    win::FocusDialogControl(win::NextTabStop(m_hWnd, focus, false));
}

void CDialog::PrevDlgCtrl()
{
    HWND focus = win::WindowSystem::Get().GetFocus();
    // This is the same climb as NextDlgCtrl. With no focus inside the dialog, the search starts at
    // the last stop.
    while (focus && win::WindowSystem::Get().Find(focus) && win::WindowSystem::Get().Find(focus)->parent != m_hWnd)
        focus = win::WindowSystem::Get().Find(focus)->parent;
    win::FocusDialogControl(win::NextTabStop(m_hWnd, focus, true));
}

BOOL CDialog::PreTranslateMessage(MSG* msg)
{
    if (!msg || !m_hWnd) return FALSE;
    // Keys typed in this dialog or its controls: Tab and the arrows move
    // between the controls, Enter presses the focused or the default
    // button, Escape cancels, mnemonics reach their controls.
    win::DialogKeyRules rules;
    rules.defaultId = GetDefID();
    rules.escapeCancels = true;
    return win::HandleDialogKey(m_hWnd, *msg, rules) ? TRUE : FALSE;
}
