/*
 * The main MDI frame of the stitching application. It owns the super manager and the bridge
 * through which the engine reaches the windows, and it builds the toolbar, the four-pane status
 * bar and the docked stitch bar. On the manager's request it opens pair and panorama document
 * windows, and it keeps a tour maker that is made only when first asked for. Menu commands and
 * private messages reach it through the message map at the end, and most handlers forward to the
 * manager and do nothing when there is none. The destructor, OnClose and OnStopRequested all
 * release the tour maker before the frame goes.
 */
#include "app/shell/main_frame.h"

#include "app/shell/shell_engine_windows.h"
#include "app/manager/super_manager.h"
#include "app/manager/tool_state.h"
#include "app/camera/cam_info.h"
#include "app/camera/program_version.h"
#include "app/panorama/rect_map_view.h"
#include "app/shell/fendrake_app.h"
#include "app/dialogs/html_help.h"
#include "app/panorama/kestova_doc.h"
#include "app/shell/pellicot.h"
#include "app/shell/photo_count_dialog.h"
#include "app/shell/stitch_bar.h"
#include "app/manager/image_loaders.h"
#include "app/views/image_windows.h"
#include "app/views/image_pair_doc.h"
#include "app/views/image_view.h"
#include "app/views/reconvert_dlg.h"
#include "platform/utilkit/log_base.h"
#include "core/logger.h"
#include "core/regular_file.h"
#include "platform/win/window/message_queue.h"
#include "platform/win/window/prompter.h"
#include "platform/win/services/shell.h"
#include "platform/win/frames/win_app.h"
#include "platform/win/window/system.h"
#include "projectgraph/framegrp/image_frame.h"
#include "projectgraph/framegrp/image_group.h"
#include "tour/tessiv/i_tessiv.h"
#include "worldmap/world_map.h"

#include <cstdio>

#ifndef FENDRAKE_MAKER_SITE
#define FENDRAKE_MAKER_SITE "http://www.quorvane.com"
#endif

namespace {

// String resource id shown by AfxMessageBox whenever a document or its frame cannot be made.
constexpr UINT kFailedToCreateDocument = 61700;
// Set in the request's flags only when OnPageSetup copies stored margins into it.
constexpr DWORD kPageSetupMargins = 0x2;  // the request carries margins

// File-level and shared by every frame; SetTessivFactory sets it, and GetTourMaker logs an error
// and returns null while it is unset.
CMainFrame::TessivFactory g_tessivFactory = nullptr;

// A program started with an argument. The file manager ("explorer.exe")
// with a folder is the desktop's own: the shell launcher opens the folder.
void ExecuteApp(const char* program, const char* arguments, bool show)
{
    // The comparison is exact and case-sensitive: any other spelling of the program goes to
    // LogBase::ExecuteApp.
    if (std::string(program) == "explorer.exe") {
        ShellExecute(nullptr, "open", arguments, nullptr, nullptr, show ? SW_SHOWNORMAL : SW_HIDE);
        return;
    }
    LogBase::ExecuteApp(program, arguments, show);
}

// Used to start the helper programs and to open web pages with the desktop's default handler.
void OpenWithShell(const std::string& target)
{
    ShellExecute(nullptr, "open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// OnHelpCommand scans these in order and shows the topic of the first entry whose command matches.
struct HelpTopic {
    UINT command;
    const char* topic;
};

// The message map routes only 33108, 33114 to 33126 and 33156 to 33157 here; for example 33124
// shows the "#3._Sort" anchor, and two commands share Advanced.htm.
constexpr HelpTopic kHelpTopics[] = {
    {33121, "Introduction.htm"},
    {33118, "Trelmond.htm#1._Start"},
    {33114, "Trelmond.htm#2._Load"},
    {33124, "Trelmond.htm#3._Sort"},
    {33125, "Trelmond.htm#Stitch_settings"},
    {33115, "Trelmond.htm#4._Stitch"},
    {33116, "Trelmond.htm#5._Blend"},
    {33119, "Trelmond.htm#6._Edit"},
    {33120, "Trelmond.htm#7._Save"},
    {33117, "Trelmond.htm#8._Post"},
    {33122, "Advanced.htm"},
    {33123, "Advanced.htm"},
    {33126, "Trelmond.htm#Three-button_Express_Stitch"},
    {33156, "stitcher_vtour.htm"},
    {33157, "stitcher_diag.htm#Diagnostics"},
    {33108, "MakeCamInfoFile.htm"},
};

// OnWebCommand appends the path to MakerWebSite().
struct WebPage {
    UINT command;
    const char* path;
};

// Routed by the range 32882 to 32886; the entry with an empty path opens the site's root itself.
constexpr WebPage kWebPages[] = {
    {32882, "/Downloads/Download.htm"},
    {32883, "/support/support.htm"},
    {32885, ""},
    {32886, "/products/Product.htm"},
    {32884, "/products/Fendrake/Fendrake_tutorial.htm"},
};

}  // namespace

// The site comes from the FENDRAKE_MAKER_SITE macro, which a build can define beforehand to
// replace the default.
const char* MakerWebSite()
{
    return FENDRAKE_MAKER_SITE;
}

// Runs the messages already waiting without blocking; its result is whatever the platform pump
// returns.
bool PumpPendingMessages()
{
    return win::PumpPendingMessages();
}

// Takes effect for the next tour maker that GetTourMaker makes; one already open is kept.
void CMainFrame::SetTessivFactory(TessivFactory factory)
{
    g_tessivFactory = factory;
}

// The manager is made first, so SetSuperManager receives a live pointer; the bridge is built on
// this frame.
CMainFrame::CMainFrame()
    : m_manager(std::make_unique<SuperManager>()), m_engineWindows(std::make_unique<ShellEngineWindows>(*this))
{
    SetSuperManager(m_manager.get());
    // The engine reaches the windows only through these, from now on.
    InstallEngineWindows(m_engineWindows.get());
}

// The order matters: tour maker first, then the manager (which still uses the windows and the
// stitch bar), then the bridge, and the stitch bar last.
CMainFrame::~CMainFrame()
{
    // A frame destroyed without Close (by its owner, at the end of a run)
    // still gives its tour maker back.
    ReleaseTourMaker();
    // The manager's destructor writes the settings and closes its windows.
    m_manager.reset();
    // Uninstalled only if this frame's bridge is still the one installed, so a bridge installed
    // later by another frame stays.
    if (GetEngineWindows() == m_engineWindows.get()) InstallEngineWindows(nullptr);
    // Also reached when OnCreate failed after making the bar, since the pointer stays set.
    delete m_stitchBar;
}

// The frame starts at the screen's top-left corner and is 20 pixels narrower and shorter than the
// screen, e.g. 1900 x 1060 on a 1920 x 1080 screen.
BOOL CMainFrame::PreCreateWindow(CREATESTRUCT& cs)
{
    if (!CMDIFrameWnd::PreCreateWindow(cs)) return FALSE;
    cs.style |= WS_HSCROLL | WS_VSCROLL;
    cs.x = 0;
    cs.y = 0;
    cs.cx = GetSystemMetrics(SM_CXSCREEN) - 20;
    cs.cy = GetSystemMetrics(SM_CYSCREEN) - 20;
    return TRUE;
}

// Every bar that fails is logged and makes creation fail with -1. The stitch bar gets its controls
// before the manager receives it, and the debug callbacks and panorama hooks come last, once all
// bars exist.
int CMainFrame::OnCreate(LPCREATESTRUCT cs)
{
    if (CMDIFrameWnd::OnCreate(cs) == -1) return -1;
    if (!m_toolBar.CreateEx(this, TBSTYLE_FLAT,
                            WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_GRIPPER | CBRS_TOOLTIPS | CBRS_FLYBY |
                                CBRS_SIZE_DYNAMIC) ||
        !m_toolBar.LoadToolBar(128)) {
        Logger::log("ERROR CMainFrame::OnCreate: the main toolbar cannot be created", 1);
        return -1;
    }
    // The separator pane stretches; the other three get fixed widths of 150, 200 and 20 pixels
    // just below.
    static const UINT indicators[] = {ID_SEPARATOR, ID_PANE_59000, ID_PANE_59001, ID_PANE_59002};
    if (!m_statusBar.Create(this) || !m_statusBar.SetIndicators(indicators, 4)) {
        Logger::log("ERROR CMainFrame::OnCreate: the status bar cannot be created", 1);
        return -1;
    }
    m_statusBar.SetPaneInfo(1, ID_PANE_59000, SBPS_NORMAL, 150);
    m_statusBar.SetPaneInfo(2, ID_PANE_59001, SBPS_NORMAL, 200);
    m_statusBar.SetPaneInfo(3, ID_PANE_59002, SBPS_NORMAL, 20);
    m_toolBar.EnableDocking(CBRS_ALIGN_ANY);
    EnableDocking(CBRS_ALIGN_ANY);
    DockControlBar(&m_toolBar);

    m_stitchBar = new CStitchBar;
    if (!m_stitchBar->Create(this, 103, CBRS_LEFT | CBRS_TOOLTIPS | CBRS_FLYBY, 103)) {
        Logger::log("ERROR CMainFrame::OnCreate: the stitch bar cannot be created", 1);
        return -1;
    }
    m_stitchBar->EnableDocking(CBRS_ALIGN_LEFT);
    m_stitchBar->InitControls();
    // The manager is given the bar only after InitControls, so it never sees a bar without
    // controls.
    m_manager->SetStitchBar(m_stitchBar);
    DockControlBar(m_stitchBar, AFX_IDW_DOCKBAR_LEFT);
    RegisterDebugCallbacks();
    m_manager->SetReconvertDialog(&RunReconvertDialog);
    InstallPanoramaViewHooks(*m_manager);
    return 0;
}

// After the base lays out the bars, the image tray, if the manager has one, is pulled back inside
// the client area it may have left.
void CMainFrame::RecalcLayout(BOOL notify)
{
    CMDIFrameWnd::RecalcLayout(notify);
    if (Pellicot* tray = m_manager ? m_manager->GetImageTray() : nullptr) tray->KeepInsideClient();
}

// A refusal from either manager step returns with the frame still open; only after both succeed
// are the tour maker and all HTML Help windows closed before the base close.
void CMainFrame::OnClose()
{
    if (m_manager) {
        // Running workers first: saving while one uses the project is unsafe.
        if (!m_manager->StopWorkersForClose()) return;
        if (!m_manager->QuerySaveProject()) return;
    }
    ReleaseTourMaker();
    HtmlHelpA(nullptr, nullptr, HH_CLOSE_ALL, 0);
    CMDIFrameWnd::OnClose();
}

// ---- Messages ---------------------------------------------------------------

LRESULT CMainFrame::OnContinueStitching(WPARAM, LPARAM)
{
    // Forwarded to the manager, which carries on with the stitch; the message's result is always
    // 0.
    if (m_manager) m_manager->DoStitching();
    return 0;
}

LRESULT CMainFrame::OnBlendFinished(WPARAM, LPARAM)
{
    // Forwarded to the manager once the blend reports that it has finished.
    if (m_manager) m_manager->FinishRemap();
    return 0;
}

// SIGINT, SIGTERM or SIGHUP: the program ends now and asks nothing. The helper
// programs are ended and their workers waited for, which remove the
// channels and the blend's temporary files on their way out; then the
// frame goes as on Close, and with it the message loop.
//
// Inside a nested loop (a message box, a dialog, a pump of a long step)
// the code that opened the loop is still on the stack and uses the frame's
// objects when the loop returns: the frame stays until the loops have
// unwound. Open dialogs and boxes end as if cancelled, later ones at once,
// and the request is handled again by the main loop.
LRESULT CMainFrame::OnStopRequested(WPARAM signal, LPARAM)
{
    if (win::NestedLoopDepth() > 0) {
        Logger::log("CMainFrame::OnStopRequested: signal %d inside a nested loop; ending after it", 2,
                    static_cast<int>(signal));
        // Modal loops end as if cancelled, and the request is posted again with the same signal so
        // that the main loop handles it once the nested loops have unwound.
        win::EndModalLoops();
        win::PostToMainLoop(m_hWnd, WM_STOP_REQUESTED, signal, 0);
        return 0;
    }
    Logger::log("CMainFrame::OnStopRequested: ending on signal %d", 2, static_cast<int>(signal));
    // Workers are stopped before the tour maker is released and the window is destroyed, so that
    // none of them outlives the frame's objects.
    if (m_manager) m_manager->StopWorkers();
    ReleaseTourMaker();
    DestroyWindow();
    return 0;
}

LRESULT CMainFrame::OnTutorialOpened(WPARAM status, LPARAM)
{
    // The opener's status arrives in wParam and is narrowed to a DWORD for the application.
    if (CFendrakeApp* app = GetFendrakeApp()) app->TutorialOpenerEnded(static_cast<DWORD>(status));
    return 0;
}

LRESULT CMainFrame::OnStatusText(WPARAM text, LPARAM)
{
    // wParam carries a character pointer, which must stay valid until this handler has run.
    SetPaneText59001(reinterpret_cast<const char*>(text));
    return 0;
}

LRESULT CMainFrame::OnDebugRequest(WPARAM request, LPARAM arguments)
{
    // The request and its argument pointer are passed on unchanged, and the dispatcher's result
    // becomes the message's result.
    return DispatchDebugRequest(static_cast<int>(request), reinterpret_cast<void*>(arguments));
}

LRESULT CMainFrame::OnTourMakerNotify(WPARAM what, LPARAM)
{
    if (!m_manager) return 0;
    // Notification 1 shows the browser in mode 2, notification 2 hides it and drops the tour
    // maker, and any other value is ignored.
    if (what == 1) {
        m_manager->ShowImageBrowser(2, true);
    } else if (what == 2) {
        m_manager->ShowImageBrowser(2, false);
        ReleaseTourMaker();
    }
    return 0;
}

// ---- Panes and placement ----------------------------------------------------

void CMainFrame::SetPaneText59000(const char* text)
{
    // A null text clears the pane; UpdateWindow repaints at once instead of waiting for a paint
    // message that a long step would hold up.
    m_statusBar.SetPaneText(m_statusBar.CommandToIndex(ID_PANE_59000), text ? text : "", TRUE);
    m_statusBar.UpdateWindow();
}

void CMainFrame::SetPaneText59001(const char* text)
{
    m_statusBar.SetPaneText(m_statusBar.CommandToIndex(ID_PANE_59001), text ? text : "", TRUE);
    m_statusBar.UpdateWindow();
}

// Worked example: a 1000 x 800 client area with 20-pixel captions gives top 44, left 4, right 996
// and bottom 796. A visible stitch bar 150 pixels wide moves left to 154. Each side is then
// stretched to at least 100 pixels by moving the right or bottom edge.
void CMainFrame::GetFreeClientRect(RECT* out)
{
    GetClientRect(out);
    out->top += 2 * GetSystemMetrics(SM_CYCAPTION) + 4;
    out->left += 4;
    out->right -= 4;
    out->bottom -= 4;
    if (m_stitchBar && ::IsWindow(m_stitchBar->m_hWnd) && m_stitchBar->IsWindowVisible()) {
        RECT bar{};
        m_stitchBar->GetClientRect(&bar);
        out->left += bar.right - bar.left;
    }
    if (out->right - out->left < 100) out->right = out->left + 100;
    if (out->bottom - out->top < 100) out->bottom = out->top + 100;
}

// Only the active view of the active MDI child counts; panorama views are tried before image
// views, and any other view gives null.
DataViewer* CMainFrame::GetActiveDataViewer()
{
    CMDIChildWnd* child = MDIGetActive();
    CView* view = child ? child->GetActiveView() : nullptr;
    if (auto* panorama = dynamic_cast<CRectMapView*>(view)) return panorama;
    if (auto* image = dynamic_cast<CImageView*>(view)) return image;
    return nullptr;
}

Pellicot* CMainFrame::CreatePellicotFrame(CMDIFrameWnd* parent, ImageChain& chain)
{
    auto* tray = new Pellicot;
    // A frame that fails to be created deletes itself.
    return tray->Create(parent, chain) ? tray : nullptr;
}

// ---- Document windows -------------------------------------------------------

CView* CMainFrame::OpenPairWindow(ImageFrame* a, ImageFrame* b, bool markerView)
{
    CFendrakeApp* app = GetFendrakeApp();
    // markerView chooses the pair-marker template; otherwise the overlap template is used.
    CDocTemplate* docs = app ? (markerView ? app->GetPairMarkerTemplate() : app->GetOverlapTemplate()) : nullptr;
    if (!docs) return nullptr;
    auto* doc = dynamic_cast<CImagePairDoc*>(docs->CreateNewDocument());
    if (!doc) {
        AfxMessageBox(kFailedToCreateDocument);
        return nullptr;
    }
    // Auto-delete is off while the frame is made, so a failed frame does not take the document
    // with it and the explicit delete below runs exactly once; it is switched back on at once.
    doc->m_bAutoDelete = FALSE;
    CFrameWnd* frame = docs->CreateNewFrame(doc, nullptr);
    doc->m_bAutoDelete = TRUE;
    if (!frame) {
        AfxMessageBox(kFailedToCreateDocument);
        delete doc;
        return nullptr;
    }
    // The pair is set after the frame exists and before it is shown, so the first paint already
    // has both images.
    doc->SetImagePair(a, b, 0);
    if (!ShowOpenedFrame(docs, frame, doc)) return nullptr;  // no memory for its picture: the user was told
    frame->SetIcon(LoadResourceIcon(274), FALSE);
    // The project keeps the pair document opened last; the pair views clear
    // it when they go.
    if (m_manager)
        if (ImageGroup* group = m_manager->GetImageGroup(true)) group->SetStampDoc(static_cast<CDocument*>(doc));
    // Returns the document's first view, or null when it has none.
    return doc->GetViews().empty() ? nullptr : doc->GetViews().front();
}

void CMainFrame::SetPairWindowPair(ImageFrame* a, ImageFrame* b, CView* view, bool update)
{
    // A null view does nothing; with update false the frame is only activated and the pair is left
    // as it was.
    if (!view) return;
    if (update)
        if (auto* doc = dynamic_cast<CImagePairDoc*>(view->GetDocument())) {
            doc->SetImagePair(a, b, 0);
            doc->UpdateAllViews(nullptr);
        }
    if (CFrameWnd* frame = view->GetParentFrame()) frame->ActivateFrame();
}

// Returns false only when a new window was shown. Having no map, no template, a failed creation or
// an existing window to activate all return true. A null map is replaced by the project's
// rectangular map when there is one.
bool CMainFrame::ShowPanoramaWindow(WorldMap* map, int)
{
    if (!map && m_manager) {
        ImageGroup* group = m_manager->GetImageGroup(true);
        map = group->HasRectWorldMap() ? group->GetRectWorldMap(false) : nullptr;
    }
    if (!map) return true;
    CFendrakeApp* app = GetFendrakeApp();
    CDocTemplate* docs = app ? app->GetPanoramaTemplate() : nullptr;
    if (!docs) return true;
    CKestovaDoc* doc = nullptr;
    for (CDocument* d : docs->GetDocuments())
        if (auto* k = dynamic_cast<CKestovaDoc*>(d); k && k->GetWorldMap() == map) doc = k;
    const bool created = doc == nullptr;
    if (!doc) {
        doc = dynamic_cast<CKestovaDoc*>(docs->CreateNewDocument());
        if (!doc) {
            AfxMessageBox(kFailedToCreateDocument);
            return true;
        }
    }
    // Also called on a document that was found, which sets the same map again.
    doc->SetWorldMap(map);
    bool result = true;
    CWorldMapView* existing = nullptr;
    for (CView* v : doc->GetViews())
        if (auto* w = dynamic_cast<CWorldMapView*>(v)) existing = w;
    if (existing) {
        CFrameWnd* frame = existing->GetParentFrame();
        if (frame->IsIconic()) frame->ShowWindow(SW_RESTORE);
        frame->ActivateFrame();
    } else if (CFrameWnd* frame = docs->CreateNewFrame(doc, nullptr)) {
        // A window that could not be made for want of memory is closed
        // with its document, which gives the map's place in the manager's
        // list back: the file may be opened again.
        if (ShowOpenedFrame(docs, frame, doc)) {
            frame->SetIcon(LoadResourceIcon(248), FALSE);
            frame->ShowWindow(SW_RESTORE);
            result = false;
        }
    } else if (created) {
        delete doc;
    }
    // Pending messages run before returning, so the new window paints, and commands waiting in the
    // queue run as well.
    PumpPendingMessages();
    return result;
}

// As it looks for a rectangular view, it activates the frame of each view of the matching
// document. It returns null when there is no application, no map or no such view.
CRectMapView* CMainFrame::FindRectMapView(WorldMap* map)
{
    CFendrakeApp* app = GetFendrakeApp();
    if (!app || !map) return nullptr;
    for (CDocument* d : app->GetPanoramaTemplate()->GetDocuments()) {
        auto* doc = dynamic_cast<CKestovaDoc*>(d);
        if (!doc || doc->GetWorldMap() != map) continue;
        for (CView* v : doc->GetViews()) {
            if (CFrameWnd* frame = v->GetParentFrame()) frame->ActivateFrame();
            if (auto* rect = dynamic_cast<CRectMapView*>(v)) return rect;
        }
    }
    return nullptr;
}

void CMainFrame::ShowPanoramaForProject()
{
    ImageGroup* group = m_manager ? m_manager->GetImageGroup(false) : nullptr;
    if (!group || !group->HasRectWorldMap()) return;
    WorldMap* map = group->GetRectWorldMap(false);
    // Showing the window runs the messages waiting, and a command among them
    // (Reset Stitching, typed right after) may drop the panorama meanwhile:
    // the map is held until then, and told nothing once it is gone.
    map->AddReference();
    ShowPanoramaWindow(map);
    ImageGroup* now = m_manager->GetImageGroup(false);
    // Checked again after the pump: the map is notified only if it is still the project's current
    // rectangular map.
    if (now && now->HasRectWorldMap() && now->GetRectWorldMap(false) == map) {
        // The value sent is 0 during the preview stage and 1 otherwise.
        map->NotifyViewers(10008, m_manager->IsPreviewStage() ? 0 : 1);
        const RECT* area = map->GetMapRect();
        // Tells viewers whether the map rectangle spans the full width: left 0 and right 3999 give
        // 4000, so a map 4000 wide sends 1 and one 5000 wide sends 0.
        map->NotifyViewers(10003, area->right - area->left + 1 >= map->GetWidth() ? 1 : 0);
    }
    // Balances the AddReference above, whether or not the map was notified.
    map->Release();
}

// ---- Tour maker -------------------------------------------------------------

ITessiv* CMainFrame::GetTourMaker(bool create)
{
    // A tour maker is made only when `create` is true and none is held; otherwise the current
    // pointer is returned, which may be null.
    if (!m_tourMaker && create) {
        if (!g_tessivFactory) {
            Logger::log("ERROR CMainFrame::GetTourMaker: the tour maker is not installed", 1);
            return nullptr;
        }
        // A factory that returns null leaves none held, and null is returned without a log line.
        m_tourMaker = g_tessivFactory();
        if (m_tourMaker && !m_tourMaker->Open(CFendrakeApp::GetProgramDir().c_str(), this, WM_TOUR_MAKER)) {
            // One that did not open is not kept: the next command tries anew.
            Logger::log("ERROR CMainFrame::GetTourMaker: the tour maker could not be opened", 1);
            ReleaseTourMaker();
            return nullptr;
        }
        // The tour maker is a child of this frame, made after the MDI client:
        // it goes above the frame's other children so that it can be seen.
        if (auto* window = dynamic_cast<CWnd*>(m_tourMaker); window && window->GetSafeHwnd())
            window->BringWindowToTop();
    }
    return m_tourMaker;
}

void CMainFrame::ReleaseTourMaker()
{
    // Cleared first: a notification arriving during the close finds none.
    ITessiv* tour = m_tourMaker;
    m_tourMaker = nullptr;
    if (tour) tour->Close();
}

// The :: prefix reaches the free function, which the member of the same name would otherwise hide;
// MakeDumpName below works the same way.
void CMainFrame::MakeVersionText(std::string& out)
{
    ::MakeVersionText(out);
}

void CMainFrame::MakeDumpName(const char* prefix, std::string& out)
{
    ::MakeDumpName(prefix, out);
}

// ---- Commands ---------------------------------------------------------------

void CMainFrame::OnTurnOnLogging()
{
    std::string file;
    int cause = 0;
    // On failure setLogOn fills `file` and `cause`, which the error box below reports.
    if (Logger::setLogOn("Fendrake", nullptr, &file, &cause)) {
        const std::string folder = LogBase::getPath_log();
        // On success the log folder is opened in the file manager so the user can find the file
        // named in the box.
        ExecuteApp("explorer.exe", folder.c_str(), true);
        std::string text = "The stitching process will be saved in this log file:\n  ";
        text += Logger::getLogFileName() ? Logger::getLogFileName() : "";
        text += "\nas shown in the newly opened Windows Explorer.\n";
        text += "Please follow the instructions at the top of the log file and send it to support@quorvane.com.";
        AfxMessageBox(text.c_str(), MB_OK | MB_ICONINFORMATION);
    } else {
        // The refusal's error line went nowhere the user can read it: the
        // box says which file was refused and why (a link or a file another
        // user planted under its name, a folder of theirs).
        std::string text = "Failed to create log file";
        // The file name appears only when one was given back, and the reason only when the cause
        // is nonzero.
        if (!file.empty()) text += " " + file;
        if (cause != 0) text += ":\n" + RegularFileErrorText(cause);
        AfxMessageBox(text.c_str(), MB_OK | MB_ICONEXCLAMATION);
    }
    // Runs whether or not logging started: the level is raised and the version header is written
    // in both cases.
    Logger::setLogLevel(4);
    Logger::logMsg("", 4);
    Logger::logMsg("Fendrake version ", 2);
    std::string version;
    MakeVersionText(version);
    Logger::logMsg(version.c_str(), 2);
    Logger::logMsg("=====================================================================\n"
                   "To report a problem: keep logging on, reproduce the problem, save the project,\n"
                   "and send the project file, the photographs and this log file to Quorvane support.\n"
                   "=====================================================================",
                   2);
}

void CMainFrame::OnMarrowick()
{
    // The helper is looked for in a sibling folder of the program's parent directory, with the
    // path joined by backslashes.
    const std::string program = CFendrakeApp::GetProgramParentDir() + "\\Marrowick\\Marrowick.exe";
    if (LogBase::IsFileExists(program.c_str())) {
        OpenWithShell(program);
        return;
    }
    char text[256];
    // snprintf cuts the text to 255 characters, and the site address is appended afterwards.
    std::snprintf(text, sizeof text, "%s is not found. Please download from ", "Marrowick");
    AfxMessageBox((std::string(text) + MakerWebSite()).c_str());
}

void CMainFrame::OnOptarvo()
{
    const std::string program = CFendrakeApp::GetProgramDir() + "\\Optarvo.exe";
    if (LogBase::IsFileExists(program.c_str()))
        OpenWithShell(program);
    else
        AfxMessageBox("Cannot find Optarvo.exe: make sure proper installation!");
}

void CMainFrame::OnWebCommand(UINT id)
{
    // Every matching entry is opened, and ids without an entry do nothing.
    for (const WebPage& page : kWebPages)
        if (page.command == id) OpenWithShell(std::string(MakerWebSite()) + page.path);
}

void CMainFrame::OnHelpCommand(UINT id)
{
    CFendrakeApp* app = GetFendrakeApp();
    // Without an application nothing is shown; otherwise the first matching topic is shown and the
    // scan stops.
    if (!app) return;
    for (const HelpTopic& help : kHelpTopics)
        if (help.command == id) {
            app->ShowHelpTopic(help.topic);
            return;
        }
}

void CMainFrame::OnOptarvoHelp()
{
    // The "::/" joins a compiled help file and a topic inside it, as HTML Help expects.
    const std::string path = CFendrakeApp::GetProgramDir() + "\\Optarvo.chm::/" + "CamCal.htm";
    HtmlHelpA(::GetDesktopWindow(), path.c_str(), HH_DISPLAY_TOPIC, 0);
}

void CMainFrame::OnLibraryHelp(UINT id)
{
    // The class library's help finder, context help, help and default help
    // go to the application's help, which answers only context requests.
    if (CWinApp* app = AfxGetApp()) app->WinHelp(id, id == ID_CONTEXT_HELP ? HELP_CONTEXT : 0);
}

void CMainFrame::OnPageSetup()
{
    // The paper size starts as the application's; a record stored in the manager replaces it and
    // also supplies the margins, with the flag set to say so.
    CWinApp* app = AfxGetApp();
    win::PageSetupRequest request;
    if (app) request.paperSize = app->m_paperSize;
    if (const PageSetupRecord* stored = m_manager ? m_manager->GetPageSetup() : nullptr) {
        request.paperSize = stored->paperSize;
        request.margins = stored->margins;
        request.minMargins = stored->minMargins;
        request.flags |= kPageSetupMargins;
    }
    const win::PageSetupAnswer answer = win::GetPrompter().PageSetup(request);
    // Only a confirmed answer is stored in the manager and passed back to the application.
    if (answer.ok && m_manager) m_manager->SetPageSetup({answer.paperSize, answer.minMargins, answer.margins});
    // The printer chosen goes back to the application either way.
    if (app && answer.ok) app->m_paperSize = answer.paperSize;
}

void CMainFrame::OnShowPellicot()
{
    if (m_manager) m_manager->ShowImageTray();
}

void CMainFrame::OnShowStitchBar()
{
    if (!m_stitchBar) return;
    // Docked on the left again before it is shown, so a floated or hidden bar comes back docked.
    DockControlBar(m_stitchBar, AFX_IDW_DOCKBAR_LEFT);
    ShowControlBar(m_stitchBar, TRUE, FALSE);
}

void CMainFrame::OnUpdateShowStitchBar(CCmdUI* ui)
{
    // Enabled only while there is a manager that reports a stitch bar.
    ui->Enable(m_manager && m_manager->HasStitchBar());
}

void CMainFrame::OnShowMainToolBar()
{
    DockControlBar(&m_toolBar);
    ShowControlBar(&m_toolBar, TRUE, FALSE);
}

void CMainFrame::OnBrightnessContrast()
{
    if (m_manager) m_manager->ShowBrightnessDialog(2, nullptr);
}

void CMainFrame::OnUpdateShowPanorama(CCmdUI* ui)
{
    ui->Enable(m_manager && m_manager->HasPanorama());
}

void CMainFrame::OnToolNone()
{
    // The tool id is passed twice, as both of SetCurrentTool's arguments.
    SetCurrentTool(33000, 33000);
}

void CMainFrame::OnUpdateToolNone(CCmdUI* ui)
{
    ui->Enable(TRUE);
    // Always enabled, and checked while it is the current tool.
    ui->SetCheck(GetCurrentTool() == 33000 ? 1 : 0);
}

void CMainFrame::OnConfiguration()
{
    if (m_manager) m_manager->ShowConfigurationDialog();
}

void CMainFrame::OnPredictPhotoNumber()
{
    // Modal: nothing else in the frame runs until the dialog closes.
    PhotoCountDialog dialog(this);
    dialog.DoModal();
}

void CMainFrame::OnCreateTour()
{
    GetTourMaker(true);
}

void CMainFrame::OnResetStitching()
{
    if (m_manager) m_manager->ResetStitching(true);
}

void CMainFrame::OnWebPageDialog(UINT id)
{
    // 33136 asks for the page of a panorama, which the panorama window's own
    // command makes; 33137 for a QuickTime movie the user picks.
    if (m_manager) m_manager->ShowWebPageDialog(id == kWebPagePanorama);
}

void CMainFrame::OnStitchSettings()
{
    if (m_manager) m_manager->ShowStitchSettings(true);
}

void CMainFrame::OnSaveCamInfo()
{
    if (m_manager) m_manager->SaveCamInfoFile();
}

void CMainFrame::OnAddFocalToCamInfo()
{
    if (m_manager) m_manager->AddFocalLengthToCamInfo();
}

void CMainFrame::OnCamInfoWizard()
{
    if (m_manager) m_manager->ShowCamInfoWizard();
}

void CMainFrame::OnUpdateSaveCamInfo(CCmdUI* ui)
{
    if (!m_manager) {
        ui->Enable(FALSE);
        return;
    }
    const int images = m_manager->GetImageCount();
    // Worked example: with runtime distortion on, at least 8 images are needed, otherwise at least
    // 5; there must also be no camera info yet and every image must be merged, so 6 images with
    // runtime distortion on stay disabled.
    const bool runtime = m_manager->GetStitchSettings()->runtimeDistortion != 0;
    ui->Enable(!m_manager->GetCamInfo() && images > (runtime ? 7 : 4) && m_manager->AreAllImagesMerged());
}

void CMainFrame::OnUpdateAddFocalToCamInfo(CCmdUI* ui)
{
    if (!m_manager) {
        ui->Enable(FALSE);
        return;
    }
    const int images = m_manager->GetImageCount();
    const bool runtime = m_manager->GetStitchSettings()->runtimeDistortion != 0;
    // Needs camera info already present, runtime distortion off, at least 5 images and every image
    // merged.
    ui->Enable(m_manager->GetCamInfo() && !runtime && images > 4 && m_manager->AreAllImagesMerged());
}

void CMainFrame::OnAlwaysEnabled(CCmdUI* ui)
{
    ui->Enable(TRUE);
}

const win::MessageMap* CMainFrame::GetMessageMap() const
{
    // Built once as a function-local static and chained to the base frame's map. Command ranges
    // include both ends, and 33108 is given as a range of one so it can share OnHelpCommand. The
    // UpdateUI entries for 33179 and 33171 enable their commands only under the conditions checked
    // above.
    static const win::MessageMap map(
        CMDIFrameWnd::GetMessageMap(),
        {
            win::on::Message(WM_CONTINUE_STITCHING, &CMainFrame::OnContinueStitching),
            win::on::Message(WM_BLEND_FINISHED, &CMainFrame::OnBlendFinished),
            win::on::Message(WM_STOP_REQUESTED, &CMainFrame::OnStopRequested),
            win::on::Message(WM_TUTORIAL_OPENED, &CMainFrame::OnTutorialOpened),
            win::on::Message(WM_STATUS_TEXT, &CMainFrame::OnStatusText),
            win::on::Message(WM_DEBUG_REQUEST, &CMainFrame::OnDebugRequest),
            win::on::Message(WM_TOUR_MAKER, &CMainFrame::OnTourMakerNotify),
            win::on::Command(33148, &CMainFrame::OnTurnOnLogging),
            win::on::Command(40016, &CMainFrame::OnMarrowick),
            win::on::Command(33173, &CMainFrame::OnOptarvo),
            win::on::CommandRange(32882, 32886, &CMainFrame::OnWebCommand),
            win::on::CommandRange(33108, 33108, &CMainFrame::OnHelpCommand),
            win::on::CommandRange(33114, 33126, &CMainFrame::OnHelpCommand),
            win::on::CommandRange(33156, 33157, &CMainFrame::OnHelpCommand),
            win::on::Command(33175, &CMainFrame::OnOptarvoHelp),
            win::on::CommandRange(ID_HELP_FINDER, ID_DEFAULT_HELP, &CMainFrame::OnLibraryHelp),
            win::on::Command(32775, &CMainFrame::OnPageSetup),
            win::on::Command(32780, &CMainFrame::OnShowPellicot),
            win::on::UpdateUI(32780, &CMainFrame::OnAlwaysEnabled),
            win::on::Command(32781, &CMainFrame::OnShowStitchBar),
            win::on::UpdateUI(32781, &CMainFrame::OnUpdateShowStitchBar),
            win::on::Command(33106, &CMainFrame::OnShowMainToolBar),
            win::on::Command(32842, &CMainFrame::OnBrightnessContrast),
            win::on::UpdateUI(32842, &CMainFrame::OnAlwaysEnabled),
            win::on::Command(32808, &CMainFrame::ShowPanoramaForProject),
            win::on::UpdateUI(32808, &CMainFrame::OnUpdateShowPanorama),
            win::on::Command(32807, &CMainFrame::OnResetStitching),
            win::on::CommandRange(kWebPagePanorama, kWebPageMovie, &CMainFrame::OnWebPageDialog),
            win::on::Command(33000, &CMainFrame::OnToolNone),
            win::on::UpdateUI(33000, &CMainFrame::OnUpdateToolNone),
            win::on::Command(32879, &CMainFrame::OnPredictPhotoNumber),
            win::on::Command(32896, &CMainFrame::OnConfiguration),
            win::on::Command(33153, &CMainFrame::OnCreateTour),
            win::on::UpdateUI(33179, &CMainFrame::OnUpdateSaveCamInfo),
            win::on::Command(33107, &CMainFrame::OnStitchSettings),
            win::on::Command(33179, &CMainFrame::OnSaveCamInfo),
            win::on::Command(33171, &CMainFrame::OnAddFocalToCamInfo),
            win::on::Command(33180, &CMainFrame::OnCamInfoWizard),
            win::on::UpdateUI(33171, &CMainFrame::OnUpdateAddFocalToCamInfo),
        });
    return &map;
}
