/*
 * Asks the program's questions: message boxes, file choosers, page setup, print, popup menus and
 * the end of a drag. Each question builds a DialogTemplate and a PromptDialog whose callbacks
 * (init, accept, notify) and end buttons shape its behaviour. RunModal adds the template to the
 * "presenter" resource module and runs it modally. Off the user-interface thread every question
 * returns its safe answer without showing anything. While the presenter runs, the file chooser and
 * print dialog first try GTK's. Open message boxes are recorded in m_openBoxes for as long as they
 * run, so CancelMessageBoxes can end them.
 */
#include "platform/win/present_x11/x11_prompter.h"

#include "platform/win/present_x11/gtk_file_chooser.h"
#include "platform/win/present_x11/gtk_printing.h"
#include "platform/win/present_x11/x11_presenter.h"

#include "core/logger.h"
#include "platform/win/controls/control_models.h"
#include "platform/win/dialogs/dialog.h"
#include "platform/win/services/file_system.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/menus/menu_loop.h"
#include "platform/win/window/message_queue.h"
#include "platform/win/window/system.h"
#include "platform/win/window/user_input.h"
#include "platform/win/window/win_defs_menus.h"
#include "platform/win/frames/win_app.h"
#include "platform/win/window/window_system.h"
#include "platform/win/window/wnd.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

namespace win {

namespace {

// Template ids of the presenter's own module (looked up first while one of
// its dialogs is made).
constexpr UINT kMessageBoxId = 0x7E01;
constexpr UINT kFileDialogId = 0x7E02;
constexpr UINT kPrintId = 0x7E03;
constexpr UINT kPageSetupId = 0x7E04;
constexpr UINT kPopupMenuId = 0x7E05;

// Ids of the controls inside the presenter's dialogs; the buttons use IDOK, IDCANCEL and the other
// answer ids, so these never clash with them.
constexpr UINT kEditId = 1000;
constexpr UINT kListId = 1001;
constexpr UINT kFromId = 1002;
constexpr UINT kToId = 1003;

// Spacing and button size used by LayoutMessageBox, in the same units as the templates' RECTs.
constexpr int kMargin = 12;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kGap = 6;

// A dialog of the presenter: the buttons in `ends` end it with their id,
// after `accept` agreed; Escape and closing give `escape` (none: ignored).
class PromptDialog : public CDialog {
public:
    // The template id must be the one RunModal adds to the module, or DoModal finds no template.
    explicit PromptDialog(UINT templateId, CWnd* owner = nullptr) : CDialog(templateId, owner) {}
    // Button ids that end the dialog with their own id; an id not listed here goes to the base
    // class, except IDCANCEL, which ends with `escape`.
    std::set<int> ends;
    // Keys that press a button at once: the buttons' mnemonics (upper case).
    std::vector<std::pair<char, int>> mnemonics;
    // The buttons the arrows and Tab move between, in order.
    std::vector<int> buttons;
    // Returned on Escape or close; with escapeAllowed false those are swallowed and the dialog
    // stays.
    int escape = IDCANCEL;
    bool escapeAllowed = true;
    // F1 asks the application's help for this context (0: F1 does nothing).
    DWORD helpContext = 0;
    // Runs at the start of OnInitDialog, so it can fill controls and move the keyboard before the
    // focus check there.
    std::function<void(PromptDialog&)> init;
    // Called before an end button closes the dialog; false keeps it open, so the button's id is
    // never returned.
    std::function<bool(PromptDialog&, int id)> accept;
    // Notifications of the controls: (id, code) → true when handled.
    std::function<bool(PromptDialog&, UINT id, UINT code)> notify;

    // Empty when no control has this id.
    std::string Text(int id) const
    {
        CWnd* control = GetDlgItem(id);
        return control ? control->GetWindowText() : std::string();
    }
    HWND Item(int id) const { return ::GetDlgItem(m_hWnd, id); }

    // init runs first because the return value depends on where the keyboard is after it: FALSE
    // when init focused one of the dialog's own controls.
    BOOL OnInitDialog() override
    {
        if (init) init(*this);
        // A dialog that gave a control the keyboard itself keeps it there;
        // else the first control that takes it gets it.
        const HWND focus = WindowSystem::Get().GetFocus();
        const WindowData* f = WindowSystem::Get().Find(focus);
        return f && f->parent == m_hWnd ? FALSE : TRUE;
    }
    BOOL PreTranslateMessage(MSG* msg) override
    {
        // Order matters: mnemonics win over F1, and arrows move only while a listed button has the
        // keyboard; any true consumes the key, anything else (Tab, Enter, arrows in an edit) goes
        // to the base class.
        if (msg && (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN) && m_hWnd && OwnsKey(*msg) &&
            (PressMnemonic(static_cast<UINT>(msg->wParam)) || ShowHelp(*msg) ||
             (OnButton(msg->hwnd) && MoveBetweenButtons(static_cast<UINT>(msg->wParam)))))
            return TRUE;
        return CDialog::PreTranslateMessage(msg);
    }
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override
    {
        const UINT id = LOWORD(wParam);
        const UINT code = HIWORD(wParam);
        // A nonzero lParam is the control's handle, so menu and accelerator commands never reach
        // notify; when notify handles the command, the button logic below is skipped.
        if (lParam && notify && notify(*this, id, code)) return TRUE;
        if (code != BN_CLICKED) return CDialog::OnCommand(wParam, lParam);
        // IDCANCEL in `ends` (message boxes with Cancel) takes this path, so it returns IDCANCEL
        // without consulting escapeAllowed.
        if (ends.count(static_cast<int>(id))) {
            if (!accept || accept(*this, static_cast<int>(id))) EndDialog(static_cast<int>(id));
            return TRUE;
        }
        // Reached when IDCANCEL is not an end button, for example in the file chooser where only
        // IDOK is.
        if (id == static_cast<UINT>(IDCANCEL)) {
            // Escape or the window's close box.
            if (escapeAllowed) EndDialog(escape);
            return TRUE;
        }
        return CDialog::OnCommand(wParam, lParam);
    }

private:
    // Keys typed in the dialog itself or one of its controls.
    bool OwnsKey(const MSG& msg) const
    {
        // A window the system does not know never counts, even if its handle matches.
        const WindowData* target = WindowSystem::Get().Find(msg.hwnd);
        return target && (msg.hwnd == m_hWnd || target->parent == m_hWnd);
    }
    bool OnButton(HWND hwnd) const
    {
        return std::any_of(buttons.begin(), buttons.end(), [&](int id) { return Item(id) == hwnd; });
    }
    // F1: the help the question names; the question stays.
    bool ShowHelp(const MSG& msg)
    {
        // Only WM_KEYDOWN counts, so Alt+F1 falls through; F1 is consumed even when there is no
        // application to ask.
        if (msg.message != WM_KEYDOWN || msg.wParam != VK_F1 || !helpContext) return false;
        if (CWinApp* app = AfxGetApp()) app->WinHelp(helpContext, HELP_CONTEXT);
        return true;
    }
    // A button's letter, with or without Alt, presses it.
    bool PressMnemonic(UINT key)
    {
        for (const auto& [letter, id] : mnemonics) {
            // Letter keys' virtual-key codes equal their upper-case ASCII letters, so 'y', 'Y' and
            // Alt+Y all match 'Y'.
            if (key != static_cast<UINT>(letter)) continue;
            // Sends a click with the button's handle, so OnCommand treats it as a real press,
            // including the accept check.
            SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(Item(id)));
            return true;
        }
        return false;
    }
    // The arrows walk the buttons (Tab walks every control, as in any
    // dialog); the one reached is what Enter presses.
    bool MoveBetweenButtons(UINT key)
    {
        // With one button there is nowhere to move; the arrow goes to the base class.
        if (buttons.size() < 2) return false;
        int step = 0;
        if (key == VK_RIGHT || key == VK_DOWN) step = 1;
        else if (key == VK_LEFT || key == VK_UP) step = -1;
        if (!step) return false;
        // Starts from the current default button, or from the first listed button when the default
        // is not among them.
        const auto at = std::find(buttons.begin(), buttons.end(), static_cast<int>(GetDefID()));
        const int n = static_cast<int>(buttons.size());
        const int from = at == buttons.end() ? 0 : static_cast<int>(at - buttons.begin());
        // Wraps around: with three buttons at index 0 and step -1, (0 - 1 + 3) % 3 = 2, the last
        // button.
        const int to = buttons[static_cast<size_t>((from + step + n) % n)];
        SetDefID(static_cast<UINT>(to));
        if (CWnd* button = GetDlgItem(to)) button->SetFocus();
        // Repaints so the old and new default buttons show their changed look.
        Invalidate(TRUE);
        return true;
    }
};

// The scope makes the module's templates found first while DoModal builds the dialog; the template
// stays added after the scope ends.
int RunModal(DialogTemplate t, PromptDialog& dialog)
{
    ResourceModule& module = Resources::Module("presenter");
    module.AddDialog(std::move(t));
    ModuleScope scope(module);
    return static_cast<int>(dialog.DoModal());
}

// An empty text is measured as a space so its height is still real, then given zero width.
SIZE Measure(const std::string& text)
{
    CDC dc;
    SIZE size = dc.GetTextExtent(text.empty() ? std::string(" ") : text);
    if (text.empty()) size.cx = 0;
    return size;
}

// Splits at '\n' and drops a trailing '\r', so "a\r\nb" gives {"a", "b"}; a final newline adds no
// empty line, and empty text gives one empty line so the box still has a text row.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    if (lines.empty()) lines.emplace_back();
    return lines;
}

// Buttons in left-to-right order; MB_OK and any unknown type give OK alone.
std::vector<std::pair<int, std::string>> ButtonsOf(UINT type)
{
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case MB_ABORTRETRYIGNORE: return {{IDABORT, "Abort"}, {IDRETRY, "Retry"}, {IDIGNORE, "Ignore"}};
    case MB_YESNOCANCEL: return {{IDYES, "Yes"}, {IDNO, "No"}, {IDCANCEL, "Cancel"}};
    case MB_YESNO: return {{IDYES, "Yes"}, {IDNO, "No"}};
    case MB_RETRYCANCEL: return {{IDRETRY, "Retry"}, {IDCANCEL, "Cancel"}};
    default: return {{IDOK, "OK"}};
    }
}

// The letter that answers with a button, as the platform's message boxes
// have them: OK and Cancel are Enter and Escape, the others their first
// letter.
char MnemonicOf(int id)
{
    switch (id) {
    case IDYES: return 'Y';
    case IDNO: return 'N';
    case IDABORT: return 'A';
    case IDRETRY: return 'R';
    case IDIGNORE: return 'I';
    default: return 0;
    }
}

// The window a question belongs to: the one named, else the window the
// user is working in, else the main window.
CWnd* OwnerFor(HWND requested)
{
    WindowSystem& system = WindowSystem::Get();
    // A child handle is lifted to its top-level window; a handle that is no longer a window is
    // ignored.
    HWND owner = requested && system.IsWindow(requested) ? system.TopLevelOf(requested) : nullptr;
    if (!owner) {
        const HWND active = system.TopLevelOf(system.GetActiveWindow());
        // An active window that is hidden is passed over, falling back to the main window.
        if (active && system.IsVisible(active)) owner = active;
    }
    if (owner) return CWnd::FromHandle(owner);
    return AfxGetMainWnd();
}

// Questions come from the user-interface thread; anywhere else nobody can
// answer, and the safe answer is given.
bool OnUiThread(const char* what)
{
    if (WindowSystem::Get().IsUiThread()) return true;
    Logger::log("ERROR InteractivePrompter %s asked off the user-interface thread", 1, what);
    return false;
}

std::string HomeFolder()
{
    // An empty HOME counts as unset.
    const char* home = std::getenv("HOME");
    return home && *home ? home : CurrentFolder();
}

// The patterns of the filter's entry `index` (1-based); everything when
// it has none.
std::vector<std::string> Patterns(const std::string& filter, int index)
{
    const std::vector<FilterEntry> entries = ParseFilter(filter);
    // An index of 0 or less is treated as 1; an index past the entries gives no patterns and so
    // "*", e.g. index 3 with two entries.
    const size_t at = static_cast<size_t>(std::max(1, index) - 1);
    std::vector<std::string> patterns = at < entries.size() ? entries[at].patterns : std::vector<std::string>{};
    if (patterns.empty()) patterns.emplace_back("*");
    return patterns;
}

}  // namespace

// Width is the wider of the longest line and the button row, plus a margin each side. For example,
// two buttons take 2 * 75 + 6 = 156; with a widest line of 100 the width is 156 + 24 = 180, and
// the buttons start at (180 - 156) / 2 = 12. Height is margin, text rows, margin, button, margin.
MessageBoxLayout LayoutMessageBox(const MessageBoxRequest& request)
{
    MessageBoxLayout layout;
    const std::vector<std::string> lines = Lines(request.text);
    // Each row is the height of "Ag" plus 2, so every line gets the same row whatever letters it
    // holds.
    int textWidth = 0, lineHeight = Measure("Ag").cy + 2;
    for (const std::string& line : lines) textWidth = std::max<int>(textWidth, Measure(line).cx);
    const auto buttons = ButtonsOf(request.type);
    const int count = static_cast<int>(buttons.size());
    const int buttonsWidth = count * kButtonWidth + (count - 1) * kGap;
    layout.width = std::max(textWidth, buttonsWidth) + 2 * kMargin;
    const int textHeight = static_cast<int>(lines.size()) * lineHeight;
    const int top = kMargin + textHeight + kMargin;
    layout.height = top + kButtonHeight + kMargin;
    int x = (layout.width - buttonsWidth) / 2;
    // Button rectangles are stored in ButtonsOf order; MessageBox pairs them with its buttons by
    // index.
    for (const auto& [id, label] : buttons) {
        layout.buttons.emplace_back(id, RECT{x, top, x + kButtonWidth, top + kButtonHeight});
        x += kButtonWidth + kGap;
    }
    return layout;
}

int InteractivePrompter::MessageBox(const MessageBoxRequest& request)
{
    // Off the UI thread nothing is shown and nothing is logged as asked.
    if (!OnUiThread("MessageBox")) return SafeMessageBoxAnswer(request.type);
    // The log a user sends says what the program asked.
    Logger::log("Asked: %s", 4, request.text.c_str());
    const MessageBoxLayout layout = LayoutMessageBox(request);
    DialogTemplate t;
    t.id = kMessageBoxId;
    t.caption = request.caption.empty() ? "Message" : request.caption;
    t.size = SIZE{layout.width, layout.height};
    // Lines and row height are computed the same way as in the layout, so the rows fill exactly
    // the height it gave.
    const std::vector<std::string> lines = Lines(request.text);
    const int lineHeight = Measure("Ag").cy + 2;
    int y = kMargin;
    for (const std::string& line : lines) {
        t.controls.push_back({0, ControlKind::Static, RECT{kMargin, y, layout.width - kMargin, y + lineHeight}, line});
        y += lineHeight;
    }
    const auto buttons = ButtonsOf(request.type);
    // Only the MB_DEFBUTTON2 bit is checked; a box with one button falls back to the first.
    const size_t preferred = (request.type & MB_DEFBUTTON2) ? 1 : 0;
    const size_t defaultIndex = preferred < buttons.size() ? preferred : 0;
    PromptDialog dialog(t.id, OwnerFor(request.owner));
    for (size_t i = 0; i < buttons.size(); ++i) {
        const int id = buttons[i].first;
        const ControlKind kind = i == defaultIndex ? ControlKind::DefPushButton : ControlKind::PushButton;
        t.controls.push_back({static_cast<UINT>(id), kind, layout.buttons[i].second, buttons[i].second});
        dialog.ends.insert(id);
        dialog.buttons.push_back(id);
        // OK and Cancel get no letter; Enter and Escape answer with them.
        if (const char letter = MnemonicOf(id)) dialog.mnemonics.emplace_back(letter, id);
    }
    // Escape: Cancel when offered, OK when it is the only answer, else nothing.
    const bool hasCancel = dialog.ends.count(IDCANCEL) > 0;
    // MB_YESNO has no Cancel and two buttons, so Escape and the close box do nothing; with MB_OK
    // alone, Escape answers IDOK.
    dialog.escapeAllowed = hasCancel || buttons.size() == 1;
    dialog.escape = hasCancel ? IDCANCEL : buttons.front().first;
    const int defaultId = buttons[defaultIndex].first;
    // Focusing the default button makes it the one Enter presses and the start for the arrow keys.
    dialog.init = [defaultId](PromptDialog& d) {
        d.SetDefID(static_cast<UINT>(defaultId));
        if (CWnd* button = d.GetDlgItem(defaultId)) button->SetFocus();
    };
    dialog.helpContext = request.helpContext;
    // The dialog lives on this stack frame; it is removed from m_openBoxes as soon as the loop
    // returns, so CancelMessageBoxes only ever reaches running dialogs, and nested boxes sit above
    // the ones that asked.
    m_openBoxes.push_back(OpenBox{&dialog, request.type});
    const int answer = RunModal(std::move(t), dialog);
    m_openBoxes.erase(std::remove_if(m_openBoxes.begin(), m_openBoxes.end(),
                                     [&dialog](const OpenBox& box) { return box.dialog == &dialog; }),
                      m_openBoxes.end());
    // A result of zero or less counts as no answer and gives the safe answer for the box's type.
    return answer > 0 ? answer : SafeMessageBoxAnswer(request.type);
}

// Each box ends with the safe answer of its own type.
void InteractivePrompter::CancelMessageBoxes()
{
    // Innermost first; each ends its own loop, which then returns to the
    // one that asked.
    for (auto box = m_openBoxes.rbegin(); box != m_openBoxes.rend(); ++box)
        box->dialog->EndDialog(SafeMessageBoxAnswer(box->type));
}

FileDialogAnswer InteractivePrompter::FileDialog(const FileDialogRequest& request)
{
    FileDialogAnswer answer;
    // The drawn chooser never changes the filter index, so the request's index is returned as it
    // came.
    answer.filterIndex = request.filterIndex;
    if (!OnUiThread("FileDialog")) return answer;
    CWnd* owner = OwnerFor(request.owner);
    // On a display the desktop's own chooser asks; the drawn one below is
    // for a display GTK cannot open (and for the headless tests).
    if (X11Presenter::Running() && AskWithGtkChooser(request, owner ? owner->m_hWnd : nullptr, answer)) return answer;
    namespace fs = std::filesystem;
    // The folder and file name the chooser opens with.
    const ChooserStart start = StartOfFileDialog(request);
    std::string folder = start.folder;
    // A locked chooser lists no "../" and no subfolders and refuses to enter any folder.
    const bool locked = !request.lockedFolder.empty();
    const std::vector<std::string> patterns = Patterns(request.filter, request.filterIndex);

    DialogTemplate t;
    t.id = kFileDialogId;
    t.caption = request.title.empty() ? (request.open ? "Open" : "Save As") : request.title;
    t.size = SIZE{420, 300};
    t.controls = {{0, ControlKind::Static, RECT{kMargin, kMargin, 80, kMargin + 20}, "File name:"},
                  {kEditId, ControlKind::Edit, RECT{84, kMargin - 2, 408, kMargin + 20}, start.name},
                  {kListId, ControlKind::ListBox, RECT{kMargin, 42, 408, 252}, "", WS_VSCROLL},
                  {IDOK, ControlKind::DefPushButton, RECT{252, 262, 327, 285}, request.open ? "Open" : "Save"},
                  {IDCANCEL, ControlKind::PushButton, RECT{333, 262, 408, 285}, "Cancel"}};

    PromptDialog dialog(t.id, owner);
    // Only IDOK goes through `choose`; Cancel ends through the escape path with no path.
    dialog.ends = {IDOK};
    // The folder's subfolders ("name/") and the files the filter shows.
    const std::string caption = t.caption;
    // Refills the list for the current folder: "../" first when unlocked, then the sorted
    // subfolders, then the sorted files the patterns match; names starting with '.' are left out.
    auto fill = [&folder, &patterns, &caption, locked](PromptDialog& d) {
        const HWND list = d.Item(kListId);
        ::SendMessage(list, LB_RESETCONTENT, 0, 0);
        std::vector<std::string> folders, files;
        if (!locked) folders.push_back("../");
        std::error_code error;
        // The error_code overloads throw nothing, so an unreadable folder shows as empty.
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || name[0] == '.') continue;
            if (entry.is_directory(error)) {
                if (!locked) folders.push_back(name + "/");
            } else if (std::any_of(patterns.begin(), patterns.end(),
                                   [&name](const std::string& p) { return WildcardMatch(p, name); })) {
                files.push_back(name);
            }
        }
        // The sort skips "../" so it stays at the top.
        std::sort(folders.begin() + (locked ? 0 : 1), folders.end());
        std::sort(files.begin(), files.end());
        for (const auto* names : {&folders, &files}) {
            for (const std::string& name : *names)
                ::SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
        }
        d.SetWindowText((caption + " - " + folder).c_str());
    };
    // A name of the folder shown: a folder is entered, a file is the answer.
    auto choose = [&](PromptDialog& d, std::string name) -> bool {
        if (name.empty()) return false;
        // A relative name resolves against the shown folder; normalizing turns folder/.. into its
        // parent, e.g. /home/u/.. becomes /home/.
        fs::path path = fs::path(name).is_absolute() ? fs::path(name) : fs::path(folder) / name;
        path = path.lexically_normal();
        std::error_code error;
        if (!InLockedFolder(request, path.string())) return false;  // the chooser stays where it was put
        if (fs::is_directory(path, error)) {
            if (locked) return false;
            folder = path.string();
            // Normalizing can leave a trailing '/'; it is stripped except for the root "/".
            if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
            // Entering a folder clears the name box, refills the list and keeps the dialog open.
            d.GetDlgItem(kEditId)->SetWindowText("");
            fill(d);
            return false;
        }
        // Only when saving: the filter entry's extension, else the request's default, is added to
        // the name.
        if (!request.open && !request.defaultExt.empty())
            path = WithDefaultExtension(path.string(),
                                        ExtensionForFilter(request.filter, request.filterIndex, request.defaultExt));
        // Opening a file that does not exist shows a nested message box and leaves the chooser
        // open.
        if (request.open && !fs::exists(path, error)) {
            MessageBoxRequest missing;
            missing.text = path.string() + "\nFile not found.";
            missing.caption = d.GetWindowText();
            MessageBox(missing);
            return false;
        }
        answer.paths = {path.string()};
        return true;
    };
    dialog.init = [&](PromptDialog& d) {
        fill(d);
        if (CWnd* edit = d.GetDlgItem(kEditId)) edit->SetFocus();
    };
    // OK reads the name box; an empty name keeps the chooser open.
    dialog.accept = [&](PromptDialog& d, int) { return choose(d, d.Text(kEditId)); };
    dialog.notify = [&](PromptDialog& d, UINT id, UINT code) {
        if (id != kListId) return false;
        const HWND list = d.Item(kListId);
        const LRESULT at = ::SendMessage(list, LB_GETCURSEL, 0, 0);
        // No selection: the notification is still swallowed.
        if (at < 0) return true;
        // LB_GETTEXT writes a terminating zero, so the buffer holds one more than the text's
        // length.
        std::string name(static_cast<size_t>(::SendMessage(list, LB_GETTEXTLEN, static_cast<WPARAM>(at), 0)), '\0');
        std::vector<char> buffer(name.size() + 1);
        ::SendMessage(list, LB_GETTEXT, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(buffer.data()));
        name.assign(buffer.data());
        const bool isFolder = !name.empty() && name.back() == '/';
        // Selecting a file copies its name to the name box; selecting a folder leaves the box as
        // it was.
        if (code == LBN_SELCHANGE && !isFolder) d.GetDlgItem(kEditId)->SetWindowText(name.c_str());
        // A double-click ends with IDOK directly, skipping `accept`, which would reread the name
        // box instead of the clicked name.
        if (code == LBN_DBLCLK && choose(d, isFolder ? name.substr(0, name.size() - 1) : name)) d.EndDialog(IDOK);
        return true;
    };
    // ok needs both IDOK and a chosen path.
    answer.ok = RunModal(std::move(t), dialog) == IDOK && !answer.paths.empty();
    if (!answer.ok) answer.paths.clear();
    return answer;
}

PageSetupAnswer InteractivePrompter::PageSetup(const PageSetupRequest& request)
{
    PageSetupAnswer answer;
    answer.paperSize = request.paperSize;
    // Margins are copied only when the request's right margin is positive.
    if (request.margins.right > 0) answer.margins = request.margins;
    if (!OnUiThread("PageSetup")) return answer;
    struct Paper {
        const char* name;
        POINT size;
    };
    // Sizes in thousandths of an inch, as the labels show: 8.5 in is 8500.
    static const Paper papers[] = {{"Letter (8.5 x 11 in)", {8500, 11000}},
                                   {"A4 (210 x 297 mm)", {8268, 11693}},
                                   {"Legal (8.5 x 14 in)", {8500, 14000}}};
    DialogTemplate t;
    t.id = kPageSetupId;
    t.caption = "Page Setup";
    t.size = SIZE{300, 100};
    t.controls = {{0, ControlKind::Static, RECT{kMargin, kMargin + 2, 60, kMargin + 20}, "Paper:"},
                  {kListId, ControlKind::ComboDropList, RECT{64, kMargin, 288, kMargin + 22}},
                  {IDOK, ControlKind::DefPushButton, RECT{132, 64, 207, 87}, "OK"},
                  {IDCANCEL, ControlKind::PushButton, RECT{213, 64, 288, 87}, "Cancel"}};
    PromptDialog dialog(t.id);
    dialog.ends = {IDOK};
    int chosen = 0;
    dialog.init = [&](PromptDialog& d) {
        int current = 0;
        for (int i = 0; i < 3; ++i) {
            ::SendMessage(d.Item(kListId), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(papers[i].name));
            // A paper size not in the list leaves Letter (index 0) selected.
            if (papers[i].size.x == request.paperSize.x && papers[i].size.y == request.paperSize.y) current = i;
        }
        ::SendMessage(d.Item(kListId), CB_SETCURSEL, static_cast<WPARAM>(current), 0);
    };
    dialog.accept = [&](PromptDialog& d, int) {
        // CB_GETCURSEL gives a negative value when nothing is selected; the range check below then
        // keeps the request's size.
        chosen = static_cast<int>(::SendMessage(d.Item(kListId), CB_GETCURSEL, 0, 0));
        return true;
    };
    // Cancelling returns the request's paper size and margins with ok false.
    if (RunModal(std::move(t), dialog) != IDOK) return answer;
    answer.ok = true;
    if (chosen >= 0 && chosen < 3) answer.paperSize = papers[chosen].size;
    return answer;
}

PrintAnswer InteractivePrompter::Print(const PrintRequest& request)
{
    PrintAnswer answer;
    // Set first, so every answer carries it, including the one given off the UI thread.
    answer.dotsPerInch = 150;
    if (!OnUiThread("Print")) return answer;
    // On a display the desktop's print dialog asks (its printers, and
    // "Print to File"); the drawn one below writes a PDF where GTK cannot
    // open (and for the headless tests).
    CWnd* owner = OwnerFor(nullptr);
    if (X11Presenter::Running() && AskWithGtkPrintDialog(request, owner ? owner->m_hWnd : nullptr, answer))
        return answer;
    // The drawn dialog passes paper size and minimum margins through unchanged.
    answer.paperSize = request.paperSize;
    answer.minMargins = request.minMargins;
    DialogTemplate t;
    t.id = kPrintId;
    t.caption = "Print to PDF";
    t.size = SIZE{380, 110};
    // The proposed output file is print.pdf in HOME, or in the current folder when HOME is empty.
    const std::string output = (std::filesystem::path(HomeFolder()) / "print.pdf").string();
    t.controls = {{0, ControlKind::Static, RECT{kMargin, kMargin + 2, 80, kMargin + 20}, "Output file:"},
                  {kEditId, ControlKind::Edit, RECT{84, kMargin, 368, kMargin + 22}, output},
                  {0, ControlKind::Static, RECT{kMargin, 44, 80, 62}, "Pages:"},
                  {kFromId, ControlKind::Edit, RECT{84, 42, 134, 64}, std::to_string(request.minPage), ES_NUMBER},
                  {0, ControlKind::Static, RECT{140, 44, 160, 62}, "to"},
                  {kToId, ControlKind::Edit, RECT{162, 42, 212, 64}, std::to_string(request.maxPage), ES_NUMBER},
                  {IDOK, ControlKind::DefPushButton, RECT{212, 76, 287, 99}, "Print"},
                  {IDCANCEL, ControlKind::PushButton, RECT{293, 76, 368, 99}, "Cancel"}};
    PromptDialog dialog(t.id);
    dialog.ends = {IDOK};
    dialog.accept = [&](PromptDialog& d, int) {
        answer.outputPath = ResolvePath(d.Text(kEditId));
        // Typed pages are clamped to the request's range: with 1 to 10 allowed, 0 to 20 becomes 1
        // to 10. Text atoi cannot read gives 0.
        answer.fromPage = std::max(request.minPage, std::atoi(d.Text(kFromId).c_str()));
        answer.toPage = std::min(request.maxPage, std::atoi(d.Text(kToId).c_str()));
        // An empty resolved path or an inverted range keeps the dialog open.
        return !answer.outputPath.empty() && answer.fromPage <= answer.toPage;
    };
    answer.ok = RunModal(std::move(t), dialog) == IDOK;
    return answer;
}

UINT InteractivePrompter::PopupMenu(const PopupMenuRequest& request)
{
    // No items means no choice (0), even when a menu handle is given.
    if (!OnUiThread("PopupMenu") || request.items.empty()) return 0;
    // The menu itself, with its submenus, as the runtime's menu loop shows it.
    if (request.menu) return RunPopupMenu(request.menu, request.screenPoint, request.flags, request.owner);
    const int rowHeight = kListItemHeight;
    int width = 80;
    std::vector<std::string> texts;
    for (const PopupMenuItem& item : request.items) {
        // Checked items get a "* " prefix; '&' marks are removed and tabs become spaces, so the
        // list shows plain text.
        std::string text = (item.checked ? "* " : "  ") + item.text;
        text.erase(std::remove(text.begin(), text.end(), '&'), text.end());
        std::replace(text.begin(), text.end(), '\t', ' ');
        // At least 80 wide, else the widest text plus 24.
        width = std::max<int>(width, Measure(text).cx + 24);
        texts.push_back(std::move(text));
    }
    const int height = static_cast<int>(texts.size()) * rowHeight + 4;
    DialogTemplate t;
    t.id = kPopupMenuId;
    // A bare bordered popup with no caption, sized to the list that fills it.
    t.style = WS_POPUP | WS_BORDER;
    t.size = SIZE{width, height};
    t.controls = {{kListId, ControlKind::ListBox, RECT{0, 0, width, height}}};
    PromptDialog dialog(t.id);
    UINT chosen = 0;
    dialog.init = [&](PromptDialog& d) {
        for (const std::string& text : texts)
            ::SendMessage(d.Item(kListId), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        // Moved to the requested screen point once created; its size stays.
        d.SetWindowPos(nullptr, request.screenPoint.x, request.screenPoint.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        if (CWnd* list = d.GetDlgItem(kListId)) list->SetFocus();
    };
    dialog.notify = [&](PromptDialog& d, UINT id, UINT code) {
        // Only selection changes are acted on; other list notifications are swallowed, and other
        // controls' go on to the default handling.
        if (id != kListId || code != LBN_SELCHANGE) return id == kListId;
        const LRESULT at = ::SendMessage(d.Item(kListId), LB_GETCURSEL, 0, 0);
        const size_t index = static_cast<size_t>(at);
        // A disabled item stays selected and the menu stays open.
        if (at >= 0 && index < request.items.size() && request.items[index].enabled) {
            chosen = request.items[index].id;
            d.EndDialog(IDOK);
        }
        return true;
    };
    // No end buttons are set, so only choosing an item or Escape ends the menu; Escape gives 0.
    dialog.escape = IDCANCEL;
    return RunModal(std::move(t), dialog) == IDOK ? chosen : 0;
}

DropAnswer InteractivePrompter::DragDrop(const DragDropRequest&)
{
    DropAnswer answer;
    if (!OnUiThread("DragDrop")) return answer;
    // The drag started with the button down; it ends where the user lets go.
    while (IsKeyDown(VK_LBUTTON) && !MessageQueue::Get().QuitPending()) {
        PumpUntil([] { return !IsKeyDown(VK_LBUTTON); }, 1000);
    }
    const POINT at = PointerPosition();
    answer.target = InputWindowAt(at);
    // No input window under the pointer: no drop and no target.
    if (!answer.target) return answer;
    answer.drop = true;
    const POINT origin = WindowSystem::Get().ClientOriginScreen(answer.target);
    // Screen point minus the target's client origin: pointer at (500, 300) over an origin at (400,
    // 200) gives (100, 100).
    answer.clientPoint = POINT{at.x - origin.x, at.y - origin.y};
    // Control and Shift are read as they are at release.
    if (IsKeyDown(VK_CONTROL)) answer.keyState |= MK_CONTROL;
    if (IsKeyDown(VK_SHIFT)) answer.keyState |= MK_SHIFT;
    return answer;
}

}  // namespace win
