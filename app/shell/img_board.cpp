/*
 * Shows the files of the folder chosen in the directory tree either as a list box beside a preview
 * box or, in thumbnail mode, as a scrolling grid of thumbnails, and hands chosen files to the
 * super manager as project frames. ReadFolder lists the files matching the tree's filter; in
 * thumbnail mode StartLoading loads one or two files on the spot and gives three or more to a
 * worker thread through a shared ThumbnailJob, whose reports arrive with WM_THUMBNAIL_READY and
 * are drained into m_list one cell at a time. Marks live in each item's flags, with m_current as
 * the range anchor and m_caret as the keyboard cell. StopWorker must run before the list is
 * replaced or the window goes, which ReadFolder, StartLoading, OnDestroy and the destructor each
 * do first.
 */
#include "app/shell/img_board.h"

#include "app/manager/super_manager.h"
#include "app/shell/dir_tree.h"
#include "app/shell/main_frame.h"
#include "app/manager/image_loaders.h"
#include "core/logger.h"
#include "imaging/image.h"
#include "imaging/list.h"
#include "platform/win/services/clipboard.h"
#include "platform/win/controls/controls.h"
#include "platform/win/dialogs/dialog_keys.h"
#include "platform/win/window/win_defs_menus.h"
#include "platform/win/services/drag_drop.h"
#include "platform/win/services/file_system.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/window/system.h"
#include "platform/win/window/win_thread.h"
#include "platform/win/gdi/window_dc.h"
#include "projectgraph/framegrp/image_frame.h"
#include "viewkit/bmp_info.h"
#include "worldmap/image_file.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

// The grid's pitch. HitTest and DrawReports use these constants directly while CellOrigin and
// GridSize use the layout's cellWidth and cellHeight, so both must give the same cell size or
// clicks and repaints land on the wrong cells.
constexpr int kCellWidth = 100;
constexpr int kCellHeight = 112;
constexpr int kMargin = 4;
constexpr COLORREF kMarkColour = RGB(0, 0, 255);
// A name of this many characters or more is drawn as two lines split at its middle: a 20-character
// name gives two lines of 10.
constexpr int kNameSplitLength = 16;  // longer names take two lines
// DrawCellFrame invalidates the same gap around the square, so the dotted frame is erased when the
// caret leaves or focus goes.
constexpr int kFocusGap = 3;          // the caret's dotted frame, outside the mark's
constexpr COLORREF kUnreadableColour = RGB(192, 0, 0);
constexpr const char* kUnreadableText = "unreadable";

// Null means DefaultLoader; shared by every board and set only through SetThumbnailLoader.
ThumbnailLoader g_loader = nullptr;
// One wait of StopWorker's loop: with up to 101 rounds, 100 ms bounds the wait for a worker at
// about ten seconds.
std::chrono::milliseconds g_stopWaitRound{100};

Image* DefaultLoader(const char* path, int size)
{
    return LoadThumbnail(path, size);
}

// StartLoading copies this into the job, so a loader set while a worker runs only affects the next
// load.
ThumbnailLoader CurrentLoader()
{
    return g_loader ? g_loader : &DefaultLoader;
}

// Null when the main window is not a CMainFrame; the status helpers then do nothing.
CMainFrame* MainFrameWindow()
{
    return dynamic_cast<CMainFrame*>(AfxGetMainWnd());
}

// The tree shows Windows paths ("E:\\f"); the image readers and the
// project take the file's own path, as the file layer maps it.
std::string NativeFilePath(const std::string& folder, const std::string& name)
{
    // The tree's folder and the listed name are joined with a backslash before the file layer
    // converts the whole path.
    return win::ToPosixPath(folder + "\\" + name);
}

// The stamp of a project frame turned back to the file's own orientation.
Image* TurnedBackStamp(ImageFrame* frame)
{
    // The caller owns the copy; a failed duplicate gives null, which SetPreview then shows as an
    // empty box.
    Image* copy = frame->GetStampBmp()->Duplicate();
    if (!copy) return nullptr;
    const int angle = frame->GetImageRotationAngle();
    // A stamp turned by 90 is turned back by -90 and the reverse; any other nonzero angle is
    // handed to Rotate as it stands, which for 180 undoes the turn.
    if (angle == 90)
        copy->Rotate(-90);
    else if (angle == -90)
        copy->Rotate(90);
    else if (angle != 0)
        copy->Rotate(angle);
    return copy;
}

}  // namespace

CImgBoard::CImgBoard() : CFormView(kDialogId) {}

CImgBoard::~CImgBoard()
{
    // No message pump here: the view is being torn down. A worker still running after the wait
    // keeps its own share of the job, so resetting m_job does not free what it uses.
    StopWorker(false);
    m_job.reset();
    ReleaseImage(m_preview);
    m_preview = nullptr;
    m_list.reset();
}

// ---- Geometry ---------------------------------------------------------------------

CellLayout CImgBoard::GetCellLayout(int clientWidth, int count)
{
    // Columns are counted with 15 pixels of slack: a client 385 wide gives (385 + 15) / 100 = 4
    // columns, one 84 wide gives 0 and so the floor of 1. Rows round up, so 10 items in 4 columns
    // take 3 rows; no items take none.
    CellLayout layout;
    layout.columns = std::max(1, (clientWidth + 15) / kCellWidth);
    layout.rows = count > 0 ? (count + layout.columns - 1) / layout.columns : 0;
    return layout;
}

POINT CImgBoard::CellOrigin(const CellLayout& layout, int index)
{
    // Cells fill row by row: index 5 in 4 columns is column 1, row 1, origin (cellWidth + 4,
    // cellHeight + 4).
    return POINT{(index % layout.columns) * layout.cellWidth + kMargin,
                 (index / layout.columns) * layout.cellHeight + kMargin};
}

SIZE CImgBoard::GridSize(const CellLayout& layout)
{
    // The 8 is the 4-pixel margin on both sides: 4 columns by 3 rows of 100 by 112 cells give 408
    // by 344.
    return SIZE{layout.columns * layout.cellWidth + 8, layout.rows * layout.cellHeight + 8};
}

// Takes a point in content coordinates (client plus scroll position) and returns the thumbnail
// whose square holds it, or -1 in the margins, past the last column or row, past the last item of
// a short last row, or in the name area and gaps beside and below a square.
int CImgBoard::HitTest(POINT content) const
{
    const int count = m_list ? m_list->m_count : 0;
    if (count == 0 || content.x < kMargin || content.y < kMargin) return -1;
    CRect client;
    GetClientRect(&client);
    const CellLayout layout = GetCellLayout(client.Width(), count);
    const int column = (content.x - kMargin) / kCellWidth;
    const int row = (content.y - kMargin) / kCellHeight;
    // With 10 items in 4 columns, a click in row 2 column 3 gives index 11, which the next test
    // turns away.
    if (column >= layout.columns || row >= layout.rows) return -1;
    const int index = row * layout.columns + column;
    if (index >= count) return -1;
    const POINT origin = CellOrigin(layout, index);
    if (content.x >= origin.x + kThumbnailSize || content.y >= origin.y + kThumbnailSize) return -1;
    return index;
}

bool CImgBoard::IsWorldMapFile(const char* path)
{
    int width = 0, height = 0, equatorWidth = 0, column = 0, row = 0, mapType = 0;
    // A file counts as a world map only when GetWMapInfo returns 2; the map's sizes it reports are
    // thrown away.
    return path && GetWMapInfo(path, width, height, equatorWidth, column, row, mapType) == 2;
}

void CImgBoard::SetThumbnailLoader(ThumbnailLoader loader)
{
    g_loader = loader;
}

void CImgBoard::SetStopWaitRound(std::chrono::milliseconds round)
{
    g_stopWaitRound = round;
}

// ---- Controls -----------------------------------------------------------------------

CListBox* CImgBoard::GetFileList() const
{
    return static_cast<CListBox*>(GetDlgItem(kFileList));
}

std::string CImgBoard::FileName(int index) const
{
    std::string name;
    // Out-of-range indices give an empty name, which LoadFiles skips.
    if (CListBox* list = GetFileList(); list && index >= 0 && index < list->GetCount()) list->GetText(index, name);
    return name;
}

ThumbnailItem* CImgBoard::Item(int index) const
{
    // Null for any index outside the list or when no thumbnails exist, so callers can test the
    // result instead of bounds.
    return m_list && index >= 0 && index < m_list->m_count ? static_cast<ThumbnailItem*>(m_list->GetData(index))
                                                          : nullptr;
}

bool CImgBoard::IsMarked(int index) const
{
    const ThumbnailItem* item = Item(index);
    return item && (item->flags & kThumbnailMarked);
}

bool CImgBoard::IsLoading() const
{
    // Read from the job's atomic, since the worker clears it from its own thread.
    return m_job && m_job->running.load();
}

void PreviewBox::OnPaint()
{
    CPaintDC dc(this);
    // Paints nothing until the preview box is tied to a board.
    if (m_board) m_board->DrawPreview(&dc);
}

void CImgBoard::OnInitialUpdate()
{
    // Subclassed before the base's initial update, so the preview's paints already go through
    // PreviewBox; the guard stops a second subclass when this runs again.
    if (!m_previewBox.m_hWnd) m_previewBox.SubclassDlgItem(kPreview, this);
    CFormView::OnInitialUpdate();
    CRect client;
    GetClientRect(&client);
    // Scroll sizes equal to the client show no scroll bars until thumbnails exist.
    SetScrollSizes(MM_TEXT, SIZE{std::max(1, client.Width()), std::max(1, client.Height())});
}

void CImgBoard::SetReady()
{
    // OnSize lays the panes out only once this flag is set.
    m_flags |= kBoardReady;
    // The splitter sizes its panes as it makes them, before the board is
    // ready, and the browser sends no other size until a person resizes it:
    // without this the list kept the form's small size beside a blank board.
    if (!(m_flags & kBoardThumbnails)) {
        CRect client;
        GetClientRect(&client);
        LayoutListMode(client.Width(), client.Height());
    }
}

void CImgBoard::ShowControls(bool show)
{
    for (UINT id : {kFileList, kPreview})
        if (CWnd* control = GetDlgItem(id)) control->ShowWindow(show ? SW_SHOW : SW_HIDE);
}

// The preview keeps its size on the right, centred vertically; the list takes the rest less 6
// pixels, never under 50. With cx 500, cy 400 and a 200 by 150 preview, the list is 294 wide and
// the preview sits at (296, 125).
void CImgBoard::LayoutListMode(int cx, int cy)
{
    CWnd* list = GetDlgItem(kFileList);
    CWnd* preview = GetDlgItem(kPreview);
    if (!list || !preview) return;
    CRect box;
    preview->GetWindowRect(&box);
    const int listWidth = std::max(50, cx - box.Width() - 6);
    list->MoveWindow(0, 0, listWidth, cy);
    preview->MoveWindow(listWidth + 2, std::max(0, (cy - box.Height()) / 2), box.Width(), box.Height());
}

void CImgBoard::UpdateScrollSizes()
{
    // Showing or hiding a scroll bar resizes the client, which comes back
    // here through OnSize; one pass settles it (see OnSize).
    if (m_settingScrollSizes) return;
    // OnSize reads this flag too and skips its own UpdateScrollSizes while it is set.
    m_settingScrollSizes = true;
    // A bar that came or went changes the width and so the columns: again,
    // a bounded number of times.
    for (int pass = 0; pass < 3; ++pass) {
        CRect before;
        GetClientRect(&before);
        SetScrollSizesForItems();
        CRect after;
        GetClientRect(&after);
        if (after.Width() == before.Width()) break;
    }
    m_settingScrollSizes = false;
}

// The grid's size only in thumbnail mode with items; otherwise the client's own size, which shows
// no bars.
void CImgBoard::SetScrollSizesForItems()
{
    CRect client;
    GetClientRect(&client);
    const int count = m_list ? m_list->m_count : 0;
    if ((m_flags & kBoardThumbnails) && count > 0) {
        SetScrollSizes(MM_TEXT, GridSize(GetCellLayout(client.Width(), count)));
        return;
    }
    SetScrollSizes(MM_TEXT, SIZE{std::max(1, client.Width()), std::max(1, client.Height())});
}

// ---- Folder and modes ----------------------------------------------------------------

bool CImgBoard::ListMatches(std::vector<ListedFile>& files) const
{
    files.clear();
    std::string pattern;
    m_tree->GetFileFilter(pattern);
    WIN32_FIND_DATA data{};
    HANDLE find = FindFirstFile(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    do {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        // Joins a 32-bit high and low half into one 64-bit value.
        const auto both = [](DWORD high, DWORD low) { return (uint64_t{high} << 32) | low; };
        files.push_back({data.cFileName, both(data.nFileSizeHigh, data.nFileSizeLow),
                         both(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime)});
    } while (FindNextFile(find, &data));
    FindClose(find);
    std::sort(files.begin(), files.end(), [](const ListedFile& a, const ListedFile& b) { return a.name < b.name; });
    return true;
}

void CImgBoard::ReadFolder()
{
    // Stopped first so no worker report lands in a thumbnail list that is about to be deleted.
    StopLoading();
    CListBox* list = GetFileList();
    if (!m_tree || !list) return;
    std::string pattern;
    // A true result asks for world maps only: each file then also has to pass IsWorldMapFile,
    // though m_listing keeps every match.
    const bool worldMaps = m_tree->GetFileFilter(pattern);
    list->ResetContent();
    SetPreview(nullptr, std::string(), std::string());
    const std::string& folder = m_tree->GetFolderPath();
    const bool matched = ListMatches(m_listing);
    for (const ListedFile& file : m_listing) {
        if (worldMaps && !IsWorldMapFile(NativeFilePath(folder, file.name).c_str())) continue;
        list->AddString(file.name.c_str());
    }
    const int count = list->GetCount();
    // The thumbnails, the anchor and the interrupted flag are dropped together, so StartLoading
    // below begins at the first file rather than resuming.
    DeleteThumbnails();
    m_current = -1;
    m_flags &= ~kBoardInterrupted;
    if (!matched) {
        Invalidate();
        return;
    }
    if (m_flags & kBoardThumbnails) {
        StartLoading();
        Invalidate();
    } else if (count == 0) {
        if (CWnd* preview = GetDlgItem(kPreview)) preview->Invalidate();
        Invalidate();
    }
}

// Reads the folder again only when its listing changed, or always when asked, and puts back what
// the user had: the selected names, the list's top line and the preview, which ReadFolder clears.
void CImgBoard::ReadFolderAgain(bool always)
{
    CListBox* list = GetFileList();
    if (!m_tree || !list) return;
    std::vector<ListedFile> now;
    ListMatches(now);
    // Compares names, sizes and write times, so a file rewritten under the same name also counts
    // as a change.
    if (!always && now == m_listing) return;
    std::vector<std::string> selected;
    for (int index : list->GetSelItems()) selected.push_back(FileName(index));
    // The name after the last slash or backslash; a path with neither gives find_last_of npos, and
    // npos + 1 wraps to 0, taking the whole string.
    const std::string previewed = m_previewPath.substr(m_previewPath.find_last_of("/\\") + 1);
    const int top = list->GetTopIndex();
    ReadFolder();
    // Marks in thumbnail mode are not restored.
    if (!IsListMode()) return;  // the thumbnails come anew
    for (const std::string& name : selected)
        if (const int index = list->FindStringExact(-1, name.c_str()); index >= 0) list->SetSel(index, TRUE);
    list->SetTopIndex(top);
    // The preview of the file shown before, or of the first selected.
    int shown = previewed.empty() ? -1 : list->FindStringExact(-1, previewed.c_str());
    if (shown < 0 || !list->GetSel(shown)) {
        const std::vector<int> still = list->GetSelItems();
        shown = still.empty() ? -1 : still.front();
    }
    // m_previewPath is empty after ReadFolder, so this loads the file again instead of taking the
    // same-file branch that refuses a preview.
    if (shown >= 0 && LoadFiles(&shown, 1, true, nullptr))
        if (CWnd* preview = GetDlgItem(kPreview)) preview->Invalidate(FALSE);
}

// Switching to list mode stops the loader but keeps the thumbnails. Switching back only resizes
// when those thumbnails came from a finished load; an interrupted or missing set goes to
// StartLoading, which resumes after the last kept thumbnail.
void CImgBoard::SetListMode(bool list)
{
    if (list == IsListMode()) return;
    CRect client;
    GetClientRect(&client);
    if (list) {
        StopLoading();
        m_flags &= ~kBoardThumbnails;
        ShowControls(true);
        LayoutListMode(client.Width(), client.Height());
        SetScrollSizes(MM_TEXT, SIZE{std::max(1, client.Width()), std::max(1, client.Height())});
    } else {
        m_flags |= kBoardThumbnails;
        ShowControls(false);
        if (m_list && !(m_flags & kBoardInterrupted))
            UpdateScrollSizes();
        else
            StartLoading();
    }
    Invalidate();
}

void CImgBoard::SetShowNames(bool show)
{
    // Repaints only when the flag really changed.
    const uint32_t before = m_flags;
    m_flags = show ? (m_flags | kBoardNames) : (m_flags & ~kBoardNames);
    if (before != m_flags) Invalidate();
}

// ---- Loading ----------------------------------------------------------------------------

void CImgBoard::DeleteThumbnails()
{
    // The list frees its items through the function it was made with; m_current is left for the
    // callers to reset.
    m_list.reset();
    m_caret = -1;
}

void CImgBoard::ShowStatus(const char* text)
{
    // Writes the main frame's status pane; does nothing without a CMainFrame.
    if (CMainFrame* main = MainFrameWindow()) main->SetPaneText59000(text);
}

void CImgBoard::RelayStatus(const std::string& text)
{
    // The board keeps the text the message points at until the main frame
    // has handled it (the message is sent, not posted).
    m_statusText = text;
    if (CMainFrame* main = MainFrameWindow())
        main->SendMessage(WM_STATUS_TEXT, reinterpret_cast<WPARAM>(m_statusText.c_str()), 0);
}

// Loads thumbnails for the list box's files. Fewer than three are loaded here, on the window's
// thread; three or more go to a worker thread that reports through the job. An interrupted earlier
// load of three or more files is resumed from the file after the last thumbnail kept.
void CImgBoard::StartLoading()
{
    StopLoading();
    CListBox* files = GetFileList();
    // Capped because the list's size and each item's file index are 16-bit.
    const int n = files ? std::min(files->GetCount(), 0xFFFF) : 0;
    // Kept thumbnails are thrown away unless the last load was interrupted and there are enough
    // files for the worker to resume.
    if (m_list && (!(m_flags & kBoardInterrupted) || n < 3)) {
        DeleteThumbnails();
        m_flags &= ~kBoardInterrupted;
        Invalidate();  // painted with the button face
    }
    m_current = -1;
    CRect client;
    GetClientRect(&client);
    if (n < 1) {
        SetScrollSizes(MM_TEXT, SIZE{std::max(1, client.Width()), std::max(1, client.Height())});
        return;
    }
    if (!m_list) m_list = std::make_unique<List>(&FreeThumbnailItem, static_cast<unsigned short>(n));
    const std::string folder = m_tree ? m_tree->GetFolderPath() : std::string();
    if (n < 3) {
        for (int k = 0; k < n; ++k) {
            const std::string name = FileName(k);
            char text[512];
            std::snprintf(text, sizeof text, "Loading #%d thumbnail %s", k + 1, name.c_str());
            ShowStatus(text);
            const std::string path = NativeFilePath(folder, name);
            // A file the loader cannot read gets a placeholder only when ShowsAsUnreadable says
            // so; otherwise it has no cell at all.
            Image* image = CurrentLoader()(path.c_str(), kThumbnailSize);
            if (!image && !ShowsAsUnreadable(path.c_str())) continue;
            auto* item = new ThumbnailItem{image, static_cast<uint16_t>(k), image ? uint16_t{0} : kThumbnailUnreadable};
            // A failed append frees the item so its image is not leaked.
            if (m_list->Append(item) < 0) FreeThumbnailItem(item);
        }
        ShowStatus("");
        UpdateScrollSizes();
        Invalidate();
        return;
    }
    // A worker that outlived a stop keeps its own job; this load gets a new one.
    if (!m_job || m_job->running.load()) m_job = std::make_shared<ThumbnailJob>();
    ThumbnailJob& job = *m_job;
    // Reports left from an earlier run are dropped before this run can add its own.
    job.DiscardReports();
    const CellLayout layout = GetCellLayout(client.Width(), n);
    // Every field is set before the thread starts, since the worker reads them without waiting.
    job.stop.store(0);
    job.interrupted.store(0);
    job.running.store(1);
    job.board = m_hWnd;
    CMainFrame* main = MainFrameWindow();
    job.mainFrame = main ? main->m_hWnd : nullptr;
    job.folder = win::ToPosixPath(folder);
    while (!job.folder.empty() && job.folder.back() == '/') job.folder.pop_back();
    job.files.clear();
    for (int k = 0; k < n; ++k) job.files.push_back(FileName(k));
    const ThumbnailItem* last = m_list->m_count > 0 ? Item(m_list->m_count - 1) : nullptr;
    // The worker starts after the file of the last kept thumbnail: kept items ending at file 41
    // resume at file 42; an empty list starts at file 0.
    job.firstFile = last ? last->fileIndex + 1 : 0;
    job.loader = CurrentLoader();
    // Width and columns are atomics because OnSize changes them while the worker runs.
    job.clientWidth.store(client.Width());
    job.count = n;
    job.cellWidth = layout.cellWidth;
    job.cellHeight = layout.cellHeight;
    job.columns.store(layout.columns);
    m_flags &= ~kBoardInterrupted;
    if (m_list->m_count > 0) Invalidate();  // the kept thumbnails are shown again
    // A heap copy of the shared pointer is the worker's share; only when the thread cannot start
    // does the board delete it and mark the job as not running.
    auto* share = new std::shared_ptr<ThumbnailJob>(m_job);
    if (!AfxBeginThread(&ThumbnailWorker, share, THREAD_PRIORITY_NORMAL)) {
        delete share;
        job.running.store(0);
        Logger::log("ERROR CImgBoard::StartLoading the thumbnail worker cannot be started", 1);
    }
}

void CImgBoard::StopLoading()
{
    StopWorker(true);
}

// Asks the worker to stop and waits for it in rounds of g_stopWaitRound, pumping this thread's
// messages between rounds when pump is true. A worker that stops in time has its last reports
// taken in, so thumbnails loaded before the stop stay, and an interrupted run marks the board so
// the next load resumes.
void CImgBoard::StopWorker(bool pump)
{
    if (!m_job) return;
    m_job->stop.store(1);
    // The worker ends at the next file or right after the load in progress.
    for (int round = 0; round < 101 && m_job->running.load(); ++round) {
        if (pump) PumpPendingMessages();
        // Messages handled during the pump run other board code, which can drop the job.
        if (!m_job) return;
        m_job->WaitEnded(g_stopWaitRound);
    }
    if (m_job->running.load()) {
        // Still inside a load: the worker holds its own share of the job
        // and drops what it loads once it sees the stop.
        Logger::log("ERROR CImgBoard::StopLoading the thumbnail worker did not stop in time", 1);
        m_job.reset();
        return;
    }
    const bool interrupted = m_job->interrupted.load() != 0;
    // Reports are added without drawing; with no window left they are only thrown away.
    if (m_hWnd) DrainReports(false);
    else m_job->DiscardReports();
    if (interrupted) m_flags |= kBoardInterrupted;
}

LRESULT CImgBoard::OnThumbnailMessage(WPARAM, LPARAM lParam)
{
    if (!m_job) return 0;
    DrainReports(true);
    // A report message with lParam 1 also resizes the scrolling area and repaints at once.
    if (lParam == 1) {
        UpdateScrollSizes();
        Invalidate();
        UpdateWindow();
    }
    return 0;
}

// Moves the worker's finished reports into the thumbnail list in the order they arrive, so each
// item's list index is its cell while fileIndex keeps its list box line. Status text is passed on
// first; a report with neither an image nor an unreadable mark carries only status.
void CImgBoard::DrainReports(bool draw)
{
    if (!m_job) return;
    bool added = false;
    for (ThumbnailJob::Report& report : m_job->TakeReports()) {
        if (report.hasStatus) RelayStatus(report.status);
        if (!report.image && !report.unreadable) continue;
        if (!m_list) m_list = std::make_unique<List>(&FreeThumbnailItem, static_cast<unsigned short>(4));
        auto* item = new ThumbnailItem{report.image, static_cast<uint16_t>(report.fileIndex),
                                       report.image ? uint16_t{0} : kThumbnailUnreadable};
        const int index = m_list->Append(item);
        if (index < 0) {
            FreeThumbnailItem(item);
            continue;
        }
        added = true;
        if (draw && (m_flags & kBoardThumbnails)) {
            CRect client;
            GetClientRect(&client);
            const POINT origin = CellOrigin(GetCellLayout(client.Width(), m_list->m_count), index);
            const CPoint scroll = GetScrollPosition();
            // The cell is widened one pixel up and left so the mark's frame, drawn outside the
            // square, is repainted too.
            RECT cell{origin.x - scroll.x - 1, origin.y - scroll.y - 1, origin.x - scroll.x + kCellWidth,
                      origin.y - scroll.y + kCellHeight};
            InvalidateRect(&cell, FALSE);
        }
    }
    if (!added) return;
    // The total changes only when a row is begun.
    CRect client;
    GetClientRect(&client);
    const SIZE want = GridSize(GetCellLayout(client.Width(), m_list->m_count));
    const CSize total = GetTotalSize();
    // Scroll sizes change only when the grid does: with 4 columns, the 9th thumbnail begins a
    // third row and resizes, the 10th does not.
    if (!(m_flags & kBoardThumbnails) || want.cx != total.cx || want.cy != total.cy) UpdateScrollSizes();
}

// ---- Drawing ---------------------------------------------------------------------------------

void CImgBoard::DrawThumbnail(CDC* dc, Image* image, int x, int y)
{
    if (!dc || !image || !image->GetData()) return;
    const int channels = image->GetChannels();
    if (channels != 1 && channels != 3) return;
    const int width = image->GetWidth(), height = image->GetHeight();
    int dx = x, sx = 0, w = width;
    if (width < kThumbnailSize)
        dx += (kThumbnailSize - width) / 2;
    else {
        sx = (width - kThumbnailSize) / 2;
        w = kThumbnailSize;
    }
    int dy = y, sy = 0, h = height;
    if (height < kThumbnailSize)
        dy += (kThumbnailSize - height) / 2;
    else {
        sy = (height - kThumbnailSize) / 2;
        h = kThumbnailSize;
    }
    BITMAPINFO* info = FillBmpInfo(image);
    std::vector<unsigned char> scratch;
    // The returned rows can live in scratch, which is why scratch stays alive until StretchDIBits
    // is done.
    const unsigned char* pixels = DibRows(image, scratch);
    if (!info || !pixels) return;
    // Top-down rows: the source rectangle counts from the upper left.
    const int oldMode = dc->SetStretchBltMode(COLORONCOLOR);
    StretchDIBits(dc, dx, dy, w, h, sx, sy, w, h, pixels, info, DIB_RGB_COLORS, SRCCOPY);
    dc->SetStretchBltMode(oldMode);
}

// In thumbnail mode fills the clip box with the button face and draws only the cells that cross
// it: the mark frame, the thumbnail or unreadable square, the name lines below the picture, and
// the caret's dotted frame while the board has the focus.
void CImgBoard::OnDraw(CDC* dc)
{
    if (!dc) return;
    if (IsListMode()) {
        // The preview control paints the preview into itself.
        if (CWnd* preview = GetDlgItem(kPreview)) preview->Invalidate(FALSE);
        return;
    }
    CRect client;
    GetClientRect(&client);
    const CPoint scroll = GetScrollPosition();
    const int count = m_list ? m_list->m_count : 0;
    const CSize total = GetTotalSize();
    // Only what needs painting: a thumbnail's report repaints its cell.
    RECT clip{0, 0, std::max<int>(client.Width() + scroll.x, total.cx), std::max<int>(client.Height() + scroll.y, total.cy)};
    // The rectangle set above is replaced by the device context's clip box.
    dc->GetClipBox(&clip);
    dc->FillSolidRect(clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top, GetSysColor(COLOR_BTNFACE));
    if (count == 0) return;
    const CellLayout layout = GetCellLayout(client.Width(), count);
    CFont font;
    // A 6-pixel font, so two name lines fit in the cell's 8-pixel steps.
    font.CreatePixelFont(6, 400, "MS Sans Serif");
    CFont* oldFont = dc->SelectObject(&font);
    const int oldBk = dc->SetBkMode(TRANSPARENT);
    for (int i = 0; i < count; ++i) {
        const ThumbnailItem* item = Item(i);
        const POINT o = CellOrigin(layout, i);
        // The cell with its frame and the name lines below the square.
        const RECT cell{o.x - 1, o.y - 1, o.x - kMargin + kCellWidth, o.y - kMargin + kCellHeight + 8};
        if (cell.right <= clip.left || cell.left >= clip.right || cell.bottom <= clip.top || cell.top >= clip.bottom)
            continue;
        if (item->flags & kThumbnailMarked) {
            // A 1-pixel frame just around the 96 x 96 square.
            dc->FillSolidRect(o.x - 1, o.y - 1, kThumbnailSize + 2, 1, kMarkColour);
            dc->FillSolidRect(o.x - 1, o.y + kThumbnailSize, kThumbnailSize + 2, 1, kMarkColour);
            dc->FillSolidRect(o.x - 1, o.y, 1, kThumbnailSize, kMarkColour);
            dc->FillSolidRect(o.x + kThumbnailSize, o.y, 1, kThumbnailSize, kMarkColour);
        }
        if (item->flags & kThumbnailUnreadable) DrawUnreadable(dc, o.x, o.y);
        else DrawThumbnail(dc, item->image, o.x, o.y);
        if (!(m_flags & kBoardNames)) continue;
        const std::string name = FileName(item->fileIndex);
        // An unreadable file's square is as large as a thumbnail can be.
        const int imageHeight = item->image ? std::min(kThumbnailSize, item->image->GetHeight()) : kThumbnailSize;
        const int imageWidth = item->image ? std::min(kThumbnailSize, item->image->GetWidth()) : kThumbnailSize;
        const int left = o.x + (kThumbnailSize - imageWidth) / 2;
        const int below = o.y + (kThumbnailSize - imageHeight) / 2 + imageHeight;
        if (static_cast<int>(name.size()) < kNameSplitLength) {
            dc->TextOut(left, below, name);
        } else {
            dc->TextOut(left, below, name.substr(0, name.size() / 2));
            dc->TextOut(left, below + 8, name.substr(name.size() / 2));
        }
    }
    dc->SetBkMode(oldBk);
    dc->SelectObject(oldFont);
    // OnSetFocus and OnKillFocus repaint the caret's cell, so this frame comes and goes with the
    // focus.
    if (m_caret >= 0 && m_caret < count && ::GetFocus() == m_hWnd) {
        const POINT o = CellOrigin(layout, m_caret);
        const RECT focus{o.x - kFocusGap, o.y - kFocusGap, o.x + kThumbnailSize + kFocusGap,
                         o.y + kThumbnailSize + kFocusGap};
        dc->DrawFocusRect(&focus);
    }
}

void CImgBoard::DrawUnreadable(CDC* dc, int x, int y)
{
    if (!dc) return;
    // A grey square crossed in red, with the word: the file is there, but
    // gives no picture.
    dc->FillSolidRect(x, y, kThumbnailSize, kThumbnailSize, RGB(208, 208, 208));
    CPen cross(PS_SOLID, 2, kUnreadableColour);
    CPen* oldPen = dc->SelectObject(&cross);
    dc->MoveTo(x + 8, y + 8);
    dc->LineTo(x + kThumbnailSize - 8, y + kThumbnailSize - 8);
    dc->MoveTo(x + kThumbnailSize - 8, y + 8);
    dc->LineTo(x + 8, y + kThumbnailSize - 8);
    dc->SelectObject(oldPen);
    CFont font;
    font.CreatePixelFont(13, 700, "MS Sans Serif");
    CFont* oldFont = dc->SelectObject(&font);
    const int oldBk = dc->SetBkMode(OPAQUE);
    const COLORREF oldBack = dc->SetBkColor(RGB(208, 208, 208));
    const COLORREF oldText = dc->SetTextColor(kUnreadableColour);
    RECT band{x, y + kThumbnailSize / 2 - 9, x + kThumbnailSize, y + kThumbnailSize / 2 + 9};
    dc->DrawText(kUnreadableText, &band, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    dc->SetTextColor(oldText);
    dc->SetBkColor(oldBack);
    dc->SetBkMode(oldBk);
    dc->SelectObject(oldFont);
}

// The failure text is broken at single spaces into lines no wider than the box less 4 pixels,
// under a first line that always reads "unreadable". A word wider than that stays whole on a line
// of its own. The lines are centred vertically, at least 2 pixels from the top.
void CImgBoard::DrawPreviewFailure(CDC* dc, const RECT& box)
{
    // "unreadable" and why, broken at blanks into lines that fit the box.
    std::vector<std::string> lines{kUnreadableText};
    std::string line;
    size_t at = 0;
    while (at < m_previewFailure.size()) {
        size_t end = m_previewFailure.find(' ', at);
        if (end == std::string::npos) end = m_previewFailure.size();
        const std::string word = m_previewFailure.substr(at, end - at);
        const std::string longer = line.empty() ? word : line + " " + word;
        if (!line.empty() && dc->GetTextExtent(longer).cx > box.right - box.left - 4) {
            lines.push_back(line);
            line = word;
        } else {
            line = longer;
        }
        at = end + 1;
    }
    if (!line.empty()) lines.push_back(line);
    const int lineHeight = std::max<int>(12, dc->GetTextExtent("Ag").cy);
    const int oldBk = dc->SetBkMode(TRANSPARENT);
    const COLORREF oldText = dc->SetTextColor(kUnreadableColour);
    // With a 12-pixel line height, three lines in a 100-pixel box start (100 - 36) / 2 = 32 pixels
    // down.
    int y = box.top + std::max<int>(2, (box.bottom - box.top - lineHeight * static_cast<int>(lines.size())) / 2);
    for (const std::string& text : lines) {
        RECT band{box.left, y, box.right, y + lineHeight};
        dc->DrawText(text, &band, DT_CENTER | DT_SINGLELINE);
        y += lineHeight;
    }
    dc->SetTextColor(oldText);
    dc->SetBkMode(oldBk);
}

void CImgBoard::DrawPreview(CDC* dc)
{
    CWnd* preview = GetDlgItem(kPreview);
    if (!dc || !preview) return;
    CRect box;
    preview->GetClientRect(&box);
    box.DeflateRect(1, 1);
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    Image* image = m_preview;
    const int channels = image ? image->GetChannels() : 0;
    // Anything the preview cannot draw leaves the box in the button face; the failure text is
    // shown only when no image is held.
    if (!image || !image->GetData() || (channels != 1 && channels != 3) || box.Width() <= 0 || box.Height() <= 0) {
        dc->FillSolidRect(box.left, box.top, box.Width(), box.Height(), face);
        if (!image && !m_previewFailure.empty()) DrawPreviewFailure(dc, box);
        return;
    }
    const int iw = image->GetWidth(), ih = image->GetHeight();
    int w = iw, h = ih;
    // Only larger images are scaled, keeping their shape: 800 by 600 in a 400 by 400 box gives a
    // scale of 0.5, so 400 by 300, drawn 50 pixels below the box's top.
    if (iw > box.Width() || ih > box.Height()) {
        const double scale = std::min(static_cast<double>(box.Width()) / iw, static_cast<double>(box.Height()) / ih);
        w = std::max(1, static_cast<int>(iw * scale));
        h = std::max(1, static_cast<int>(ih * scale));
    }
    const int x = box.left + (box.Width() - w) / 2, y = box.top + (box.Height() - h) / 2;
    // Only the four bands around the picture are filled, so the picture's own area is painted
    // once.
    dc->FillSolidRect(box.left, box.top, box.Width(), y - box.top, face);
    dc->FillSolidRect(box.left, y + h, box.Width(), box.bottom - y - h, face);
    dc->FillSolidRect(box.left, y, x - box.left, h, face);
    dc->FillSolidRect(x + w, y, box.right - x - w, h, face);
    BITMAPINFO* info = FillBmpInfo(image);
    std::vector<unsigned char> scratch;
    const unsigned char* pixels = DibRows(image, scratch);
    if (!info || !pixels) return;
    const int oldMode = dc->SetStretchBltMode(COLORONCOLOR);
    StretchDIBits(dc, x, y, w, h, 0, 0, iw, ih, pixels, info, DIB_RGB_COLORS, SRCCOPY);
    dc->SetStretchBltMode(oldMode);
}

// ---- Preview and loading into the project ------------------------------------------------

void CImgBoard::SetPreview(Image* image, const std::string& path, const std::string& failure)
{
    ReleaseImage(m_preview);
    m_preview = image;
    m_previewPath = path;
    m_previewFailure = failure;
}

Image* CImgBoard::GetCurrentImageCopy() const
{
    // The caller owns the copy, so the board's own preview stays valid after it is handed to the
    // manager.
    return m_preview ? m_preview->Duplicate() : nullptr;
}

// In thumbnail mode loads the marked thumbnails; in list mode adds the previewed image at point,
// unless the manager already has a frame for its path.
void CImgBoard::AddCurrentImage(const POINT* point)
{
    if (!IsListMode()) {
        LoadSelections(point);
        return;
    }
    SuperManager* manager = GetSuperManager();
    if (!manager || !m_preview || m_previewPath.empty() || manager->HasImageFrame(m_previewPath.c_str())) return;
    manager->AddImageFrame(GetCurrentImageCopy(), m_previewPath.c_str(), point);
}

// Thumbnail mode collects the list box line of each marked thumbnail in grid order; list mode
// takes the list box's selected lines.
void CImgBoard::LoadSelections(const POINT* point)
{
    std::vector<int> indices;
    if (!IsListMode()) {
        for (int i = 0; m_list && i < m_list->m_count; ++i)
            if (IsMarked(i)) indices.push_back(Item(i)->fileIndex);
    } else if (CListBox* list = GetFileList()) {
        indices = list->GetSelItems();
    }
    if (!indices.empty()) LoadFiles(indices.data(), static_cast<int>(indices.size()), false, point);
}

// Loads the listed lines either into the preview (stopping at the first file that gives something
// to show) or into the project as frames. Returns true only when the preview got an image or a
// failure text to show.
bool CImgBoard::LoadFiles(const int* indices, int count, bool preview, const POINT* point)
{
    SuperManager* manager = GetSuperManager();
    if (count > 1) point = nullptr;  // several images are appended
    // When the manager's browser mode is 2, files are handed over by path with no image, and
    // previews are refused.
    const bool tourMaker = manager && manager->GetBrowserMode() == 2;
    if (tourMaker && preview) return false;
    if (!indices || count < 1 || !m_tree) return false;
    const std::string& folder = m_tree->GetFolderPath();
    // A Stitch pressed while the files arrive waits for the last one.
    std::optional<SuperManager::FramesArriving> arriving;
    // Held until LoadFiles returns, so the manager sees the whole batch of frames as one arrival.
    if (manager && !preview) arriving.emplace(*manager);
    // The files this action could not load, told once at its end; a
    // preview shows why in its box instead.
    UnreadableFiles unreadable;
    // Every exit goes through here, so the status pane is always cleared and the unreadable files
    // are named once.
    const auto done = [&](bool result) {
        ShowStatus("");
        if (!preview) unreadable.Tell();
        return result;
    };
    for (int k = 0; k < count; ++k) {
        const std::string name = FileName(indices[k]);
        if (name.empty()) continue;
        const std::string path = NativeFilePath(folder, name);
        if (tourMaker) {
            if (manager) manager->AddImageFrame(nullptr, path.c_str(), nullptr);
            continue;
        }
        const std::string loading = "Loading " + name;
        // The file already previewed is not read again: a preview asks for nothing new, and a load
        // hands over a copy of the preview or records why it could not be read.
        if (!m_previewPath.empty() && path == m_previewPath) {
            if (preview) return done(false);
            if (!m_preview) {
                unreadable.Add(path, m_previewFailure);  // the preview box said why already
                continue;
            }
            ShowStatus(loading.c_str());
            if (manager && !manager->HasImageFrame(path.c_str()))
                manager->AddImageFrame(GetCurrentImageCopy(), path.c_str(), point);
            continue;
        }
        ShowStatus(loading.c_str());
        ImageFrame* frame = manager ? manager->FindImageFrame(path.c_str()) : nullptr;
        // A file already in the project is skipped when loading; a preview shows the project's
        // stamp turned back to the file's orientation.
        if (frame && frame->GetStampBmp()) {
            if (!preview) continue;
            SetPreview(TurnedBackStamp(frame), path);
            return done(true);
        }
        Image* loaded = nullptr;
        std::string why;
        const int result = LoadImage(path.c_str(), &loaded, &why);
        // The stamp is made only when LoadImage returns 1 with an image; the full image is
        // released either way.
        Image* stamp = result == 1 && loaded ? MakeStampImage(loaded) : nullptr;
        ReleaseImage(loaded);
        if (result == 1 && loaded && !stamp) why = "there is not enough memory for its thumbnail";
        if (!stamp) {
            // A panorama opened its own window (no why); anything else is
            // named to the user, or shown in the preview box.
            if (preview && !why.empty()) {
                SetPreview(nullptr, path, why);
                return done(true);
            }
            unreadable.Add(path, why);
            continue;
        }
        SetPreview(stamp, path);
        if (preview) return done(true);
        if (manager) manager->AddImageFrame(GetCurrentImageCopy(), path.c_str(), point);
    }
    return done(false);
}

// ---- Selection and mouse ----------------------------------------------------------------------

void CImgBoard::DrawCellFrame(int index)
{
    if (!m_list || index < 0) return;
    CRect client;
    GetClientRect(&client);
    const POINT o = CellOrigin(GetCellLayout(client.Width(), m_list->m_count), index);
    const CPoint scroll = GetScrollPosition();
    RECT frame{o.x - scroll.x - kFocusGap, o.y - scroll.y - kFocusGap, o.x - scroll.x + kThumbnailSize + kFocusGap + 1,
               o.y - scroll.y + kThumbnailSize + kFocusGap + 1};
    InvalidateRect(&frame, FALSE);
}

// Marking makes the thumbnail the anchor for Shift selection; unmarking the anchor leaves no
// anchor.
void CImgBoard::SetMarked(int index, bool on)
{
    ThumbnailItem* item = Item(index);
    if (!item) return;
    if (on) {
        item->flags |= kThumbnailMarked;
        m_current = index;
    } else {
        item->flags &= static_cast<uint16_t>(~kThumbnailMarked);
        if (m_current == index) m_current = -1;
    }
    DrawCellFrame(index);
}

void CImgBoard::UnmarkAll()
{
    for (int i = 0; m_list && i < m_list->m_count; ++i)
        if (IsMarked(i)) SetMarked(i, false);
}

// In thumbnail mode the marks are set directly rather than through SetMarked, so m_current is not
// moved.
void CImgBoard::SelectAll()
{
    if (IsListMode()) {
        CListBox* files = GetFileList();
        if (!files || files->GetCount() == 0) return;
        files->SetSel(-1, TRUE);
        OnListSelChange();  // the first file is previewed, as after a click
        return;
    }
    // The anchor stays where it was.
    for (int i = 0; m_list && i < m_list->m_count; ++i) {
        if (IsMarked(i)) continue;
        Item(i)->flags |= kThumbnailMarked;
        DrawCellFrame(i);
    }
}

// Marks every thumbnail from the anchor (or from 0 without one) to index, inclusive, and unmarks
// all others; only cells that change are repainted. With the anchor at 2 and index 6, thumbnails 2
// to 6 end up marked.
void CImgBoard::SelectRange(int index)
{
    if (!m_list) return;
    const int anchor = m_current < 0 ? 0 : m_current;
    const int low = std::min(anchor, index), high = std::max(anchor, index);
    for (int i = 0; i < m_list->m_count; ++i) {
        ThumbnailItem* item = Item(i);
        const bool on = i >= low && i <= high;
        if (on == ((item->flags & kThumbnailMarked) != 0)) continue;
        item->flags = on ? static_cast<uint16_t>(item->flags | kThumbnailMarked)
                         : static_cast<uint16_t>(item->flags & ~kThumbnailMarked);
        DrawCellFrame(i);
    }
}

// A click on empty space unmarks everything. A plain or Ctrl click on a thumbnail already marked
// decides nothing yet: a move turns it into a drag of all marked thumbnails, while a release makes
// it the only mark (plain) or unmarks it (Ctrl). Ctrl marks an unmarked thumbnail, Shift marks a
// range from the anchor, and a plain click keeps only the one clicked.
void CImgBoard::LeftPress(UINT keys, POINT client)
{
    if (IsListMode()) return;
    // The keyboard follows the pointer into the thumbnails.
    if (m_hWnd && ::GetFocus() != m_hWnd) SetFocus();
    // Flags left from an earlier press are cleared so a lost release cannot leave a drag pending.
    m_flags &= ~(kBoardPressed | kBoardDragging | kBoardPlainWait | kBoardCtrlWait);
    const CPoint scroll = GetScrollPosition();
    const int hit = HitTest(POINT{client.x + scroll.x, client.y + scroll.y});
    if (hit < 0) {
        UnmarkAll();
        return;
    }
    if (hit != m_caret) {
        DrawCellFrame(m_caret);
        m_caret = hit;
        DrawCellFrame(hit);
    }
    const bool shift = (keys & MK_SHIFT) != 0, ctrl = (keys & MK_CONTROL) != 0;
    if (IsMarked(hit)) {
        if (shift) {
            SelectRange(hit);
        } else {
            m_flags |= kBoardPlainWait;
            if (ctrl) m_flags |= kBoardCtrlWait;
        }
    } else if (ctrl) {
        SetMarked(hit, true);
    } else if (shift) {
        if (m_current < 0)
            SetMarked(hit, true);
        else
            SelectRange(hit);
    } else {
        UnmarkAll();
        SetMarked(hit, true);
    }
    m_flags |= kBoardPressed;
}

void CImgBoard::MouseMoved(UINT, POINT)
{
    // Any move while pressed starts the drag, with no distance threshold; the press flags go so
    // the later release does not change the marks.
    if (!(m_flags & kBoardPressed) || (m_flags & kBoardDragging)) return;
    m_flags |= kBoardDragging;
    m_flags &= ~(kBoardPressed | kBoardPlainWait | kBoardCtrlWait);
    StartDrag();
}

// Finishes a click whose decision LeftPress left for the release, using the thumbnail under the
// pointer at release time.
void CImgBoard::LeftRelease(UINT, POINT client)
{
    if (!(m_flags & kBoardPressed)) {
        m_flags &= ~kBoardDragging;  // after a drag only its flag goes
        return;
    }
    m_flags &= ~kBoardPressed;
    if (!(m_flags & kBoardPlainWait)) return;
    const CPoint scroll = GetScrollPosition();
    const int hit = HitTest(POINT{client.x + scroll.x, client.y + scroll.y});
    const bool ctrl = (m_flags & kBoardCtrlWait) != 0;
    m_flags &= ~(kBoardPlainWait | kBoardCtrlWait);
    if (hit < 0) return;
    if (ctrl) {
        SetMarked(hit, false);
        return;
    }
    // A plain click on a marked thumbnail keeps only that one and makes it the anchor.
    for (int i = 0; m_list && i < m_list->m_count; ++i)
        if (i != hit && IsMarked(i)) SetMarked(i, false);
    m_current = hit;
}

// The first click has already made the marks; the double click leaves only the hit thumbnail
// marked and loads its file into the project.
void CImgBoard::DoubleClicked(POINT client)
{
    if (IsListMode()) return;
    const CPoint scroll = GetScrollPosition();
    const int hit = HitTest(POINT{client.x + scroll.x, client.y + scroll.y});
    if (hit < 0) return;
    UnmarkAll();
    SetMarked(hit, true);
    const int file = Item(hit)->fileIndex;
    LoadFiles(&file, 1, false, nullptr);
}

// ---- Keyboard ---------------------------------------------------------------------------------

void CImgBoard::FocusFileList()
{
    if (IsListMode()) {
        if (CListBox* files = GetFileList()) win::FocusDialogControl(files->m_hWnd);
        return;
    }
    // Without a caret, it goes on the anchor, or on the first thumbnail.
    if (m_caret < 0 && m_list && m_list->m_count > 0) m_caret = m_current >= 0 ? m_current : 0;
    SetFocus();
}

BOOL CImgBoard::PreTranslateMessage(MSG* msg)
{
    if (!msg || !m_hWnd) return FALSE;
    CListBox* files = GetFileList();
    const bool ours = msg->hwnd == m_hWnd || (files && msg->hwnd == files->m_hWnd);
    // Keys for the board or its list box go to FileListKey first; only keys it does not handle
    // reach the dialog handling.
    if (ours && msg->message == WM_KEYDOWN &&
        FileListKey(static_cast<UINT>(msg->wParam), (msg->lParam & kKeyControlHeld) != 0,
                    (msg->lParam & kKeyShiftHeld) != 0))
        return TRUE;
    return CFormView::PreTranslateMessage(msg);
}

// Handles the board's keys, returning true when one was used. Tab (without Ctrl) moves the focus
// on from the file list through the tree, Shift+Tab the other way; Enter loads the selection;
// Ctrl+A without Shift selects all. The rest move or mark the caret in thumbnail mode only.
bool CImgBoard::FileListKey(UINT key, bool control, bool shift)
{
    switch (key) {
    case VK_TAB:
        if (control) return false;
        if (m_tree) m_tree->FocusAfterFileList(shift);
        return true;
    case VK_RETURN: LoadSelections(nullptr); return true;
    case 'A':
        if (!control || shift) return false;
        SelectAll();
        return true;
    default: break;
    }
    // The list box of list mode moves and selects by itself.
    const int count = m_list ? m_list->m_count : 0;
    if (IsListMode() || count == 0) return false;
    CRect client;
    GetClientRect(&client);
    const int columns = GetCellLayout(client.Width(), count).columns;
    const bool placed = m_caret >= 0 && m_caret < count;
    const int from = placed ? m_caret : std::clamp(m_current, 0, count - 1);
    int to = from;
    switch (key) {
    // Space marks the caret's thumbnail as a click would: Ctrl toggles it, Shift marks a range
    // from the anchor, plain keeps only it. MoveCaret then only scrolls it into view, since
    // control is passed as true.
    case VK_SPACE:
        if (control) {
            SetMarked(from, !IsMarked(from));
        } else if (shift && m_current >= 0) {
            SelectRange(from);
        } else {
            UnmarkAll();
            SetMarked(from, true);
        }
        MoveCaret(from, true, false);
        return true;
    case VK_LEFT: to = from - 1; break;
    case VK_RIGHT: to = from + 1; break;
    // Steps past the grid are clamped below: with 4 columns, Up from thumbnail 2 gives -2 and
    // stops at 0, and Down from 9 of 10 gives 13 and stops at 9.
    case VK_UP: to = from - columns; break;
    case VK_DOWN: to = from + columns; break;
    case VK_HOME: to = 0; break;
    case VK_END: to = count - 1; break;
    default: return false;
    }
    // Without a caret yet, the key puts it on the current thumbnail (or
    // the first) and goes no further.
    MoveCaret(placed ? std::clamp(to, 0, count - 1) : from, control, shift);
    return true;
}

// Puts the caret on index and scrolls it into view. Shift marks a range from the anchor (or just
// this thumbnail without one), Ctrl leaves the marks as they are, and neither keeps only this
// thumbnail marked. An index with no thumbnail does nothing.
void CImgBoard::MoveCaret(int index, bool control, bool shift)
{
    if (!Item(index)) return;
    DrawCellFrame(m_caret);
    m_caret = index;
    if (shift) {
        if (m_current < 0) SetMarked(index, true);
        else SelectRange(index);
    } else if (!control) {
        UnmarkAll();
        SetMarked(index, true);
    }
    DrawCellFrame(index);
    ShowCell(index);
}

// Scrolls vertically by the least that shows the whole cell: a cell from 340 to 452 in a 300-high
// client scrolled to 0 moves the view to 152.
void CImgBoard::ShowCell(int index)
{
    if (!m_list || !Item(index)) return;
    CRect client;
    GetClientRect(&client);
    const POINT o = CellOrigin(GetCellLayout(client.Width(), m_list->m_count), index);
    const CPoint scroll = GetScrollPosition();
    const int top = o.y - kMargin, bottom = top + kCellHeight;
    int y = scroll.y;
    if (top < y) y = top;
    else if (bottom > y + client.Height()) y = bottom - client.Height();
    if (y == scroll.y) return;
    ScrollToPosition(POINT{scroll.x, std::max(0, y)});
    Invalidate();
}

void CImgBoard::OnSetFocus(CWnd* oldWnd)
{
    CFormView::OnSetFocus(oldWnd);
    // Repainted so the dotted caret frame appears with the focus.
    DrawCellFrame(m_caret);
}

void CImgBoard::OnKillFocus(CWnd* newWnd)
{
    CFormView::OnKillFocus(newWnd);
    // Repainted so the dotted caret frame goes with the focus.
    DrawCellFrame(m_caret);
}

void CImgBoard::OnLButtonDown(UINT flags, CPoint point)
{
    LeftPress(flags, point);
}

void CImgBoard::OnMouseMove(UINT flags, CPoint point)
{
    MouseMoved(flags, point);
}

void CImgBoard::OnLButtonUp(UINT flags, CPoint point)
{
    LeftRelease(flags, point);
}

void CImgBoard::OnLButtonDblClk(UINT, CPoint point)
{
    DoubleClicked(point);
}

// Starts a copy-only drag carrying the text kDragText as CF_TEXT, when there are thumbnails or a
// preview to drag. DoDragDrop runs the whole drag before returning.
void CImgBoard::StartDrag()
{
    const bool hasThumbnails = !IsListMode() && m_list && m_list->m_count > 0;
    const bool hasPreview = IsListMode() && m_preview;
    if (!hasThumbnails && !hasPreview) return;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 32);
    if (!block) {
        Logger::log("ERROR CImgBoard::StartDrag no memory for the drag text", 1);
        return;
    }
    char* text = static_cast<char*>(GlobalLock(block));
    // The zeroed 32-byte block leaves the text terminated; snprintf cuts a longer text to 31
    // characters.
    std::snprintf(text, 32, "%s", kDragText);
    GlobalUnlock(block);
    COleDataSource source;
    source.CacheGlobalData(CF_TEXT, block);
    source.DoDragDrop(DROPEFFECT_COPY);
}

// ---- Notifications and size --------------------------------------------------------------------

void CImgBoard::OnListSelChange()
{
    CListBox* list = GetFileList();
    if (!list) return;
    const std::vector<int> selected = list->GetSelItems();
    if (selected.empty()) return;
    // Only the first selected line is previewed; a false result, as for the file already shown,
    // leaves the box unrepainted.
    if (LoadFiles(&selected[0], 1, true, nullptr))
        if (CWnd* preview = GetDlgItem(kPreview)) preview->Invalidate(FALSE);
}

void CImgBoard::OnListDblClk()
{
    CListBox* list = GetFileList();
    if (!list) return;
    const std::vector<int> selected = list->GetSelItems();
    // Only the first selected line is loaded into the project.
    if (!selected.empty()) LoadFiles(&selected[0], 1, false, nullptr);
}

void CImgBoard::OnPreviewClicked()
{
    StartDrag();
}

void CImgBoard::OnPreviewNotify2()
{
    AddCurrentImage(nullptr);
}

// Before SetReady only the base handler runs. In thumbnail mode a running worker is given the new
// width and column count, and the scrolling area is recomputed unless UpdateScrollSizes itself
// caused this size. In list mode the scroll view's handler is passed over and the panes are laid
// out again.
void CImgBoard::OnSize(UINT type, int cx, int cy)
{
    if (!(m_flags & kBoardReady)) {
        CFormView::OnSize(type, cx, cy);
        return;
    }
    if (m_flags & kBoardThumbnails) {
        CScrollView::OnSize(type, cx, cy);
        if (m_settingScrollSizes) return;
        const int count = m_list ? m_list->m_count : 0;
        if (count > 0 && m_job && m_job->running.load()) {
            CRect client;
            GetClientRect(&client);
            m_job->clientWidth.store(client.Width());
            m_job->columns.store(GetCellLayout(client.Width(), m_job->count).columns);
        }
        UpdateScrollSizes();
        return;
    }
    CWnd::OnSize(type, cx, cy);
    LayoutListMode(cx, cy);
}

void CImgBoard::OnDestroy()
{
    // Nothing the worker posts can reach a window that is gone.
    StopWorker(false);
    CFormView::OnDestroy();
}

const win::MessageMap* CImgBoard::GetMessageMap() const
{
    // Binds the list box's selection change and double click, two preview box notifications and
    // the worker's report message to the board's handlers.
    static const win::MessageMap map(
        CFormView::GetMessageMap(),
        {
            win::on::Control(LBN_SELCHANGE, kFileList, &CImgBoard::OnListSelChange),
            win::on::Control(LBN_DBLCLK, kFileList, &CImgBoard::OnListDblClk),
            win::on::Control(STN_CLICKED, kPreview, &CImgBoard::OnPreviewClicked),
            win::on::Control(2, kPreview, &CImgBoard::OnPreviewNotify2),
            win::on::Message(WM_THUMBNAIL_READY, &CImgBoard::OnThumbnailMessage),
        });
    return &map;
}
