/*
 * Runs the application object's life and the services it offers the program. The constructor
 * records the single application object. AfxWinMain then stores the arguments and names, calls
 * InitInstance, and either runs the message loop or goes straight to ExitInstance, then waits for
 * worker threads and closes the queue. Run releases deferred work, gives OnIdle time while the
 * queue is empty, and dispatches messages until the quit message. The recent-file list keeps its
 * paths in a profile section and merges every change with what the profile holds at that moment.
 * Profile helpers store integers as decimal text and binary data as hex text. Documents open
 * through the template that best matches the path.
 */
#include "platform/win/frames/win_app.h"

#include "core/logger.h"
#include "platform/win/frames/doc_view.h"
#include "platform/win/window/menu.h"
#include "platform/win/window/message_queue.h"
#include "platform/win/services/profile.h"
#include "platform/win/window/prompter.h"
#include "platform/win/window/resources.h"
#include "platform/win/frames/runtime.h"
#include "platform/win/window/system.h"
#include "platform/win/window/win_thread.h"
#include "platform/win/window/window_system.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Set by the CWinApp constructor and cleared by its destructor, which clears it only when this
// object is still the one recorded. AfxGetApp returns it, so it is null before construction and
// after destruction.
CWinApp* g_app = nullptr;

// Keeps what follows the last slash or backslash, so "dir/tool" gives "tool". A path with neither
// comes back whole.
std::string BaseName(const std::string& path)
{
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

CWinApp* AfxGetApp()
{
    return g_app;
}

HINSTANCE AfxGetInstanceHandle()
{
    return reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x400000));
}

BOOL AfxOleInit()
{
    return TRUE;
}

void AfxEnableControlContainer() {}

// The caption is the application name, or "Program" when there is none. The box is owned by the
// main window's top-level window. A nonzero help id is offset by HID_BASE_PROMPT, and zero means
// no help context. The prompter's answer is returned.
int AfxMessageBox(const char* text, UINT type, UINT helpId)
{
    CWinApp* app = AfxGetApp();
    CWnd* main = AfxGetMainWnd();
    win::MessageBoxRequest request;
    request.text = text ? text : "";
    request.caption = (app && !app->m_pszAppName.empty()) ? app->m_pszAppName : std::string("Program");
    request.type = type;
    request.owner = main && main->m_hWnd ? win::WindowSystem::Get().TopLevelOf(main->m_hWnd) : nullptr;
    request.helpContext = helpId ? HID_BASE_PROMPT + helpId : 0;
    return win::GetPrompter().MessageBox(request);
}

int AfxMessageBox(UINT stringId, UINT type, UINT helpId)
{
    return AfxMessageBox(win::Resources::LoadString(stringId).c_str(), type, helpId);
}

// ---- CCommandLineInfo ------------------------------------------------------------------

void CCommandLineInfo::ParseParam(const char* param, BOOL flag, BOOL)
{
    // A switch sets the run mode or the shell command, and unknown switches are ignored. Only the
    // first plain argument is kept as the file name; later ones are dropped. For example, "-p
    // pic.bmp" gives FilePrint with pic.bmp, because only FileNew is turned into FileOpen.
    if (!param) return;
    if (flag) {
        if (strcasecmp(param, "Embedding") == 0 || strcasecmp(param, "Automation") == 0) {
            // Embedding and Automation exclude each other: whichever came last decides.
            m_bRunEmbedded = strcasecmp(param, "Embedding") == 0;
            m_bRunAutomated = !m_bRunEmbedded;
            m_bShowSplash = FALSE;
            // Only the default FileNew is cancelled. A print or unregister command chosen earlier
            // stays.
            if (m_nShellCommand == FileNew) m_nShellCommand = FileNothing;
        } else if (strcasecmp(param, "Unregister") == 0 || strcasecmp(param, "Unregserver") == 0) {
            m_nShellCommand = AppUnregister;
        } else if (strcasecmp(param, "p") == 0) {
            m_nShellCommand = FilePrint;
        }
        return;
    }
    // The first plain argument is the file to open.
    if (m_strFileName.empty()) {
        m_strFileName = param;
        if (m_nShellCommand == FileNew) m_nShellCommand = FileOpen;
    }
}

// ---- CRecentFileList -----------------------------------------------------------------------

CRecentFileList::CRecentFileList(UINT startId, const char* section, const char* entryFormat, int size)
    : m_startId(startId), m_section(section ? section : ""), m_entryFormat(entryFormat ? entryFormat : "File%d"),
      m_size(std::max(0, size))
{
}

// Out-of-range indices get a shared empty string. Callers such as OnOpenRecentFile treat an empty
// path as no entry.
const std::string& CRecentFileList::operator[](int index) const
{
    static const std::string empty;
    if (index < 0 || static_cast<size_t>(index) >= m_paths.size()) return empty;
    return m_paths[static_cast<size_t>(index)];
}

void CRecentFileList::Add(const char* path)
{
    // Null or empty paths, and lists of size 0, are ignored. A path already listed moves to the
    // front: adding b to [a,b,c] gives [b,a,c]. Update trims the list back to its size.
    if (!path || !*path || m_size == 0) return;
    const std::string p = path;
    Update([&](std::vector<std::string>& paths) {
        paths.erase(std::remove(paths.begin(), paths.end(), p), paths.end());
        paths.insert(paths.begin(), p);
    });
}

// The path is read from this copy's list but removed by value from the list the profile holds now,
// so it goes even if another copy has moved it to a different place.
void CRecentFileList::Remove(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= m_paths.size()) return;
    const std::string gone = m_paths[static_cast<size_t>(index)];
    Update([&](std::vector<std::string>& paths) { paths.erase(std::remove(paths.begin(), paths.end(), gone), paths.end()); });
}

std::string CRecentFileList::EntryName(int number) const
{
    char entry[64];
    // The format is filled with the entry number, and names longer than the buffer are cut short.
    snprintf(entry, sizeof entry, m_entryFormat.c_str(), number);
    return entry;
}

// The list's number of an entry name ("File3" is 3), 0 for another entry.
int CRecentFileList::EntryNumber(const std::string& name) const
{
    // Names are compared without regard to case, and only numbers 1..size count: with size 4,
    // "file12" is 0 and is treated as another entry.
    for (int i = 1; i <= m_size; ++i)
        if (strcasecmp(name.c_str(), EntryName(i).c_str()) == 0) return i;
    return 0;
}

// Missing or empty entries are skipped, so the gaps close: File1=a, File3=c gives [a,c].
void CRecentFileList::ReadList()
{
    m_paths.clear();
    for (int i = 1; i <= m_size; ++i) {
        const auto value = win::Profile::Get().ReadString(m_section, EntryName(i));
        if (value && !value->empty()) m_paths.push_back(*value);
    }
}

// The profile's list is replaced outright by this copy's list.
void CRecentFileList::WriteList()
{
    const std::vector<std::string> mine = m_paths;
    Update([&](std::vector<std::string>& paths) { paths = mine; });
}

// Another copy of the program may have written the list since this one
// read it: the change is made to the list as the profile holds it now, in
// one write, and this copy takes the result.
void CRecentFileList::Update(const std::function<void(std::vector<std::string>&)>& change)
{
    std::vector<std::string> paths;
    // Numbered entries fill their slots and everything else in the section is kept as it is. The
    // slots are then compacted in number order and changed, and the section is rewritten as the
    // other entries followed by File1..n. With size 4, File2=x, File1=y and Other=z, adding w
    // gives Other=z, File1=w, File2=y, File3=x.
    const bool written = win::Profile::Get().UpdateSection(m_section, [&](std::vector<win::Profile::Entry>& entries) {
        std::vector<std::string> listed(static_cast<size_t>(m_size));
        std::vector<win::Profile::Entry> others;
        for (win::Profile::Entry& e : entries) {
            if (const int number = EntryNumber(e.name)) listed[static_cast<size_t>(number - 1)] = e.value;
            else others.push_back(std::move(e));
        }
        for (const std::string& p : listed)
            if (!p.empty()) paths.push_back(p);
        change(paths);
        if (static_cast<int>(paths.size()) > m_size) paths.resize(static_cast<size_t>(m_size));
        entries = std::move(others);
        for (size_t i = 0; i < paths.size(); ++i) entries.push_back(win::Profile::Entry{EntryName(static_cast<int>(i) + 1), paths[i]});
    });
    // When UpdateSection reports nothing written, the same change and trim apply to the list in
    // memory.
    if (!written) {
        // Without the profile the list lives for this run only.
        paths = m_paths;
        change(paths);
        if (static_cast<int>(paths.size()) > m_size) paths.resize(static_cast<size_t>(m_size));
    }
    m_paths = std::move(paths);
}

void CRecentFileList::UpdateMenu(CCmdUI* ui)
{
    if (!ui) return;
    // The menu shows what another copy of the program added too.
    ReadList();
    // The item is enabled only when the list has paths.
    ui->Enable(!m_paths.empty());
    CMenu* menu = ui->m_pMenu;
    if (!menu) return;
    // The first item stands for the whole list: the files take its place,
    // one item each, where the menu has it.
    int at = -1;
    // The first position holding the start id marks where the files go. With no such item, they
    // are added at the end.
    for (int i = 0; i < menu->GetMenuItemCount() && at < 0; ++i) {
        if (menu->GetMenuItemID(i) == m_startId) at = i;
    }
    // Every id the list can use is removed before insertion, so a shorter list leaves no stale
    // items.
    for (int i = 0; i < m_size; ++i) menu->DeleteMenu(m_startId + static_cast<UINT>(i), MF_BYCOMMAND);
    auto place = [&](UINT flags, UINT id, const std::string& text) {
        if (at < 0) menu->AppendMenu(flags, id, text.c_str());
        else menu->InsertMenu(static_cast<UINT>(at++), flags | MF_BYPOSITION, id, text.c_str());
    };
    if (m_paths.empty()) {
        // An empty list keeps one greyed item with the start id, so the next update finds the same
        // position again.
        place(MF_STRING | MF_GRAYED, m_startId, "Recent File");
        return;
    }
    for (size_t i = 0; i < m_paths.size(); ++i) {
        // Entries are numbered from 1 with the number as mnemonic: "pics/A&B.png" first becomes
        // "&1 pics/A&&B.png".
        std::string text = "&";
        text += std::to_string(i + 1);
        text += ' ';
        // An ampersand of the path is shown, not taken as a mnemonic.
        for (char c : m_paths[i]) text += c == '&' ? std::string("&&") : std::string(1, c);
        place(MF_STRING, m_startId + static_cast<UINT>(i), text);
    }
}

// ---- CWinApp ---------------------------------------------------------------------------------

CWinApp::CWinApp(const char* appName) : m_pszAppName(appName ? appName : "")
{
    if (g_app) Logger::log("ERROR CWinApp::CWinApp a program has one application object", 1);
    g_app = this;
    // The idle handler calls this object's OnIdle with the idle count and reports whether more
    // idle calls are wanted.
    win::SetIdleHandler([this](long count) { return OnIdle(count) != FALSE; });
}

CWinApp::~CWinApp()
{
    if (g_app == this) {
        g_app = nullptr;
        win::SetIdleHandler(nullptr);
    }
    // The application owns its templates and recent-file list and deletes them here.
    for (CDocTemplate* t : m_templates) delete t;
    delete m_pRecentFileList;
}

const win::MessageMap* CWinApp::GetMessageMap() const
{
    // Only the first recent-file id has an update handler, which rebuilds the items for the whole
    // range.
    static const win::MessageMap map(
        CCmdTarget::GetMessageMap(),
        {
            win::on::Command(ID_APP_EXIT, &CWinApp::OnAppExit),
            win::on::CommandRange(ID_FILE_MRU_FILE1, ID_FILE_MRU_LAST, &CWinApp::OnOpenRecentFile),
            win::on::UpdateUI(ID_FILE_MRU_FILE1, &CWinApp::OnUpdateRecentFileMenu),
        });
    return &map;
}

BOOL CWinApp::OnCmdMsg(UINT id, int code, void* extra, win::HandlerInfo* info)
{
    return CCmdTarget::OnCmdMsg(id, code, extra, info);
}

BOOL CWinApp::InitInstance()
{
    return TRUE;
}

int CWinApp::ExitInstance()
{
    return 0;
}

// Each pass releases deferred main-loop work, then calls OnIdle with a rising count until it asks
// for no more or work arrives, then waits for a message. A failed GetMessage is the quit message,
// and its wParam is the exit code. A nonzero ExitInstance result wins over it: quit with 3 and
// ExitInstance 0 returns 3.
int CWinApp::Run()
{
    int exitCode = 0;
    LONG idleCount = 0;
    bool idleDone = false;
    for (;;) {
        // Work held until the main loop runs again (PostToMainLoop).
        win::ReleaseMainLoopMessages();
        // Idle processing while nothing waits, then block for the next message.
        while (!idleDone && !win::MessageQueue::Get().HasWork()) {
            if (!OnIdle(idleCount++)) idleDone = true;
        }
        MSG msg;
        if (!win::MessageQueue::Get().GetMessage(msg)) {
            exitCode = static_cast<int>(msg.wParam);
            break;
        }
        // PreTranslateMessage returning TRUE means the message was handled and is not dispatched.
        if (!PreTranslateMessage(&msg)) win::TranslateAndDispatch(msg);
        // Painting and timers do not restart the idle work.
        if (msg.message != WM_PAINT && msg.message != WM_TIMER) {
            idleDone = false;
            idleCount = 0;
        }
    }
    const int code = ExitInstance();
    return code != 0 ? code : exitCode;
}

BOOL CWinApp::OnIdle(LONG count)
{
    // Only the first idle call of a quiet period does work, and FALSE ends the idle calls until a
    // message other than a paint or timer arrives.
    if (count > 0) return FALSE;
    // Frames bring their titles, toolbars and dialog bars up to date.
    for (HWND top : win::WindowSystem::Get().TopLevelWindows()) {
        auto* frame = dynamic_cast<CFrameWnd*>(CWnd::FromHandle(top));
        if (!frame || !frame->IsWindowVisible()) continue;
        frame->SendMessage(WM_IDLEUPDATECMDUI);
        // Descendants are updated only while the frame still has its window after the first
        // message.
        if (frame->m_hWnd) frame->SendMessageToDescendants(WM_IDLEUPDATECMDUI, 0, 0, TRUE);
    }
    return FALSE;
}

BOOL CWinApp::PreTranslateMessage(MSG*)
{
    return FALSE;
}

void CWinApp::SetRegistryKey(const char* key)
{
    m_pszRegistryKey = key ? key : "";
    // The profile name follows the application name, so settings are grouped under the key and
    // then the program.
    m_pszProfileName = m_pszAppName;
    win::Profile::Get().Configure(m_pszRegistryKey, m_pszProfileName);
}

void CWinApp::LoadStdProfileSettings(UINT maxRecent)
{
    // Without SetRegistryKey, the profile is set up under the application name before the list is
    // read.
    if (m_pszProfileName.empty()) win::Profile::Get().Configure(m_pszRegistryKey, m_pszAppName);
    delete m_pRecentFileList;
    m_pRecentFileList = nullptr;
    // A maximum of zero leaves no list, and the recent-file command stays disabled.
    if (maxRecent == 0) return;
    m_pRecentFileList =
        new CRecentFileList(ID_FILE_MRU_FILE1, "Recent File List", "File%d", static_cast<int>(maxRecent));
    m_pRecentFileList->ReadList();
}

// A missing, empty or non-numeric value gives the default. Only the leading number counts, so
// "42px" gives 42, and "-1" converts to the largest UINT.
UINT CWinApp::GetProfileInt(const char* section, const char* entry, int defaultValue)
{
    const auto value = win::Profile::Get().ReadString(section ? section : "", entry ? entry : "");
    if (!value || value->empty()) return static_cast<UINT>(defaultValue);
    char* end = nullptr;
    const long long v = std::strtoll(value->c_str(), &end, 10);
    if (end == value->c_str()) return static_cast<UINT>(defaultValue);
    return static_cast<UINT>(v);
}

std::string CWinApp::GetProfileString(const char* section, const char* entry, const char* defaultValue)
{
    const auto value = win::Profile::Get().ReadString(section ? section : "", entry ? entry : "");
    // A stored empty string is returned as it is. Only a missing entry gives the default.
    return value ? *value : std::string(defaultValue ? defaultValue : "");
}

BOOL CWinApp::WriteProfileInt(const char* section, const char* entry, int value)
{
    return win::Profile::Get().WriteString(section ? section : "", entry ? entry : "", std::to_string(value))
               ? TRUE
               : FALSE;
}

BOOL CWinApp::WriteProfileString(const char* section, const char* entry, const char* value)
{
    // A null section fails and a null entry removes the whole section. A null value is passed on
    // as no value.
    if (!section) return FALSE;
    if (!entry) return win::Profile::Get().RemoveSection(section) ? TRUE : FALSE;
    const std::optional<std::string> v = value ? std::optional<std::string>(value) : std::nullopt;
    return win::Profile::Get().WriteString(section, entry, v) ? TRUE : FALSE;
}

// Each byte is two hex digits, so "0AFF" reads as {0x0A, 0xFF}. An odd length or any pair that
// does not parse fully fails and leaves the data empty.
BOOL CWinApp::GetProfileBinary(const char* section, const char* entry, std::vector<BYTE>& data)
{
    data.clear();
    const auto value = win::Profile::Get().ReadString(section ? section : "", entry ? entry : "");
    if (!value || value->size() % 2 != 0) return FALSE;
    for (size_t i = 0; i < value->size(); i += 2) {
        char* end = nullptr;
        const std::string pair = value->substr(i, 2);
        const long byte = std::strtol(pair.c_str(), &end, 16);
        if (end != pair.c_str() + 2) {
            data.clear();
            return FALSE;
        }
        data.push_back(static_cast<BYTE>(byte));
    }
    return TRUE;
}

// Writes each byte as two upper-case hex digits, the form GetProfileBinary reads back. A size of 0
// writes an empty string.
BOOL CWinApp::WriteProfileBinary(const char* section, const char* entry, const BYTE* data, UINT size)
{
    std::string hex;
    for (UINT i = 0; i < size; ++i) {
        char pair[3];
        snprintf(pair, sizeof pair, "%02X", data[i]);
        hex += pair;
    }
    return win::Profile::Get().WriteString(section ? section : "", entry ? entry : "", hex) ? TRUE : FALSE;
}

void CWinApp::AddDocTemplate(CDocTemplate* docTemplate)
{
    if (docTemplate) m_templates.push_back(docTemplate);
}

CDocument* CWinApp::OpenDocumentFile(const char* path)
{
    CDocTemplate* best = nullptr;
    CDocTemplate::Confidence bestConfidence = CDocTemplate::noAttempt;
    // A document already open ends the search at once. Otherwise the template with the highest
    // confidence wins, the first one on a tie because the test is strict. A template must beat
    // noAttempt to be chosen, and null comes back when none does.
    for (CDocTemplate* t : m_templates) {
        CDocument* open = nullptr;
        const CDocTemplate::Confidence c = t->MatchDocType(path, open);
        if (c == CDocTemplate::yesAlreadyOpen && open) {
            // Already open: its frame comes to the front.
            for (CView* v : open->GetViews()) {
                if (CFrameWnd* f = v->GetParentFrame()) {
                    f->ActivateFrame();
                    break;
                }
            }
            return open;
        }
        if (c > bestConfidence) {
            best = t;
            bestConfidence = c;
        }
    }
    if (!best) return nullptr;
    return best->OpenDocumentFile(path);
}

void CWinApp::AddToRecentFileList(const char* path)
{
    if (m_pRecentFileList) m_pRecentFileList->Add(path);
}

BOOL CWinApp::SaveAllModified()
{
    // Stops at the first template that refuses, and later templates are not asked.
    for (CDocTemplate* t : m_templates) {
        if (!t->SaveAllModified()) return FALSE;
    }
    return TRUE;
}

void CWinApp::CloseAllDocuments(BOOL endSession)
{
    for (CDocTemplate* t : m_templates) t->CloseAllDocuments(endSession);
}

void CWinApp::ParseCommandLine(CCommandLineInfo& info)
{
    // '-' marks a switch; '/' starts a path here, never a switch.
    for (size_t i = 1; i < m_args.size(); ++i) {
        const std::string& a = m_args[i];
        const BOOL last = (i + 1 == m_args.size()) ? TRUE : FALSE;
        if (a.size() > 1 && a[0] == '-') info.ParseParam(a.c_str() + 1, TRUE, last);
        else info.ParseParam(a.c_str(), FALSE, last);
    }
}

BOOL CWinApp::ProcessShellCommand(CCommandLineInfo& info)
{
    // Only new and open act here, and every other command returns TRUE without doing anything.
    switch (info.m_nShellCommand) {
    case CCommandLineInfo::FileNew:
        OnFileNew();
        return TRUE;
    case CCommandLineInfo::FileOpen:
        return OpenDocumentFile(info.m_strFileName.c_str()) != nullptr;
    default:
        return TRUE;
    }
}

HCURSOR CWinApp::LoadCursor(UINT resourceId) const
{
    return LoadResourceCursor(resourceId);
}

HCURSOR CWinApp::LoadStandardCursor(UINT idc) const
{
    return ::LoadStandardCursor(idc);
}

HICON CWinApp::LoadIcon(UINT resourceId) const
{
    return LoadResourceIcon(resourceId);
}

void CWinApp::WinHelp(DWORD_PTR, UINT) {}

// A positive code pushes a wait cursor, a negative one pops it, and zero shows it again.
void CWinApp::DoWaitCursor(int code)
{
    if (code > 0) win::PushWaitCursor();
    else if (code < 0) win::PopWaitCursor();
    else win::RestoreWaitCursor();
}

void CWinApp::OnFileNew()
{
    // A new document always comes from the first template.
    if (m_templates.empty()) return;
    m_templates.front()->OpenDocumentFile(nullptr);
}

void CWinApp::OnFileOpen()
{
    win::FileDialogRequest request;
    request.open = true;
    request.title = "Open";
    // Each template that has both strings adds "name|*ext|". With "Bitmaps (*.bmp)" and ".bmp",
    // the filter becomes "Bitmaps (*.bmp)|*.bmp|All Files (*.*)|*.*||".
    for (CDocTemplate* t : m_templates) {
        std::string name, ext;
        if (t->GetDocString(name, CDocTemplate::filterName) && t->GetDocString(ext, CDocTemplate::filterExt))
            request.filter += name + "|*" + ext + "|";
    }
    request.filter += "All Files (*.*)|*.*||";
    const win::FileDialogAnswer answer = win::GetPrompter().FileDialog(request);
    if (!answer.ok) return;
    for (const std::string& path : answer.paths) OpenDocumentFile(path.c_str());
}

void CWinApp::OnFilePrintSetup()
{
    win::PageSetupRequest request;
    request.paperSize = m_paperSize;
    const win::PageSetupAnswer answer = win::GetPrompter().PageSetup(request);
    // A cancelled page setup keeps the previous paper size.
    if (answer.ok) m_paperSize = answer.paperSize;
}

void CWinApp::OnAppExit()
{
    // Exit goes through the main window's WM_CLOSE handling rather than ending the loop directly.
    if (m_pMainWnd && m_pMainWnd->m_hWnd) m_pMainWnd->SendMessage(WM_CLOSE);
}

void CWinApp::OnHelp()
{
    WinHelp(0, HELP_FINDER);
}

void CWinApp::OnOpenRecentFile(UINT id)
{
    if (!m_pRecentFileList) return;
    // Menu ids map to list positions from the first id, so ID_FILE_MRU_FILE1 + 2 opens index 2.
    const int index = static_cast<int>(id - ID_FILE_MRU_FILE1);
    const std::string path = (*m_pRecentFileList)[index];
    if (path.empty()) return;
    // A file that no longer opens leaves the list.
    if (!OpenDocumentFile(path.c_str())) m_pRecentFileList->Remove(index);
}

void CWinApp::OnUpdateRecentFileMenu(CCmdUI* ui)
{
    if (m_pRecentFileList) m_pRecentFileList->UpdateMenu(ui);
    else if (ui) ui->Enable(FALSE);
}

int AfxWinMain(int argc, char** argv)
{
    // The application object must be constructed before this runs. Without it nothing starts and
    // the result is 1.
    CWinApp* app = AfxGetApp();
    if (!app) {
        Logger::log("ERROR AfxWinMain the program has no application object", 1);
        return 1;
    }
    win::InitRuntime();
    app->m_args.assign(argv, argv + argc);
    if (argc > 0) app->m_pszExeName = BaseName(argv[0]);
    if (app->m_pszAppName.empty()) app->m_pszAppName = app->m_pszExeName;
    // The command line joins the arguments after the program name with single spaces.
    for (int i = 1; i < argc; ++i) {
        if (i > 1) app->m_lpCmdLine += ' ';
        app->m_lpCmdLine += argv[i];
    }
    int code;
    if (!app->InitInstance()) {
        code = app->ExitInstance();
        // A failed start never returns 0, even when ExitInstance does.
        if (code == 0) code = 1;
    } else {
        code = app->Run();
    }
    // Workers finish (their sends are answered meanwhile); nobody pumps after.
    win::JoinWorkerThreads(10000);
    win::MessageQueue::Get().Close();
    return code;
}
