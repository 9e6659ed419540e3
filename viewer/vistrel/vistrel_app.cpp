/*
 * Starts the viewer: it registers resources, starts OLE, builds the single-document template
 * joining document, frame and view, and registers the shell file type. It then reads the command
 * line, where "/Embedding" and "/Automation" count as switches and "-m" and "-s" set the start
 * mode and spin speed. In embedded or automated runs it only registers the OLE server; otherwise
 * it opens the requested file, or an empty document, and shows the main window. Each
 * OpenDocumentFile also rebuilds a list of same-extension files in the file's folder, owned by the
 * app, which the next and previous commands step through with wrap-around.
 */
#include "viewer/vistrel/vistrel_app.h"

#include "core/logger.h"
#include "platform/win/frames/doc_view.h"
#include "platform/win/services/file_system.h"
#include "platform/win/window/prompter.h"
#include "platform/win/services/registry_file.h"
#include "platform/win/services/shell.h"
#include "viewer/engine/panorama_reader.h"
#include "viewer/vistrel/main_frame.h"
#include "viewer/vistrel/vistrel_dialogs.h"
#include "viewer/vistrel/vistrel_doc.h"
#include "viewer/vistrel/vistrel_resources.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// "/Embedding" and "/Automation" are switches here too (elsewhere a leading
// slash starts a path).
class CVistrelCommandLineInfo : public CCommandLineInfo {
public:
    void ParseParam(const char* param, BOOL flag, BOOL last) override
    {
        // For example "/embedding" is passed on as the flag "embedding". Any other non-flag
        // starting with '/' stays a path.
        if (!flag && param && param[0] == '/' &&
            (strcasecmp(param + 1, "Embedding") == 0 || strcasecmp(param + 1, "Automation") == 0)) {
            CCommandLineInfo::ParseParam(param + 1, TRUE, last);
            return;
        }
        CCommandLineInfo::ParseParam(param, flag, last);
    }
};

// Deleter for list entries, which are strdup copies.
void FreeName(void* name)
{
    std::free(name);
}

constexpr DWORD kHideReadOnly = 0x4;  // the open dialog without its read-only box
constexpr UINT kOpenNext = 32796;
constexpr UINT kOpenPrevious = 32797;

}  // namespace

CVistrelApp::CVistrelApp() : CWinApp("Vistrel") {}

// FreeFolderList nulls the pointer, so after ExitInstance this second call deletes nothing.
CVistrelApp::~CVistrelApp()
{
    FreeFolderList();
}

const win::MessageMap* CVistrelApp::GetMessageMap() const
{
    // Built once on first call and chained to CWinApp's map, so unlisted commands reach the base.
    // Ids 32791 to 32795 all go to OnWebLink with their own id.
    static const win::MessageMap map(CWinApp::GetMessageMap(), {
        win::on::Command(57601, &CVistrelApp::OnVistrelFileOpen),
        win::on::Command(kOpenNext, &CVistrelApp::OnNextImage),
        win::on::Command(kOpenPrevious, &CVistrelApp::OnPrevImage),
        win::on::UpdateUI(kOpenNext, &CVistrelApp::OnUpdateStepImage),
        win::on::UpdateUI(kOpenPrevious, &CVistrelApp::OnUpdateStepImage),
        win::on::Command(57670, &CVistrelApp::OnVistrelHelp),
        win::on::Command(57664, &CVistrelApp::OnAppAbout),
        win::on::CommandRange(32791, 32795, &CVistrelApp::OnWebLink),
    });
    return &map;
}

BOOL CVistrelApp::StartOle()
{
    return AfxOleInit();
}

BOOL CVistrelApp::InitInstance()
{
    RegisterVistrelResources();
    // Without OLE, message 100 is shown and InitInstance returns FALSE.
    if (!StartOle()) {
        AfxMessageBox(100);
        return FALSE;
    }
    AfxEnableControlContainer();
    Enable3dControls();
    SetRegistryKey("Quorvane");
    // The recent-file list keeps 10 entries.
    LoadStdProfileSettings(10);

    auto* docTemplate = new CSingleDocTemplate(128, win::ClassOf<CVistrelDoc>(), win::ClassOf<CMainFrame>(),
                                               win::ClassOf<CVistrelView>());
    inPlaceFrameClass = win::ClassOf<CInPlaceFrame>();
    AddDocTemplate(docTemplate);
    server.ConnectTemplate(kClsid, docTemplate, false);
    EnableShellOpen();
    // With no arguments the program name stands in for the path in registration.
    const std::string program = m_args.empty() ? std::string("Vistrel") : m_args[0];
    win::RegisterShellFileType(*docTemplate, program);

    CVistrelCommandLineInfo command;
    ParseCommandLine(command);
    // Runs after ParseCommandLine, reading the raw arguments again for "-m" and "-s".
    ScanSwitches();

    // An embedded or automated run stops after registering its class objects, with no main window
    // shown here.
    if (command.m_bRunEmbedded || command.m_bRunAutomated) {
        embedded = true;
        server.RegisterAll();
        return TRUE;
    }
    server.UpdateRegistry(COleTemplateServer::Registration::InPlaceServer, program);
    if (!ProcessShellCommand(command)) {
        // The file could not be shown: the program still starts, empty.
        if (!m_pMainWnd) OnFileNew();
    }
    // Still no main window means there is nothing to show.
    if (!m_pMainWnd) return FALSE;
    m_pMainWnd->ShowWindow(SW_SHOW);
    m_pMainWnd->UpdateWindow();
    m_pMainWnd->DragAcceptFiles(TRUE);
    return TRUE;
}

int CVistrelApp::ExitInstance()
{
    FreeFolderList();
    viewengine::FreeJpegDecoder();
    return CWinApp::ExitInstance();
}

void CVistrelApp::ScanSwitches()
{
    const size_t count = m_args.size();
    // The scan starts at the third argument. A "-m" value beginning with 'p' gives 1 and any other
    // value 2, so "-m persp" gives 1 and "-m flat" 2. "-s" takes atoi of its value, which is 0 for
    // non-numbers. Other arguments are skipped one at a time.
    for (size_t i = 2; i < count;) {
        const std::string& a = m_args[i];
        if ((a == "-m" || a == "-s") && i + 1 >= count) break;  // no value follows: ignored
        if (a == "-m") {
            startMode = m_args[i + 1].compare(0, 1, "p") == 0 ? 1 : 2;
            i += 2;
        } else if (a == "-s") {
            spinSpeed = std::atoi(m_args[i + 1].c_str());
            i += 2;
        } else {
            ++i;
        }
    }
}

CDocument* CVistrelApp::OpenDocumentFile(const char* path)
{
    CDocument* doc = CWinApp::OpenDocumentFile(path);
    // The list is rebuilt from the path whether or not the open succeeded.
    BuildFolderList(path);
    return doc;
}

void CVistrelApp::FreeFolderList()
{
    delete folderFiles;
    folderFiles = nullptr;
}

// The folder is the path up to its last separator ("/" or "\"). A folder
// already listed keeps its list when the list holds the opened file's name:
// the index moves to that name, so that next and previous step from the
// file shown. Otherwise the files matching "*.<extension>" ("*" without
// one) replace the list when there are any; the index is the position of
// the opened file's name, or -1.
void CVistrelApp::BuildFolderList(const char* path)
{
    if (!path) return;
    const std::string full(path);
    const size_t separator = full.find_last_of("/\\");
    // A bare name leaves the list and index as they are.
    if (separator == std::string::npos) return;
    const std::string folder = full.substr(0, separator + 1);
    const std::string name = full.substr(separator + 1);
    const bool sameFolder = folder == folderPath;
    if (sameFolder) {
        for (int i = 0; i < FolderCount(); ++i)
            if (name == FolderFile(i)) {
                folderIndex = i;
                return;
            }
    }
    const size_t dot = full.find_last_of('.');
    const std::string pattern =
        folder + (dot != std::string::npos && dot > separator ? "*." + full.substr(dot + 1) : std::string("*"));

    WIN32_FIND_DATA found{};
    HANDLE find = FindFirstFile(pattern.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        // The listed folder's list does not hold the file shown: no step
        // from it.
        if (sameFolder) folderIndex = -1;
        // A new folder with no match keeps the old folder's list and index.
        return;
    }
    auto* list = new List(FreeName, 4);
    int index = -1;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        char* copy = strdup(found.cFileName);
        // A name that cannot be copied is skipped; a failed Append ends the scan.
        if (!copy) continue;
        const int at = list->Append(copy);
        if (at < 0) {
            std::free(copy);
            break;
        }
        // The first exact, case-sensitive match wins.
        if (index < 0 && std::strcmp(found.cFileName, name.c_str()) == 0) index = at;
    } while (FindNextFile(find, &found));
    FindClose(find);

    // The old list goes only now, after the search has succeeded. folderPath moves even if the new
    // list turns out empty.
    FreeFolderList();
    folderPath = folder;
    if (list->m_count == 0) {
        delete list;
        folderIndex = -1;
        return;
    }
    folderFiles = list;
    folderIndex = index;
}

const char* CVistrelApp::FolderFile(int index) const
{
    // Null when there is no list or the index is outside it.
    if (!folderFiles || index < 0 || index >= folderFiles->m_count) return nullptr;
    return static_cast<const char*>(folderFiles->GetData(index));
}

void CVistrelApp::StepImage(int direction)
{
    const int count = FolderCount();
    if (folderIndex < 0 || count == 0) return;
    // Wraps both ways: with 5 files, index 0 stepping -1 gives ((-1 % 5) + 5) % 5 = 4.
    folderIndex = ((folderIndex + direction) % count + count) % count;
    const std::string path = folderPath + FolderFile(folderIndex);
    // Reopening finds this name in the same folder's list, so only the index is set again.
    OpenDocumentFile(path.c_str());
}

void CVistrelApp::OnNextImage()
{
    StepImage(1);
}

void CVistrelApp::OnPrevImage()
{
    StepImage(-1);
}

void CVistrelApp::OnUpdateStepImage(CCmdUI* ui)
{
    // Stepping is enabled only while the shown file has a place in the list.
    ui->Enable(folderIndex >= 0);
}

void CVistrelApp::OnVistrelFileOpen()
{
    win::FileDialogRequest request;
    request.open = true;
    request.title = "Open Image File";
    request.filter =
        "Quorvane files (*.qxl,*.tif,*.jpg,*.bmp)|*.qxl;*.tif;*.jpg;*.bmp|Quorvane Files (*.qxl)|*.qxl|"
        "TIFF Files (*.tif)|*.tif|JPEG Files (*.jpg)|*.jpg|Bitmap Files (*.bmp)|*.bmp|All files(*.*)|*.*||";
    request.filterIndex = filterIndex;
    request.flags = kHideReadOnly;
    // The dialog opens at the first recent file, and the chosen filter is kept for next time.
    request.initialDir = GetProfileString("Recent File List", "File1", "");
    const win::FileDialogAnswer answer = win::GetPrompter().FileDialog(request);
    if (!answer.ok || answer.paths.empty()) return;
    filterIndex = answer.filterIndex;
    // Only the first chosen path is opened.
    OpenDocumentFile(answer.paths.front().c_str());
}

void CVistrelApp::OnVistrelHelp()
{
    // Help is shown only when the main window is a CMainFrame.
    if (auto* frame = dynamic_cast<CMainFrame*>(m_pMainWnd)) frame->ShowHelp();
}

void CVistrelApp::OnAppAbout()
{
    CVistrelAboutDlg about;
    about.DoModal();
}

void CVistrelApp::OnWebLink(UINT id)
{
    const std::string page = VistrelWebPage(id);
    // An id with no page does nothing.
    if (page.empty()) return;
    ShellExecute(m_pMainWnd ? m_pMainWnd->m_hWnd : nullptr, "open", page.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}
