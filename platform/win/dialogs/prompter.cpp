/*
 * Routes every question to the user through one process-wide prompter, and provides two prompters.
 * GetPrompter returns the one installed with SetPrompter, or else an unattended one that logs each
 * question and gives the answer that changes nothing. ScriptedPrompter plays back answers queued
 * by its Expect methods, first in first out, with one queue per kind of question. It records what
 * it was asked, reports each mismatch through Fail, and lists answers never taken through Unused.
 * The file also keeps the default printer page that page setup returns when only the defaults are
 * asked for.
 */
#include "platform/win/window/prompter.h"

#include "core/logger.h"
#include "platform/win/dialogs/dialog.h"
#include "platform/win/services/file_system.h"

#include <filesystem>

#include <atomic>

namespace win {

int SafeMessageBoxAnswer(UINT type)
{
    // Picks the answer that backs out: Cancel where the box has one, No for yes/no, Abort for
    // abort/retry/ignore, and OK for a box with only OK or a type not listed.
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
    case MB_RETRYCANCEL: return IDCANCEL;
    case MB_YESNO: return IDNO;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    default: return IDOK;
    }
}

namespace {

// Nobody to ask: every question is an error in the log and gets the answer
// that changes nothing.
class UnattendedPrompter : public Prompter {
public:
    int MessageBox(const MessageBoxRequest& request) override
    {
        Logger::log("ERROR Prompter::MessageBox unattended: %s", 1, request.text.c_str());
        return SafeMessageBoxAnswer(request.type);
    }
    FileDialogAnswer FileDialog(const FileDialogRequest& request) override
    {
        Logger::log("ERROR Prompter::FileDialog unattended: %s", 1, request.title.c_str());
        return FileDialogAnswer{};
    }
    PageSetupAnswer PageSetup(const PageSetupRequest&) override
    {
        Logger::log("ERROR Prompter::PageSetup unattended", 1);
        return PageSetupAnswer{};
    }
    PrintAnswer Print(const PrintRequest&) override
    {
        Logger::log("ERROR Prompter::Print unattended", 1);
        return PrintAnswer{};
    }
    UINT PopupMenu(const PopupMenuRequest&) override
    {
        Logger::log("ERROR Prompter::PopupMenu unattended", 1);
        return 0;
    }
    DropAnswer DragDrop(const DragDropRequest&) override
    {
        Logger::log("ERROR Prompter::DragDrop unattended", 1);
        return DropAnswer{};
    }
    bool DriveModal(CDialog& dialog) override
    {
        Logger::log("ERROR Prompter::DriveModal unattended dialog %u", 1, dialog.GetTemplateId());
        return false;
    }
};

UnattendedPrompter g_unattended;
// Atomic so that installing and reading may happen on different threads. Only the pointer is
// stored, so an installed prompter must outlive its installation.
std::atomic<Prompter*> g_prompter{nullptr};

}  // namespace

Prompter& GetPrompter()
{
    Prompter* p = g_prompter.load();
    // With nothing installed, every question goes to the unattended prompter.
    return p ? *p : g_unattended;
}

void SetPrompter(Prompter* prompter)
{
    g_prompter = prompter;
}

Prompter* InstalledPrompter()
{
    // Unlike GetPrompter, this gives null when nothing is installed, so a caller can tell the
    // fallback from an installed prompter.
    return g_prompter.load();
}

ScriptedPrompter::ScriptedPrompter(Failure onUnscripted) : m_onUnscripted(std::move(onUnscripted)) {}

void ScriptedPrompter::Fail(const std::string& what)
{
    Logger::log("ERROR ScriptedPrompter %s", 1, what.c_str());
    // Each mismatch is logged, and the callback, when one was given, receives the same text.
    if (m_onUnscripted) m_onUnscripted(what);
}

ScriptedPrompter& ScriptedPrompter::ExpectMessageBox(std::string text, int answer)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_messageBoxes.push_back(MessageBoxEntry{std::move(text), false, answer});
    return *this;
}

ScriptedPrompter& ScriptedPrompter::ExpectMessageBoxPrefix(std::string prefix, int answer)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // A prefix entry matches any box text that starts with `prefix`.
    m_messageBoxes.push_back(MessageBoxEntry{std::move(prefix), true, answer});
    return *this;
}

ScriptedPrompter& ScriptedPrompter::ExpectFileDialog(std::string title, FileDialogAnswer answer)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_fileDialogs.emplace_back(std::move(title), std::move(answer));
    return *this;
}

ScriptedPrompter& ScriptedPrompter::ExpectPageSetup(PageSetupAnswer answer)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_pageSetups.push_back(answer);
    return *this;
}

ScriptedPrompter& ScriptedPrompter::ExpectPrint(PrintAnswer answer)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_prints.push_back(std::move(answer));
    return *this;
}

ScriptedPrompter& ScriptedPrompter::ExpectPopupMenu(UINT choice)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_popupMenus.push_back(choice);
    return *this;
}

ScriptedPrompter& ScriptedPrompter::ExpectDrop(DropAnswer answer)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_drops.push_back(answer);
    return *this;
}

ScriptedPrompter& ScriptedPrompter::ExpectDialog(UINT templateId, std::function<void(CDialog&)> step)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_dialogSteps.push_back(DialogStep{templateId, std::move(step)});
    return *this;
}

std::vector<MessageBoxRequest> ScriptedPrompter::MessageBoxes() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_askedBoxes;
}

std::vector<FileDialogRequest> ScriptedPrompter::FileDialogs() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_askedFiles;
}

std::vector<PopupMenuRequest> ScriptedPrompter::PopupMenus() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_askedMenus;
}

std::vector<DragDropRequest> ScriptedPrompter::Drags() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_askedDrags;
}

std::vector<std::string> ScriptedPrompter::Unused() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Lists every answer still queued, one line each, grouped by kind in the order below rather
    // than the order they were added. The list is empty once the script is used up.
    std::vector<std::string> unused;
    for (const auto& e : m_messageBoxes) unused.push_back("message box \"" + e.text + "\"");
    for (const auto& e : m_fileDialogs) unused.push_back("file dialog \"" + e.first + "\"");
    for (size_t i = 0; i < m_pageSetups.size(); ++i) unused.push_back("page setup");
    for (size_t i = 0; i < m_prints.size(); ++i) unused.push_back("print dialog");
    for (UINT id : m_popupMenus) unused.push_back("popup menu choice " + std::to_string(id));
    for (size_t i = 0; i < m_drops.size(); ++i) unused.push_back("drop");
    for (const auto& s : m_dialogSteps) unused.push_back("dialog step for " + std::to_string(s.templateId));
    return unused;
}

int ScriptedPrompter::MessageBox(const MessageBoxRequest& request)
{
    MessageBoxEntry entry;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The request is recorded before the script is consulted, so MessageBoxes() lists
        // unexpected boxes too.
        m_askedBoxes.push_back(request);
        if (m_messageBoxes.empty()) {
            // -1 marks "nothing queued" for the check below.
            entry.answer = -1;
        } else {
            entry = m_messageBoxes.front();
            m_messageBoxes.pop_front();
        }
    }
    // Fail runs after the lock is released, so a failure callback may call back into this
    // prompter.
    if (entry.answer == -1) {
        Fail("unexpected message box \"" + request.text + "\"");
        return SafeMessageBoxAnswer(request.type);
    }
    // A prefix entry compares only its own length: prefix "Save" matches "Save changes?". A
    // mismatched entry is still consumed, so later boxes are checked against the entries after it.
    const bool matches = entry.prefix ? request.text.compare(0, entry.text.size(), entry.text) == 0
                                      : request.text == entry.text;
    if (!matches) {
        Fail("message box \"" + request.text + "\" where \"" + entry.text + "\" was expected");
        return SafeMessageBoxAnswer(request.type);
    }
    return entry.answer;
}

bool InLockedFolder(const FileDialogRequest& request, const std::string& path)
{
    // Without a lock, any folder is accepted.
    if (request.lockedFolder.empty()) return true;
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(ResolvePath(request.lockedFolder)).lexically_normal();
    // Both sides pass through ResolvePath and lexical normalisation, with no look at the disk. The
    // path's parent must equal the folder itself, so a file in a subfolder is outside.
    const fs::path parent = fs::path(ResolvePath(path)).lexically_normal().parent_path();
    auto trimmed = [](fs::path p) {
        std::string text = p.string();
        while (text.size() > 1 && text.back() == '/') text.pop_back();
        return text;
    };
    return trimmed(folder) == trimmed(parent);
}

FileDialogAnswer ScriptedPrompter::FileDialog(const FileDialogRequest& request)
{
    std::pair<std::string, FileDialogAnswer> entry;
    bool have = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_askedFiles.push_back(request);
        if (!m_fileDialogs.empty()) {
            entry = m_fileDialogs.front();
            m_fileDialogs.pop_front();
            have = true;
        }
    }
    // A queued entry whose title does not match is consumed all the same, and the caller gets a
    // default answer.
    if (!have || entry.first != request.title) {
        Fail("unexpected file dialog \"" + request.title + "\"");
        return FileDialogAnswer{};
    }
    // Only an accepted answer is checked against the lock. One path outside the folder fails the
    // whole answer.
    if (entry.second.ok)
        for (const std::string& path : entry.second.paths)
            if (!InLockedFolder(request, path)) {
                Fail("file dialog answer \"" + path + "\" leaves the folder \"" + request.lockedFolder + "\"");
                return FileDialogAnswer{};
            }
    return entry.second;
}

namespace {
// Takes the next scripted answer of a kind; false when none is left.
template <class T>
bool TakeNext(std::mutex& lock, std::deque<T>& queue, T& out)
{
    std::lock_guard<std::mutex> guard(lock);
    if (queue.empty()) return false;
    // The entry is moved out before pop_front removes it.
    out = std::move(queue.front());
    queue.pop_front();
    return true;
}
}  // namespace

PageSetupAnswer ScriptedPrompter::PageSetup(const PageSetupRequest&)
{
    PageSetupAnswer answer;
    if (TakeNext(m_lock, m_pageSetups, answer)) return answer;
    Fail("unexpected page setup dialog");
    return PageSetupAnswer{};
}

PrintAnswer ScriptedPrompter::Print(const PrintRequest&)
{
    PrintAnswer answer;
    if (TakeNext(m_lock, m_prints, answer)) return answer;
    Fail("unexpected print dialog");
    return PrintAnswer{};
}

UINT ScriptedPrompter::PopupMenu(const PopupMenuRequest& request)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Popup menus and drags are recorded even when unexpected. Page setup and print requests
        // are not recorded at all.
        m_askedMenus.push_back(request);
    }
    UINT choice = 0;
    if (TakeNext(m_lock, m_popupMenus, choice)) return choice;
    Fail("unexpected popup menu");
    return 0;
}

DropAnswer ScriptedPrompter::DragDrop(const DragDropRequest& request)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_askedDrags.push_back(request);
    }
    DropAnswer answer;
    if (TakeNext(m_lock, m_drops, answer)) return answer;
    Fail("unexpected drag");
    return DropAnswer{};
}

bool ScriptedPrompter::DriveModal(CDialog& dialog)
{
    DialogStep step;
    bool have = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Only the front step can match. A dialog with another template leaves the queue as it is,
        // whereas a mismatched message box or file dialog consumes its entry.
        if (!m_dialogSteps.empty() && m_dialogSteps.front().templateId == dialog.GetTemplateId()) {
            step = std::move(m_dialogSteps.front());
            m_dialogSteps.pop_front();
            have = true;
        }
    }
    if (!have) {
        Fail("modal dialog " + std::to_string(dialog.GetTemplateId()) + " open with nothing planned for it");
        return false;
    }
    // The step runs without the lock, so it may queue more answers or open a nested dialog that a
    // later step then drives.
    step.step(dialog);
    return true;
}

}  // namespace win

namespace win {

namespace {
std::mutex g_defaultPageLock;
// The page reported until SetDefaultPrinterPage is called.
PageSetupAnswer g_defaultPage{true, POINT{8500, 11000}, RECT{1000, 1000, 1000, 1000}, RECT{250, 250, 250, 250}};
}  // namespace

PageSetupAnswer GetDefaultPrinterPage()
{
    std::lock_guard<std::mutex> guard(g_defaultPageLock);
    return g_defaultPage;
}

void SetDefaultPrinterPage(const PageSetupAnswer& page)
{
    std::lock_guard<std::mutex> guard(g_defaultPageLock);
    g_defaultPage = page;
    // ok is forced true, so the stored page always reads as an accepted answer whatever the caller
    // passed.
    g_defaultPage.ok = true;
}

PageSetupAnswer RunPageSetup(const PageSetupRequest& request)
{
    // Without PSD_RETURNDEFAULT the user is asked through the prompter. With it nobody is asked,
    // and the stored default page is returned.
    if (!(request.flags & PSD_RETURNDEFAULT)) return GetPrompter().PageSetup(request);
    PageSetupAnswer answer = GetDefaultPrinterPage();
    const RECT& m = request.margins;
    // The caller's margins replace the default ones only with PSD_MARGINS and when at least one
    // margin is non-zero. All-zero margins keep the stored ones.
    if ((request.flags & PSD_MARGINS) && (m.left || m.top || m.right || m.bottom)) answer.margins = m;
    return answer;
}

}  // namespace win
