/*
 * Starts the program and answers the File and Help commands that no frame handles. InitInstance
 * goes through a fixed order: OLE, the five document templates, then the main frame. The frame
 * must come before InstallStitchServices, the window title and the command line, because the
 * SuperManager those steps ask for is made by it. Files named on the command line or picked in
 * Open Image go through the private OpenDocumentFile overload, which gathers the unreadable ones
 * so that one message names them all. A stop-signal watch is installed only after
 * EndOnStopSignals; the multi-file loops stop at a signal, and ExitInstance removes the watch.
 */
#include "app/shell/fendrake_app.h"
#include "app/dialogs/html_help.h"

#include "app/camera/program_folder.h"
#include "app/stitch/stitch_wiring.h"
#include "app/manager/super_manager.h"
#include "app/matching/match_channel.h"
#include "app/camera/share_library.h"
#include "app/camera/utilities.h"
#include "app/panorama/rect_map_view.h"
#include "app/shell/app_resources.h"
#include "app/shell/child_frame.h"
#include "app/panorama/kestova_doc.h"
#include "app/shell/main_frame.h"
#include "app/shell/start_dialogs.h"
#include "app/views/image_doc.h"
#include "app/manager/image_loaders.h"
#include "app/views/image_windows.h"
#include "app/pairview/image_pair_view.h"
#include "app/pairview/pair_overlap_dlg.h"
#include "app/pairview/overlap_pair_view.h"
#include "app/views/image_pair_doc.h"
#include "app/views/image_view.h"
#include "imaging/image.h"
#include "platform/utilkit/log_base.h"
#include "platform/utilkit/stop_signals.h"
#include "core/logger.h"
#include "core/private_temp_folder.h"
#include "core/program_folder_files.h"
#include "core/read_stop.h"
#include "platform/win/controls/controls.h"
#include "platform/win/window/message_box.h"
#include "platform/win/window/prompter.h"
#include "platform/win/services/file_system.h"
#include "platform/win/services/shell.h"
#include "worldmap/world_map.h"

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Milliseconds InitInstance sleeps before it takes the splash down; SetSplashTime overrides the
// default of 2000.
DWORD g_splashMs = 2000;
// Set only by EndOnStopSignals and read only by InitInstance, so it has to be set before start-up.
bool g_endOnStopSignals = false;
// True only while the watch is installed; it keeps InitInstance from installing it twice and tells
// ExitInstance whether there is anything to undo.
bool g_watchingStopSignals = false;

// The Windows OFN_ open-dialog flag values, OR-ed together in OnOpenImage.
constexpr DWORD kOfnOverwritePrompt = 0x2;
constexpr DWORD kOfnHideReadOnly = 0x4;
constexpr DWORD kOfnAllowMultiSelect = 0x200;

// The command line as the class library reads it, keeping every file it
// names (the library's record keeps only the first).
class FilesCommandLine : public CCommandLineInfo {
public:
    // Flag parameters never enter `files`. The base call must still run, because it sets
    // m_nShellCommand (FileOpen once a file is named), and InitInstance tests that. "a.tif b.tif"
    // gives files {a.tif, b.tif}.
    void ParseParam(const char* param, BOOL flag, BOOL last) override
    {
        if (param && !flag) files.emplace_back(param);
        CCommandLineInfo::ParseParam(param, flag, last);
    }
    std::vector<std::string> files;
};

}  // namespace

// Null when the running application object is not a CFendrakeApp; callers such as
// CAboutDlg::OnWebSite check for it.
CFendrakeApp* GetFendrakeApp()
{
    return dynamic_cast<CFendrakeApp*>(AfxGetApp());
}

CFendrakeApp::CFendrakeApp() : CWinApp("Fendrake") {}

std::string CFendrakeApp::GetProgramDir()
{
    return ProgramFolder();
}

std::string CFendrakeApp::GetProgramParentDir()
{
    return ProgramParentFolder();
}

void CFendrakeApp::SetProgramDir(const std::string& folder)
{
    SetProgramFolder(folder);
}

void CFendrakeApp::SetSplashTime(DWORD ms)
{
    g_splashMs = ms;
}

void CFendrakeApp::EndOnStopSignals()
{
    g_endOnStopSignals = true;
}

void CFendrakeApp::RegisterTemplates()
{
    const CRuntimeClass* child = win::ClassOf<CChildFrame>();
    // Four templates share resource 129, and two of them use CImagePairDoc with different views.
    // The later four are kept in members for the getters, while the project template lives only in
    // the application's list.
    auto* project = new CMultiDocTemplate(129, win::ClassOf<CFendrakeDoc>(), child, win::ClassOf<CFendrakeView>());
    AddDocTemplate(project);
    EnableShellOpen();
    RegisterShellFileTypes(TRUE);
    m_pairMarkerTemplate =
        new CMultiDocTemplate(129, win::ClassOf<CImagePairDoc>(), child, win::ClassOf<CImagePairView>());
    AddDocTemplate(m_pairMarkerTemplate);
    m_panoramaTemplate = new CMultiDocTemplate(129, win::ClassOf<CKestovaDoc>(), child, win::ClassOf<CWorldMapView>());
    AddDocTemplate(m_panoramaTemplate);
    m_imageTemplate = new CMultiDocTemplate(kImageWindowResource, win::ClassOf<CImageDoc>(), child, win::ClassOf<CImageView>());
    AddDocTemplate(m_imageTemplate);
    m_overlapTemplate = new CMultiDocTemplate(129, win::ClassOf<CImagePairDoc>(), child, win::ClassOf<COverlapPair>());
    AddDocTemplate(m_overlapTemplate);
}

BOOL CFendrakeApp::InitInstance()
{
    RegisterAppResources();
    // Reset when Create fails, so that the later `if (splash)` steps skip both the sleep and the
    // DestroyWindow.
    auto splash = std::make_unique<CSplashDlg>();
    if (splash->Create(CSplashDlg::kTemplateId, nullptr)) {
        splash->ShowWindow(SW_SHOWNORMAL);
        splash->UpdateWindow();
    } else {
        splash.reset();
    }
    if (!AfxOleInit()) {
        splash.release();  // left as it is: the program ends here
        return FALSE;
    }
    AfxEnableControlContainer();
    Enable3dControls();
    SetRegistryKey("Quorvane");
    // Keeps up to ten recent files; OnOpenImage starts its dialog from the entry "File1".
    LoadStdProfileSettings(10);
    RegisterTemplates();

    // Channels and private temporary folders that runs killed before they
    // could remove them left behind.
    RemoveStaleMatcherChannels();
    RemoveStalePrivateTempFolders();
    auto* frame = new CMainFrame;
    if (!frame->LoadFrame(130, WS_OVERLAPPEDWINDOW, nullptr, nullptr)) {
        // A frame that failed to load has deleted itself.
        if (splash) splash->DestroyWindow();
        return FALSE;
    }
    m_pMainWnd = frame;
    // The lambda captures the window handle by value, so it does not depend on the frame object
    // from the signal's thread.
    if (g_endOnStopSignals && !g_watchingStopSignals) {
        // The signal is handed to the user-interface thread, which ends the
        // program in order (CMainFrame::OnStopRequested).
        const HWND target = frame->m_hWnd;
        g_watchingStopSignals = utilkit::WatchStopSignals(
            [target](int signal) { ::PostMessage(target, WM_STOP_REQUESTED, static_cast<WPARAM>(signal), 0); });
        // A photograph decoding on this thread (one named on the command
        // line, a few hundred megapixels) gives up between rows when the
        // signal comes, so that the request is handled within a second.
        if (g_watchingStopSignals) readstop::Install(&utilkit::StopSignalReceived);
    }
    frame->DragAcceptFiles(TRUE);
    InstallStitchServices();  // the frame made the manager
    InstallOverlapDialogHooks(GetSuperManager());

    FilesCommandLine command;
    ParseCommandLine(command);
    // OnNewProject below already starts a project, so a plain start would otherwise let
    // ProcessShellCommand issue the new-file command a second time.
    if (command.m_nShellCommand == CCommandLineInfo::FileNew) command.m_nShellCommand = CCommandLineInfo::FileNothing;

    std::string title;
    GetSuperManager()->BuildWindowTitle(title);
    frame->SetWindowText(title.c_str());
    OnNewProject();

    // The sleep runs after all the start-up work and blocks this thread for the whole time. The
    // splash goes away before any file is opened or any message is shown.
    if (splash) {
        ::Sleep(g_splashMs);
        splash->DestroyWindow();
        splash.reset();
    }
    // Only FileOpen is handled here, so that every named file gets opened; other shell commands
    // such as printing go to the class library.
    if (command.m_nShellCommand == CCommandLineInfo::FileOpen) {
        // Each file as Open Image opens it; those that give nothing are
        // named together in one message.
        UnreadableFiles unreadable;
        for (const std::string& path : command.files) {
            if (utilkit::StopSignalReceived()) break;  // the program is ending
            OpenDocumentFile(path.c_str(), unreadable);
        }
        unreadable.Tell();
    } else {
        ProcessShellCommand(command);
    }
    frame->ShowWindow(m_nCmdShow);
    frame->UpdateWindow();
    UpdateAppDirLib(0);
    return TRUE;
}

int CFendrakeApp::ExitInstance()
{
    // The read-stop hook is cleared before the watch stops, so that decoding no longer polls a
    // signal source that is going away.
    if (g_watchingStopSignals) {
        readstop::Install(nullptr);
        utilkit::StopWatchingStopSignals();
        g_watchingStopSignals = false;
    }
    return CWinApp::ExitInstance();
}

CDocument* CFendrakeApp::OpenDocumentFile(const char* path)
{
    UnreadableFiles unreadable;
    // A single file gets its own collector, so a failure is reported at once.
    CDocument* doc = OpenDocumentFile(path, unreadable);
    unreadable.Tell();
    return doc;
}

CDocument* CFendrakeApp::OpenDocumentFile(const char* path, UnreadableFiles& unreadable)
{
    // Null or empty paths return null and report nothing.
    if (!path || !*path) return nullptr;
    const size_t length = std::strlen(path);
    SuperManager* manager = GetSuperManager();
    // The test is case-sensitive on the last four bytes: "trip.kzp" (length 8) is a project, while
    // "trip.KZP" goes on to LoadImage. A project answers with the application's own m_projectDoc.
    if (length >= 4 && std::memcmp(path + length - 4, ".kzp", 4) == 0) {
        if (!manager || !manager->OpenProject(path)) return nullptr;
        AddToRecentFileList(path);
        return &m_projectDoc;
    }
    Image* image = nullptr;
    std::string why;
    // With no image, type 2 means a panorama whose window is looked up by its world map's name;
    // any other type is unreadable. With an image, only type 1 opens a window here, and the result
    // is whatever FindImageDoc finds under the path.
    const int type = LoadImage(path, &image, &why);
    if (!image) {
        if (type != 2) {
            // A read given up because the program is ending says nothing.
            if (!utilkit::StopSignalReceived()) unreadable.Add(path, why);
            return nullptr;
        }
        // The panorama's window, named by its path; none when it could not
        // be made for want of memory (the user was told, and the file goes
        // into no list).
        for (CDocument* doc : m_panoramaTemplate->GetDocuments())
            if (auto* panorama = dynamic_cast<CKestovaDoc*>(doc); panorama && panorama->GetWorldMap() &&
                                                                  panorama->GetWorldMap()->GetName() &&
                                                                  std::strcmp(panorama->GetWorldMap()->GetName(), path) == 0) {
                AddToRecentFileList(path);
                return panorama;
            }
        return nullptr;
    }
    if (type == 1) {
        Utilities::RaiseZeroPixels(image);
        OpenImageWindow(image, path);
    }
    // Released on every path that got an image, whether or not a window was opened.
    ReleaseImage(image);
    // No window: it could not be made for want of memory (the user was told).
    CDocument* shown = FindImageDoc(path);
    if (!shown) return nullptr;
    AddToRecentFileList(path);
    return shown;
}

void CFendrakeApp::OnFileSave()
{
    Logger::log("Enter CFendrakeApp::OnFileSave()", 3);
    SuperManager* manager = GetSuperManager();
    // SaveProject(true) here and SaveProject(false) in Save As; the recent-file list gets the
    // project name only on success, and a failure is only logged.
    if (manager && manager->SaveProject(true))
        AddToRecentFileList(manager->GetProjectName(true));
    else
        Logger::log(" CFendrakeApp::OnFileSave(): save failed!!!", 3);
    Logger::log("Leave CFendrakeApp::OnFileSave()", 3);
}

void CFendrakeApp::OnFileSaveAs()
{
    Logger::log("Enter CFendrakeApp::OnFileSaveAs()", 3);
    SuperManager* manager = GetSuperManager();
    if (manager && manager->SaveProject(false))
        AddToRecentFileList(manager->GetProjectName(true));
    else
        Logger::log(" CFendrakeApp::OnFileSave(): save failed!!!", 3);
    Logger::log("Leave CFendrakeApp::OnFileSaveAs()", 3);
}

void CFendrakeApp::OnOpenImage()
{
    win::FileDialogRequest request;
    request.open = true;
    request.title = "Open Image File";
    request.filter =
        "Graphics files (*.tif,*.jpg,*.bmp)|*.tif;*.jpg;*.bmp|TIFF Files (*.tif)|*.tif|JPEG Files (*.jpg)|*.jpg|"
        "Bitmap Files (*.bmp)|*.bmp|All files(*.*)|*.*||";
    // Remembered only when the dialog is confirmed, so the next Open Image starts on the last
    // filter chosen; the default of 1 is the first filter.
    request.filterIndex = m_imageFilterIndex;
    request.flags = kOfnHideReadOnly | kOfnOverwritePrompt | kOfnAllowMultiSelect;
    const std::string recent = GetProfileString("Recent File List", "File1", "");
    if (!recent.empty()) request.initialDir = recent;
    const win::FileDialogAnswer answer = win::GetPrompter().FileDialog(request);
    if (!answer.ok) return;
    m_imageFilterIndex = answer.filterIndex;
    UnreadableFiles unreadable;
    for (const std::string& path : answer.paths) {
        if (utilkit::StopSignalReceived()) break;  // the program is ending
        OpenDocumentFile(path.c_str(), unreadable);
    }
    unreadable.Tell();
}

void CFendrakeApp::OpenWebPage(const char* path)
{
    // A null path opens the site's root address; ShellExecute's result is not checked.
    std::string address = MakerWebSite();
    if (path) address += path;
    ShellExecute(nullptr, "open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void CFendrakeApp::ShowHelpTopic(const char* topic)
{
    ::ShowHelpTopic(topic);
}

void CFendrakeApp::WinHelp(DWORD_PTR data, UINT command)
{
    // Indexed by data - 0x30001: 0x30001 opens Introduction.htm and 0x30003 opens the marker-pair
    // section. 0x30002 holds null, which gives the start page.
    static const char* const kTopics[] = {"Introduction.htm", nullptr, "Trelmond.htm#Placing_marker_pairs",
                                          "Trelmond.htm#Troubleshoot_marker_stitching",
                                          "Advanced.htm#Topic_Reset_stitching"};
    // A context the help knows (F1 in a message box that names one) opens
    // its topic; F1 elsewhere and the class library's other help requests
    // open the help at its start page.
    if (command == HELP_CONTEXT && data >= 0x30001 && data <= 0x30005) {
        ShowHelpTopic(kTopics[data - 0x30001]);
        return;
    }
    ShowHelpTopic(nullptr);
}

void CFendrakeApp::OnAppAbout()
{
    CAboutDlg about;
    about.DoModal();
}

void CFendrakeApp::OnNewProject()
{
    SuperManager* manager = GetSuperManager();
    // The tray is shown only when NewProject succeeds.
    if (manager && manager->NewProject()) manager->ShowImageTray();
}

void CFendrakeApp::OnOpenProject()
{
    SuperManager* manager = GetSuperManager();
    if (manager && manager->OpenProject(nullptr)) AddToRecentFileList(manager->GetProjectName(true));
}

void CFendrakeApp::OnLoadImagesToPellicot()
{
    SuperManager* manager = GetSuperManager();
    if (!manager) return;
    manager->ShowImageTray();
    manager->ShowImageBrowser(0, true);
}

// The tutorial page lies beside the program folder. It opens in the
// desktop's browser as the help's pages do, and what keeps it from the
// user is said as the help says it: a page that is not installed, a
// desktop that has no opener or whose opener fails, however late (the
// main frame hears how the opener ended).
std::string CFendrakeApp::GetTutorialFile()
{
    // OnTutorial tests this resolved file for existence, but it hands the opener the unresolved
    // parent-folder path.
    return win::ResolvePath(GetProgramParentDir() + programfolder::kTutorial);
}

void CFendrakeApp::OnTutorial()
{
    const std::string file = GetTutorialFile();
    std::error_code error;
    // The error_code overload makes a missing or unreachable file give false rather than throw.
    if (!std::filesystem::is_regular_file(file, error)) {
        Logger::log("ERROR CFendrakeApp::OnTutorial: %s is not installed", 1, file.c_str());
        AfxMessageBox(("Cannot open the tutorial:\n" + file + "\nIt is not installed.").c_str(),
                      MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    const std::string page = GetProgramParentDir() + programfolder::kTutorial;
    const HWND watcher = m_pMainWnd ? m_pMainWnd->GetSafeHwnd() : nullptr;
    const HINSTANCE opened = win::ShellOpenAndWatch(watcher, WM_TUTORIAL_OPENED, 0, page.c_str());
    // As with ShellExecute, a handle value of 32 or less means the open failed; an empty failure
    // text falls back to the fixed reason.
    if (reinterpret_cast<uintptr_t>(opened) <= 32) {
        const std::string why = win::ShellFailure();
        TellTutorialNotShown(why.empty() ? std::string("no web browser could be started") : why);
    }
}

void CFendrakeApp::TutorialOpenerEnded(DWORD status)
{
    // Status 0 means the opener ended well; any other status is turned into text by OpenerFailure
    // and shown.
    if (status != 0) TellTutorialNotShown(win::OpenerFailure(status));
}

void CFendrakeApp::TellTutorialNotShown(const std::string& why)
{
    AfxMessageBox(("The tutorial page " + GetTutorialFile() + "\ncannot be shown: " + why + ".").c_str(),
                  MB_OK | MB_ICONEXCLAMATION);
}

void CFendrakeApp::OnLaunchHelpManual()
{
    ShowHelpTopic("Introduction.htm");
}

void CFendrakeApp::OnUpdateNeedsProjectName(CCmdUI* ui)
{
    SuperManager* manager = GetSuperManager();
    // Save and Save As stay greyed until a manager exists and the project has a name.
    ui->Enable(manager && manager->HasProjectName());
}

const win::MessageMap* CFendrakeApp::GetMessageMap() const
{
    // Built once on the first call and chained to CWinApp's map, so commands not listed fall
    // through to it. ID_FILE_NEW and 32898 both start a new project.
    static const win::MessageMap map(CWinApp::GetMessageMap(),
                                     {
                                         win::on::Command(ID_APP_ABOUT, &CFendrakeApp::OnAppAbout),
                                         win::on::Command(ID_FILE_NEW, &CFendrakeApp::OnNewProject),
                                         win::on::Command(32898, &CFendrakeApp::OnNewProject),
                                         win::on::Command(ID_FILE_OPEN, &CFendrakeApp::OnOpenProject),
                                         win::on::Command(32771, &CFendrakeApp::OnOpenImage),
                                         win::on::Command(32866, &CFendrakeApp::OnFileSave),
                                         win::on::Command(32867, &CFendrakeApp::OnFileSaveAs),
                                         win::on::UpdateUI(32866, &CFendrakeApp::OnUpdateNeedsProjectName),
                                         win::on::UpdateUI(32867, &CFendrakeApp::OnUpdateNeedsProjectName),
                                         win::on::Command(32880, &CFendrakeApp::OnLoadImagesToPellicot),
                                         win::on::Command(33159, &CFendrakeApp::OnTutorial),
                                         win::on::Command(32778, &CFendrakeApp::OnLaunchHelpManual),
                                         win::on::Command(ID_FILE_PRINT_SETUP, &CWinApp::OnFilePrintSetup),
                                         win::on::Command(ID_HELP, &CWinApp::OnHelp),
                                     });
    return &map;
}

// ---- Splash and About -------------------------------------------------------

BOOL CSplashDlg::OnInitDialog()
{
    // The base runs first. A missing picture control or bitmap leaves the splash without a
    // picture; m_picture is a member, so the bitmap is kept for the dialog's lifetime. Returning
    // TRUE leaves the default focus.
    CDialog::OnInitDialog();
    auto* picture = dynamic_cast<CStatic*>(GetDlgItem(kPictureId));
    if (picture && m_picture.LoadBitmap(kBitmapId)) picture->SetBitmap(static_cast<HBITMAP>(m_picture.GetSafeHandle()));
    return TRUE;
}

void CAboutDlg::OnWebSite()
{
    // With no Fendrake application object, the click does nothing.
    if (CFendrakeApp* app = GetFendrakeApp()) app->OpenWebPage(nullptr);
}

const win::MessageMap* CAboutDlg::GetMessageMap() const
{
    static const win::MessageMap map(CDialog::GetMessageMap(),
                                     {win::on::Control(BN_CLICKED, kWebSiteButton, &CAboutDlg::OnWebSite)});
    return &map;
}
