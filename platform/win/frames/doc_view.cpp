/*
 * Ties documents to their views and to the templates that make them. A template creates a
 * document, then a frame whose LoadFrame gets a creation context naming that document, so the
 * view's OnCreate adds itself to it; OpenDocumentFile then empties the document or reads a file
 * into it and runs the frame's initial update. Commands travel from the view to its document and
 * then to the template. CScrollView derives its scroll bars and drawing origin from the sizes
 * given to SetScrollSizes, and CFormView builds its controls from a dialog template. Printing asks
 * the prompter for an output, then drives a printer DC page by page through the view's print
 * hooks.
 */
#include "platform/win/frames/doc_view.h"

#include "core/logger.h"
#include "platform/win/dialogs/data_exchange.h"
#include "platform/win/dialogs/dialog.h"
#include "platform/win/dialogs/dialog_keys.h"
#include "platform/win/gdi/printer_dc.h"
#include "platform/win/gdi/window_dc.h"
#include "platform/win/services/registry_file.h"
#include "platform/win/window/prompter.h"
#include "platform/win/window/scroll_bars.h"
#include "platform/win/window/system.h"
#include "platform/win/frames/win_app.h"
#include "platform/win/window/window_system.h"

namespace win {
// Moves the drawing origin of a device context by the scroll position.
void ApplyScrollOrigin(CDC* dc, POINT scroll);
}  // namespace win

#include <algorithm>
#include <cstdio>
#include <set>
#include <strings.h>

// ---- CDocument ---------------------------------------------------------------------

CDocument::CDocument() = default;

// Detaches in both directions, so neither the template nor a remaining view keeps a pointer to the
// freed document.
CDocument::~CDocument()
{
    if (m_pDocTemplate) m_pDocTemplate->RemoveDocument(this);
    for (CView* v : m_views) v->m_pDocument = nullptr;
}

// Save, Save As and Close are looked up here before the base map; the map is built once, on the
// first call.
const win::MessageMap* CDocument::GetMessageMap() const
{
    static const win::MessageMap map(CCmdTarget::GetMessageMap(),
                                     {
                                         win::on::Command(ID_FILE_SAVE, &CDocument::OnFileSave),
                                         win::on::Command(ID_FILE_SAVE_AS, &CDocument::OnFileSaveAs),
                                         win::on::Command(ID_FILE_CLOSE, &CDocument::OnFileClose),
                                     });
    return &map;
}

void CDocument::SetTitle(const char* title)
{
    // A null title is stored as empty. Every frame showing one of the views then refreshes its
    // caption and window number.
    m_strTitle = title ? title : "";
    UpdateFrameCounts();
}

void CDocument::SetPathName(const char* path, BOOL addToRecent)
{
    // Example: "dir/sub\a.txt" is cut after the backslash and gives the title "a.txt"; a path with
    // no separator is its own title.
    m_strPathName = path ? path : "";
    // The title is the file's name: after the last separator of either kind.
    const size_t cut = m_strPathName.find_last_of("/\\");
    SetTitle((cut == std::string::npos ? m_strPathName : m_strPathName.substr(cut + 1)).c_str());
    // Only a non-empty path reaches the recent file list.
    if (addToRecent && !m_strPathName.empty()) {
        if (CWinApp* app = AfxGetApp()) app->AddToRecentFileList(m_strPathName.c_str());
    }
}

// Null and already listed views are ignored, so each view appears at most once. The view's back
// pointer is set before the change is announced.
void CDocument::AddView(CView* view)
{
    if (!view || std::find(m_views.begin(), m_views.end(), view) != m_views.end()) return;
    m_views.push_back(view);
    view->m_pDocument = this;
    OnChangedViewList();
}

// A view that is not listed is left untouched, and nothing is announced.
void CDocument::RemoveView(CView* view)
{
    auto it = std::find(m_views.begin(), m_views.end(), view);
    if (it == m_views.end()) return;
    m_views.erase(it);
    view->m_pDocument = nullptr;
    OnChangedViewList();
}

// m_closing stops the list change from closing the document again while OnCloseDocument destroys
// the frames and their views leave one by one.
void CDocument::OnChangedViewList()
{
    // The last view gone closes an auto-deleting document.
    if (m_views.empty() && m_bAutoDelete && !m_closing) {
        OnCloseDocument();
        return;
    }
    UpdateFrameCounts();
}

// Works on a copy because a view's OnUpdate may add or remove views. Each copied view is checked
// again against the live list, so a view removed meanwhile gets no call; the sender is always
// skipped.
void CDocument::UpdateAllViews(CView* sender, LPARAM hint, CObject* hintObject)
{
    const std::vector<CView*> views = m_views;
    for (CView* v : views) {
        if (v == sender) continue;
        if (std::find(m_views.begin(), m_views.end(), v) == m_views.end()) continue;
        v->OnUpdate(sender, hint, hintObject);
    }
}

// Numbers the distinct frames 1, 2, … in view order when the document shows in more than one
// frame, and sets 0 otherwise. Example: two views in one frame give that frame 0; views in frames
// A and B give 1 and 2. Each frame then redraws its title.
void CDocument::UpdateFrameCounts()
{
    std::vector<CFrameWnd*> frames;
    for (CView* v : m_views) {
        CFrameWnd* f = v->GetParentFrame();
        if (f && std::find(frames.begin(), frames.end(), f) == frames.end()) frames.push_back(f);
    }
    const bool several = frames.size() > 1;
    int n = 1;
    for (CFrameWnd* f : frames) {
        f->m_nWindow = several ? n++ : 0;
        f->OnUpdateFrameTitle(TRUE);
    }
}

BOOL CDocument::OnNewDocument()
{
    // The base empties the content and forgets the path; the title is left as the caller set it.
    DeleteContents();
    m_strPathName.clear();
    SetModifiedFlag(FALSE);
    return TRUE;
}

// The base reads nothing: it empties the content and clears the modified flag. Reading is left to
// overrides, and the caller sets the path only after success.
BOOL CDocument::OnOpenDocument(const char*)
{
    DeleteContents();
    SetModifiedFlag(FALSE);
    return TRUE;
}

// The base writes nothing; it only marks the document unmodified and reports success.
BOOL CDocument::OnSaveDocument(const char*)
{
    SetModifiedFlag(FALSE);
    return TRUE;
}

// Frames are collected before any is destroyed, because destroying one removes its views from
// m_views. While m_closing is set, OnChangedViewList does not close the document again. With
// m_bAutoDelete the object is gone on return, so callers must not touch it afterwards.
void CDocument::OnCloseDocument()
{
    if (m_closing) return;
    m_closing = true;
    std::vector<CFrameWnd*> frames;
    for (CView* v : m_views) {
        CFrameWnd* f = v->GetParentFrame();
        if (f && std::find(frames.begin(), frames.end(), f) == frames.end()) frames.push_back(f);
    }
    for (CFrameWnd* f : frames) {
        if (f->m_hWnd) f->DestroyWindow();
    }
    m_closing = false;
    DeleteContents();
    if (m_bAutoDelete) delete this;
}

// TRUE means the caller may go on: the document is unmodified, the user answered No, or the save
// succeeded. Only Cancel or a failed save gives FALSE. An untitled document is named "Untitled" in
// the question.
BOOL CDocument::SaveModified()
{
    if (!IsModified()) return TRUE;
    const std::string name = m_strTitle.empty() ? "Untitled" : m_strTitle;
    const std::string text = "Save changes to " + name + "?";
    switch (AfxMessageBox(text.c_str(), MB_YESNOCANCEL | MB_ICONEXCLAMATION)) {
    case IDCANCEL: return FALSE;
    case IDYES: return DoSave(m_strPathName.empty() ? nullptr : m_strPathName.c_str());
    default: return TRUE;
    }
}

// Without a path the user picks one in a Save As dialog whose filter comes from the template.
// Example: name "Text" and extension ".txt" give "Text|*.txt||". With replace the document takes
// the new path and title; without it a copy is written and the document keeps its own path.
BOOL CDocument::DoSave(const char* path, BOOL replace)
{
    std::string target = path ? path : "";
    if (target.empty()) {
        win::FileDialogRequest request;
        request.open = false;
        request.title = "Save As";
        request.fileName = m_strTitle;
        if (m_pDocTemplate) {
            std::string filterName, filterExt;
            m_pDocTemplate->GetDocString(filterName, CDocTemplate::filterName);
            m_pDocTemplate->GetDocString(filterExt, CDocTemplate::filterExt);
            if (!filterExt.empty()) {
                request.defaultExt = filterExt;
                request.filter = filterName + "|*" + filterExt + "||";
            }
        }
        const win::FileDialogAnswer answer = win::GetPrompter().FileDialog(request);
        // A cancelled dialog, or one with no file chosen, saves nothing.
        if (!answer.ok || answer.paths.empty()) return FALSE;
        target = answer.paths.front();
    }
    if (!OnSaveDocument(target.c_str())) return FALSE;
    if (replace) SetPathName(target.c_str());
    return TRUE;
}

// Saving is offered only when every view lives in `frame`, so that closing the frame closes the
// document. A document with no views is also asked.
BOOL CDocument::CanCloseFrame(CFrameWnd* frame)
{
    for (CView* v : m_views) {
        if (v->GetParentFrame() != frame) return TRUE;  // another frame stays open
    }
    return SaveModified();
}

void CDocument::OnFileClose()
{
    // Cancelling the save question keeps the document open.
    if (!SaveModified()) return;
    OnCloseDocument();
}

// Commands the document does not handle fall through to its template.
BOOL CDocument::OnCmdMsg(UINT id, int code, void* extra, win::HandlerInfo* info)
{
    if (CCmdTarget::OnCmdMsg(id, code, extra, info)) return TRUE;
    return m_pDocTemplate ? m_pDocTemplate->OnCmdMsg(id, code, extra, info) : FALSE;
}

// ---- CView ------------------------------------------------------------------------------

CView::CView() = default;

CView::~CView()
{
    if (m_pDocument) m_pDocument->RemoveView(this);
}

const win::MessageMap* CView::GetMessageMap() const
{
    static const win::MessageMap map(CWnd::GetMessageMap(), {
                                                                win::on::Command(ID_FILE_PRINT, &CView::OnFilePrint),
                                                            });
    return &map;
}

// WS_CHILD is added to whatever style the caller passes, and the view gets a sunken client edge.
BOOL CView::Create(const char* className, const char* windowName, DWORD style, const RECT& rect, CWnd* parent,
                   UINT id, void* context)
{
    return CreateOrDispose(WS_EX_CLIENTEDGE, className, windowName, style | WS_CHILD, rect, parent, id, context);
}

// When a creation context is present, it links the view to its document. A view created without
// one has no document until AddView is called.
int CView::OnCreate(LPCREATESTRUCT cs)
{
    if (CWnd::OnCreate(cs) == -1) return -1;
    auto* context = static_cast<CCreateContext*>(cs ? cs->lpCreateParams : nullptr);
    if (context && context->m_pCurrentDoc) context->m_pCurrentDoc->AddView(this);
    return 0;
}

void CView::OnDestroy()
{
    // The frame's active view is cleared first, so the frame never keeps a view that is being
    // destroyed.
    if (CFrameWnd* frame = GetParentFrame()) {
        if (frame->m_pViewActive == this) frame->SetActiveView(nullptr, FALSE);
    }
    CWnd::OnDestroy();
}

void CView::PostNcDestroy()
{
    // Views live on the heap and free themselves once their window is gone.
    delete this;
}

BOOL CView::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // The initial update arrives as a message and is handled here, not through the map.
    if (message == WM_INITIALUPDATE) {
        OnInitialUpdate();
        if (result) *result = 0;
        return TRUE;
    }
    if (message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN) {
        // A click makes this the active view of its frame, and the frame the
        // active child of the main frame.
        if (CFrameWnd* frame = GetParentFrame()) {
            if (auto* child = dynamic_cast<CMDIChildWnd*>(frame)) child->MDIActivate();
            frame->SetActiveView(this);
        }
        // Activation may have destroyed the view; with no window left, the click is consumed
        // instead of reaching the base handling.
        if (!m_hWnd) return TRUE;
    }
    return CWnd::OnWndMsg(message, wParam, lParam, result);
}

void CView::OnInitialUpdate()
{
    // The default initial update is a full update with no sender and no hint.
    OnUpdate(nullptr, 0, nullptr);
}

void CView::OnUpdate(CView*, LPARAM, CObject*)
{
    // The base update repaints the whole view and erases its background.
    Invalidate(TRUE);
}

void CView::OnActivateView(BOOL, CView*, CView*) {}

// 0xFFFF marks an unknown page count. Page 1 prints; preparing page 2 clears m_bContinuePrinting,
// and the loop in PrintPages stops there.
void CView::OnPrepareDC(CDC*, CPrintInfo* info)
{
    // With an unknown page count one page is printed.
    if (info && info->m_nMaxPage == 0xFFFF && info->m_nCurPage != 1) info->m_bContinuePrinting = FALSE;
}

// Routing order: the view's own map and the window base, then the document, which in turn asks its
// template.
BOOL CView::OnCmdMsg(UINT id, int code, void* extra, win::HandlerInfo* info)
{
    if (CWnd::OnCmdMsg(id, code, extra, info)) return TRUE;
    return m_pDocument ? m_pDocument->OnCmdMsg(id, code, extra, info) : FALSE;
}

BOOL CView::OnPreparePrinting(CPrintInfo* info)
{
    return DoPreparePrinting(info);
}

// Fills the print request from info and copies the answer back. Pages are clamped into
// [m_nMinPage, m_nMaxPage]: min 1, max 5 and an answer of 0 to 9 give 1 to 5. Ranges that start
// below 1 or end before they start are dropped. An empty output path counts as cancelled.
BOOL CView::DoPreparePrinting(CPrintInfo* info)
{
    if (!info) return FALSE;
    win::PrintRequest request;
    request.minPage = static_cast<int>(info->m_nMinPage);
    request.maxPage = static_cast<int>(info->m_nMaxPage);
    request.documentName = m_pDocument ? m_pDocument->GetTitle() : std::string();
    request.paperSize = info->m_paperSize;
    request.minMargins = info->m_minMargins;
    const win::PrintAnswer answer = win::GetPrompter().Print(request);
    if (!answer.ok || answer.outputPath.empty()) return FALSE;
    info->m_outputPath = answer.outputPath;
    info->m_nFromPage = static_cast<UINT>(std::max(answer.fromPage, static_cast<int>(info->m_nMinPage)));
    info->m_nToPage = static_cast<UINT>(std::min(answer.toPage, static_cast<int>(info->m_nMaxPage)));
    info->m_chosenPages.clear();
    for (const auto& [first, last] : answer.pageRanges)
        if (first >= 1 && last >= first)
            info->m_chosenPages.emplace_back(static_cast<UINT>(first), static_cast<UINT>(last));
    info->m_dotsPerInch = answer.dotsPerInch;
    info->m_paperSize = answer.paperSize;
    info->m_minMargins = answer.minMargins;
    info->m_job = answer.job;
    return TRUE;
}

bool CPrintInfo::IsPageChosen(UINT page) const
{
    // No chosen ranges means every page; otherwise the ranges are inclusive, so {(2,4)} accepts 2,
    // 3 and 4.
    if (m_chosenPages.empty()) return true;
    for (const auto& [first, last] : m_chosenPages)
        if (page >= first && page <= last) return true;
    return false;
}

void CView::OnBeginPrinting(CDC*, CPrintInfo*) {}
void CView::OnEndPrinting(CDC*, CPrintInfo*) {}

void CView::OnPrint(CDC* dc, CPrintInfo*)
{
    // The base prints the page exactly as the screen shows it, through OnDraw.
    OnDraw(dc);
}

// ---- CScrollView ------------------------------------------------------------------------

const SIZE CScrollView::sizeDefault{0, 0};

void CScrollView::SetScrollSizes(int mapMode, SIZE total, const SIZE& page, const SIZE& line)
{
    m_nMapMode = mapMode;
    m_totalLog = CSize(std::max(0, total.cx), std::max(0, total.cy));
    m_pageDefault = page.cx == 0 && page.cy == 0;
    m_lineDefault = line.cx == 0 && line.cy == 0;
    m_pageDev = m_pageDefault ? CSize(m_totalLog.cx / 10, m_totalLog.cy / 10) : CSize(page);
    m_lineDev = m_lineDefault ? CSize(m_pageDev.cx / 10, m_pageDev.cy / 10) : CSize(line);
    UpdateBars();
}

CPoint CScrollView::GetScrollPosition() const
{
    // The position is read from the scroll bars themselves; no separate field holds it.
    return CPoint(GetScrollPos(SB_HORZ), GetScrollPos(SB_VERT));
}

void CScrollView::ScrollToPosition(POINT pos)
{
    // The values go to the bars as given, with no clamping here, and the whole view repaints.
    SetScrollPos(SB_HORZ, pos.x);
    SetScrollPos(SB_VERT, pos.y);
    Invalidate(TRUE);
}

void CScrollView::GetDeviceScrollSizes(int& mapMode, SIZE& total, SIZE& page, SIZE& line) const
{
    // The page reported may have been recomputed by UpdateBars when it was defaulted.
    mapMode = m_nMapMode;
    total = m_totalLog;
    page = m_pageDev;
    line = m_lineDev;
}

void CScrollView::UpdateBars()
{
    if (!m_hWnd) return;
    // Bars appear only where the total exceeds the client area; showing one
    // bar shrinks the client area and may call for the other.
    CRect client;
    GetClientRect(&client);
    const DWORD style = GetStyle();
    // Width and height are the client size without bars: the thickness of a bar shown now is added
    // back.
    int width = client.Width() + ((style & WS_VSCROLL) ? win::kScrollBarThickness : 0);
    int height = client.Height() + ((style & WS_HSCROLL) ? win::kScrollBarThickness : 0);
    // Example with thickness T: client 300x200 with no bars and total 310x195 need a horizontal
    // bar; the vertical one then follows if 195 > 200 - T.
    bool needH = m_totalLog.cx > width, needV = m_totalLog.cy > height;
    if (needH && !needV) needV = m_totalLog.cy > height - win::kScrollBarThickness;
    if (needV && !needH) needH = m_totalLog.cx > width - win::kScrollBarThickness;
    if (needV) width -= win::kScrollBarThickness;
    if (needH) height -= win::kScrollBarThickness;
    // The range runs from 0 to total-1, and the page is the visible extent; an unneeded bar gets
    // the range 0 to 0.
    SCROLLINFO h{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE, 0, needH ? m_totalLog.cx - 1 : 0,
                 static_cast<UINT>(std::max(0, width)), 0, 0};
    SCROLLINFO v{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE, 0, needV ? m_totalLog.cy - 1 : 0,
                 static_cast<UINT>(std::max(0, height)), 0, 0};
    SetScrollInfo(SB_HORZ, &h);
    SetScrollInfo(SB_VERT, &v);
    // A defaulted page follows the total again, so it stays a tenth of it.
    if (m_pageDefault) m_pageDev = CSize(m_totalLog.cx / 10, m_totalLog.cy / 10);
}

void CScrollView::OnSize(UINT type, int cx, int cy)
{
    CView::OnSize(type, cx, cy);
    // Guards against the size changes that showing a bar causes itself.
    static thread_local int depth = 0;
    // Allows up to three nested calls, because showing or hiding a bar resizes the client and
    // re-enters OnSize.
    if (depth > 2) return;
    ++depth;
    UpdateBars();
    --depth;
}

void CScrollView::OnPrepareDC(CDC* dc, CPrintInfo* info)
{
    CView::OnPrepareDC(dc, info);
    // Printing shows the document from its origin, not the scrolled part.
    if (dc && !dc->IsPrinting()) win::ApplyScrollOrigin(dc, GetScrollPosition());
}

void CScrollView::OnHScroll(UINT code, UINT pos, CWnd* scrollCtrl)
{
    // Messages from separate scroll bar controls go to the base. The view's own bars pack their
    // code into one axis byte, with 0xFF for the other: a horizontal SB_LINEDOWN becomes low
    // SB_LINEDOWN, high 0xFF.
    if (scrollCtrl) {
        CView::OnHScroll(code, pos, scrollCtrl);
        return;
    }
    OnScroll(MAKEWORD(code, 0xFF), pos);
}

void CScrollView::OnVScroll(UINT code, UINT pos, CWnd* scrollCtrl)
{
    if (scrollCtrl) {
        CView::OnVScroll(code, pos, scrollCtrl);
        return;
    }
    OnScroll(MAKEWORD(0xFF, code), pos);
}

BOOL CScrollView::OnScroll(UINT codes, UINT pos, BOOL doScroll)
{
    // Low byte the horizontal code, high byte the vertical (0xFF: none).
    auto step = [&](UINT code, int bar, int page, int line) {
        SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
        GetScrollInfo(bar, &info);
        int target = info.nPos;
        switch (code) {
        case SB_TOP: target = 0; break;
        case SB_BOTTOM: target = INT32_MAX; break;
        case SB_LINEUP: target -= std::max(1, line); break;
        case SB_LINEDOWN: target += std::max(1, line); break;
        case SB_PAGEUP: target -= std::max(1, page); break;
        case SB_PAGEDOWN: target += std::max(1, page); break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: target = static_cast<int>(pos); break;
        default: return 0;
        }
        return target - info.nPos;
    };
    const UINT hCode = codes & 0xFF, vCode = (codes >> 8) & 0xFF;
    CSize delta(hCode == 0xFF ? 0 : step(hCode, SB_HORZ, m_pageDev.cx, m_lineDev.cx),
                vCode == 0xFF ? 0 : step(vCode, SB_VERT, m_pageDev.cy, m_lineDev.cy));
    // doScroll FALSE only asks whether the scroll would move anything.
    return OnScrollBy(delta, doScroll);
}

BOOL CScrollView::OnMouseWheel(UINT flags, short delta, CPoint point)
{
    // Ctrl with the wheel, and a view with nothing to scroll, leave the
    // wheel to the windows around.
    const bool vertical = (GetStyle() & WS_VSCROLL) && !(flags & MK_SHIFT);
    if ((flags & MK_CONTROL) || (!vertical && !(GetStyle() & WS_HSCROLL)))
        return CView::OnMouseWheel(flags, delta, point);
    const int line = std::max(1, static_cast<int>(vertical ? m_lineDev.cy : m_lineDev.cx));
    const int page = std::max(1, static_cast<int>(vertical ? m_pageDev.cy : m_pageDev.cx));
    const int lines = win::WheelLines(delta);
    // The step is the wheel's lines times the line size, capped at one page either way: 3 lines of
    // 10 with a page of 25 give 25.
    const int step = std::clamp(lines * line, -page, page);
    return OnScrollBy(vertical ? CSize(0, step) : CSize(step, 0), TRUE);
}

BOOL CScrollView::OnScrollBy(CSize size, BOOL doScroll)
{
    // Each axis is clamped to 0 through its scroll limit. Example: position 90, limit 100, size
    // +30 give 100 and TRUE; at 100 the same call gives FALSE and changes nothing.
    const CPoint before = GetScrollPosition();
    const int x = GetScrollLimit(SB_HORZ), y = GetScrollLimit(SB_VERT);
    const CPoint after(std::clamp(static_cast<int>(before.x + static_cast<int64_t>(size.cx)), 0, std::max(0, x)),
                       std::clamp(static_cast<int>(before.y + static_cast<int64_t>(size.cy)), 0, std::max(0, y)));
    if (after == before) return FALSE;
    if (doScroll) {
        SetScrollPos(SB_HORZ, after.x);
        SetScrollPos(SB_VERT, after.y);
        Invalidate(TRUE);
    }
    return TRUE;
}

void CScrollView::ResizeParentToFit(BOOL shrinkOnly)
{
    CFrameWnd* frame = GetParentFrame();
    if (!frame) return;
    CRect client;
    GetClientRect(&client);
    // The differences are total minus client: total 400x300 and client 350x320 give dx 50 and dy
    // -20.
    const int dx = m_totalLog.cx - client.Width(), dy = m_totalLog.cy - client.Height();
    if (shrinkOnly && dx >= 0 && dy >= 0) return;
    CRect r;
    frame->GetWindowRect(&r);
    if (CWnd* parent = frame->GetParent()) parent->ScreenToClient(&r);
    // With shrinkOnly, a positive difference is not added, so the example above only shrinks the
    // height by 20.
    const int w = r.Width() + ((shrinkOnly && dx > 0) ? 0 : dx);
    const int h = r.Height() + ((shrinkOnly && dy > 0) ? 0 : dy);
    // Only the size changes; SWP_NOMOVE keeps the frame where it is.
    frame->SetWindowPos(nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- CFormView ---------------------------------------------------------------------------

CFormView::CFormView(UINT templateId) : m_templateId(templateId) {}

BOOL CFormView::Create(const char* className, const char* windowName, DWORD style, const RECT& rect, CWnd* parent,
                       UINT id, void* context)
{
    const win::DialogTemplate* t = win::Resources::FindDialog(m_templateId);
    // A missing template fails before any window exists. PostNcDestroy runs as it would after a
    // window's end, which for CView deletes the object.
    if (!t) {
        Logger::log("ERROR CFormView::Create no dialog resource %u", 1, m_templateId);
        PostNcDestroy();
        return FALSE;
    }
    bool deleted = false;
    // m_deletedFlag points at a local that is read after creation; when it reads true the object
    // is gone, and the return leaves every member alone.
    m_deletedFlag = &deleted;
    const BOOL ok = CreateOrDispose(0, className ? className : "Dialog", windowName, style | WS_CHILD, rect, parent,
                                    id, context);
    if (deleted) return FALSE;
    m_deletedFlag = nullptr;
    if (!ok) return FALSE;
    // The controls come from the template, and the template's size becomes the scroll total.
    if (!win::CreateTemplateControls(*t, this)) {
        DestroyWindow();
        return FALSE;
    }
    SetScrollSizes(MM_TEXT, t->size);
    return TRUE;
}

BOOL CFormView::UpdateData(BOOL saveAndValidate)
{
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    if (dx.Failed()) {
        // On failure the control named last by the exchange takes the focus, so the user sees the
        // field that was rejected.
        if (CWnd* control = GetDlgItem(static_cast<int>(dx.m_idLastControl))) control->SetFocus();
        return FALSE;
    }
    return TRUE;
}

void CFormView::DoDataExchange(CDataExchange*) {}

BOOL CFormView::PreTranslateMessage(MSG* msg)
{
    if (!msg || !m_hWnd) return FALSE;
    // Tab, the arrows and the other dialog keys move among the form's controls under the default
    // rules.
    return win::HandleDialogKey(m_hWnd, *msg, win::DialogKeyRules{}) ? TRUE : FALSE;
}

void CFormView::OnInitialUpdate()
{
    // The controls get their values from the members before the base update repaints.
    UpdateData(FALSE);
    CScrollView::OnInitialUpdate();
}

// ---- CDocTemplate --------------------------------------------------------------------------

CDocTemplate::CDocTemplate(UINT resourceId, const CRuntimeClass* docClass, const CRuntimeClass* frameClass,
                           const CRuntimeClass* viewClass)
    : m_resourceId(resourceId), m_pDocClass(docClass), m_pFrameClass(frameClass), m_pViewClass(viewClass)
{
}

CDocTemplate::~CDocTemplate() = default;

BOOL CDocTemplate::GetDocString(std::string& out, DocStringIndex index) const
{
    // Picks one field of the template's resource string; an empty field counts as absent and gives
    // FALSE.
    out = win::DocStringField(win::Resources::LoadString(m_resourceId), static_cast<int>(index));
    return out.empty() ? FALSE : TRUE;
}

CDocument* CDocTemplate::CreateNewDocument()
{
    // The runtime class must make a CDocument; any other object is deleted and null returned. The
    // new document is registered with this template.
    if (!m_pDocClass) return nullptr;
    CObject* object = m_pDocClass->CreateObject();
    auto* doc = dynamic_cast<CDocument*>(object);
    if (!doc) {
        Logger::log("ERROR CDocTemplate::CreateNewDocument the class makes no document", 1);
        delete object;
        return nullptr;
    }
    AddDocument(doc);
    return doc;
}

CFrameWnd* CDocTemplate::CreateNewFrame(CDocument* doc, CFrameWnd* other)
{
    CCreateContext context;
    // The context carries the document and the view class to the frame, whose view creation adds
    // the view to the document.
    context.m_pCurrentFrame = other;
    context.m_pCurrentDoc = doc;
    context.m_pNewViewClass = m_pViewClass;
    context.m_pNewDocTemplate = this;
    CObject* object = m_pFrameClass ? m_pFrameClass->CreateObject() : nullptr;
    auto* frame = dynamic_cast<CFrameWnd*>(object);
    if (!frame) {
        Logger::log("ERROR CDocTemplate::CreateNewFrame the class makes no frame", 1);
        delete object;
        return nullptr;
    }
    // A frame that fails has deleted itself.
    if (!frame->LoadFrame(m_resourceId, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, AfxGetMainWnd(), &context))
        return nullptr;
    return frame;
}

void CDocTemplate::InitialUpdateFrame(CFrameWnd* frame, CDocument* doc, BOOL makeVisible)
{
    if (frame) frame->InitialUpdateFrame(doc, makeVisible);
}

void CDocTemplate::AddDocument(CDocument* doc)
{
    if (doc) doc->m_pDocTemplate = this;
}

void CDocTemplate::RemoveDocument(CDocument* doc)
{
    if (doc && doc->m_pDocTemplate == this) doc->m_pDocTemplate = nullptr;
}

CDocTemplate::Confidence CDocTemplate::MatchDocType(const char* path, CDocument*& match)
{
    // An open document with the same path wins first. Next, the end of the path is compared with
    // filterExt without regard to case: "a.TXT" against ".txt" is native. Anything else is
    // foreign, and an empty path never matches an open document.
    match = nullptr;
    const std::string p = path ? path : "";
    for (CDocument* doc : GetDocuments()) {
        if (!p.empty() && doc->GetPathName() == p) {
            match = doc;
            return yesAlreadyOpen;
        }
    }
    std::string ext;
    if (GetDocString(ext, filterExt) && p.size() >= ext.size() &&
        strcasecmp(p.c_str() + p.size() - ext.size(), ext.c_str()) == 0)
        return yesAttemptNative;
    return yesAttemptForeign;
}

void CDocTemplate::CloseAllDocuments(BOOL)
{
    // Closes each document without asking to save; the argument is not read.
    for (CDocument* doc : GetDocuments()) doc->OnCloseDocument();
}

BOOL CDocTemplate::SaveAllModified()
{
    // Stops at the first document whose question is cancelled or whose save fails; later documents
    // are not asked.
    for (CDocument* doc : GetDocuments()) {
        if (!doc->SaveModified()) return FALSE;
    }
    return TRUE;
}

// ---- CMultiDocTemplate -------------------------------------------------------------------------

CMultiDocTemplate::~CMultiDocTemplate()
{
    // Documents that outlive the template stop pointing at it.
    for (CDocument* doc : m_docs) doc->m_pDocTemplate = nullptr;
}

void CMultiDocTemplate::AddDocument(CDocument* doc)
{
    CDocTemplate::AddDocument(doc);
    // The list holds each document once.
    if (doc && std::find(m_docs.begin(), m_docs.end(), doc) == m_docs.end()) m_docs.push_back(doc);
}

void CMultiDocTemplate::RemoveDocument(CDocument* doc)
{
    CDocTemplate::RemoveDocument(doc);
    m_docs.erase(std::remove(m_docs.begin(), m_docs.end(), doc), m_docs.end());
}

void CMultiDocTemplate::SetDefaultTitle(CDocument* doc)
{
    std::string name;
    if (!GetDocString(name, docName)) name = "Untitled";
    // Titles number on from the untitled documents made so far: docName "Sheet" after two
    // successful new documents gives "Sheet3"; without docName the name is "Untitled".
    doc->SetTitle((name + std::to_string(m_untitledCount + 1)).c_str());
}

namespace {
constexpr const char* kCannotCreate = "The document could not be created.";
}

CDocument* CMultiDocTemplate::OpenDocumentFile(const char* path, BOOL makeVisible)
{
    // Order: document, frame, content, then the initial update. After the frame exists, any
    // failure destroys the frame instead.
    CDocument* doc = CreateNewDocument();
    if (!doc) {
        AfxMessageBox(kCannotCreate);
        return nullptr;
    }
    // The document must outlive a frame that fails to come up.
    const BOOL autoDelete = doc->m_bAutoDelete;
    doc->m_bAutoDelete = FALSE;
    CFrameWnd* frame = CreateNewFrame(doc, nullptr);
    doc->m_bAutoDelete = autoDelete;
    if (!frame) {
        AfxMessageBox(kCannotCreate);
        // The document was kept alive through the failed frame, so it is freed here, once.
        delete doc;
        return nullptr;
    }
    if (!path) {
        SetDefaultTitle(doc);
        if (!doc->OnNewDocument()) {
            frame->DestroyWindow();  // takes the document with its view
            return nullptr;
        }
        // The counter grows only for documents that came up, so a failed new document uses no
        // number.
        ++m_untitledCount;
    } else {
        // The wait cursor is popped whether opening succeeds or fails.
        win::PushWaitCursor();
        const BOOL opened = doc->OnOpenDocument(path);
        win::PopWaitCursor();
        if (!opened) {
            frame->DestroyWindow();
            return nullptr;
        }
        doc->SetPathName(path);
    }
    InitialUpdateFrame(frame, doc, makeVisible);
    return doc;
}

// ---- CSingleDocTemplate ---------------------------------------------------------------------------

CSingleDocTemplate::~CSingleDocTemplate()
{
    if (m_pOnlyDoc) m_pOnlyDoc->m_pDocTemplate = nullptr;
}

void CSingleDocTemplate::AddDocument(CDocument* doc)
{
    CDocTemplate::AddDocument(doc);
    m_pOnlyDoc = doc;
}

void CSingleDocTemplate::RemoveDocument(CDocument* doc)
{
    CDocTemplate::RemoveDocument(doc);
    if (m_pOnlyDoc == doc) m_pOnlyDoc = nullptr;
}

std::vector<CDocument*> CSingleDocTemplate::GetDocuments() const
{
    return m_pOnlyDoc ? std::vector<CDocument*>{m_pOnlyDoc} : std::vector<CDocument*>{};
}

void CSingleDocTemplate::SetDefaultTitle(CDocument* doc)
{
    doc->SetTitle("Untitled");
}

CDocument* CSingleDocTemplate::OpenDocumentFile(const char* path, BOOL makeVisible)
{
    // Only the first call creates the document and its frame; later calls reuse them.
    CDocument* doc = m_pOnlyDoc;
    CFrameWnd* frame = nullptr;
    bool created = false;
    if (doc) {
        // The one document is reused: its changes are offered for saving first.
        if (!doc->SaveModified()) return nullptr;
        // The frame is the parent frame of the first view that has one; without any, the document
        // gets no initial update.
        for (CView* v : doc->GetViews()) {
            if ((frame = v->GetParentFrame())) break;
        }
    } else {
        doc = CreateNewDocument();
        if (!doc) {
            AfxMessageBox(kCannotCreate);
            return nullptr;
        }
        const BOOL autoDelete = doc->m_bAutoDelete;
        doc->m_bAutoDelete = FALSE;
        frame = CreateNewFrame(doc, nullptr);
        doc->m_bAutoDelete = autoDelete;
        if (!frame) {
            AfxMessageBox(kCannotCreate);
            delete doc;
            return nullptr;
        }
        created = true;
    }
    if (!path) {
        SetDefaultTitle(doc);
        if (!doc->OnNewDocument()) {
            // A reused frame is kept after a failure; only a frame made by this call is destroyed.
            if (created) frame->DestroyWindow();
            return nullptr;
        }
    } else {
        if (!doc->OnOpenDocument(path)) {
            if (created) frame->DestroyWindow();
            return nullptr;
        }
        doc->SetPathName(path);
    }
    CWinApp* app = AfxGetApp();
    // The first frame made here becomes the main window when the application has none.
    if (created && app && !app->m_pMainWnd) app->m_pMainWnd = frame;
    if (frame) InitialUpdateFrame(frame, doc, makeVisible);
    return doc;
}

// ---- the view's paint and print commands -------------------------------------------------

void CView::OnPaint()
{
    CPaintDC dc(this);
    // OnPrepareDC sets the origin, by the scroll position in CScrollView, before OnDraw.
    OnPrepareDC(&dc);
    OnDraw(&dc);
}

void CView::OnFilePrint()
{
    CPrintInfo info;
    // A cancelled preparation ends without a message.
    if (!OnPreparePrinting(&info)) return;
    std::string reason;
    const bool printed = PrintPages(info, reason);
    // A file of the program's own that went on to the desktop's printer.
    if (info.m_job) std::remove(info.m_outputPath.c_str());
    // The reason text from PrintPages is logged and shown to the user.
    if (!printed) {
        Logger::log("ERROR CView::OnFilePrint %s", 1, reason.c_str());
        AfxMessageBox(("The document could not be printed.\n\n" + reason).c_str(), MB_OK | MB_ICONEXCLAMATION);
    }
}

bool CView::PrintPages(CPrintInfo& info, std::string& reason)
{
    CPrinterDC dc;
    // The printer DC writes to the chosen output with the resolution, paper and margins from the
    // answer.
    if (!dc.CreatePrinter(info.m_outputPath, info.m_dotsPerInch, info.m_paperSize, info.m_minMargins)) {
        reason = dc.ErrorText();
        return false;
    }
    OnBeginPrinting(&dc, &info);
    const std::string title = m_pDocument ? m_pDocument->GetTitle() : std::string();
    if (dc.StartDoc(title.c_str()) < 0) {
        OnEndPrinting(&dc, &info);
        reason = "The printer did not start the document.";
        return false;
    }
    // Each chosen page is prepared once before StartPage, so OnPrepareDC can end the job through
    // m_bContinuePrinting, and once more after the page has started, before drawing. m_rectDraw is
    // the device's full resolution.
    for (UINT page = info.m_nFromPage; page <= info.m_nToPage && info.m_bContinuePrinting; ++page) {
        if (!info.IsPageChosen(page)) continue;
        info.m_nCurPage = page;
        OnPrepareDC(&dc, &info);
        if (!info.m_bContinuePrinting) break;
        if (dc.StartPage() < 0) {
            reason = dc.ErrorText();
            break;
        }
        OnPrepareDC(&dc, &info);
        info.m_rectDraw = RECT{0, 0, dc.GetDeviceCaps(HORZRES), dc.GetDeviceCaps(VERTRES)};
        OnPrint(&dc, &info);
        if (dc.EndPage() < 0) {
            reason = dc.ErrorText();
            break;
        }
    }
    OnEndPrinting(&dc, &info);
    // Any error text from the loop aborts the document.
    if (!reason.empty()) {
        dc.AbortDoc();
        return false;
    }
    // Example: pages 1 to 5 with chosen ranges 7 to 9 print nothing, and the job is aborted with
    // that message.
    if (dc.PagesPrinted() == 0) {
        dc.AbortDoc();
        reason = "None of the pages chosen is in the document (pages " + std::to_string(info.m_nFromPage) + " to " +
                 std::to_string(info.m_nToPage) + ").";
        return false;
    }
    if (dc.EndDoc() < 0) {
        reason = dc.ErrorText();
        return false;
    }
    // With a job, the finished file is sent on, and a failed send supplies its reason.
    return !info.m_job || info.m_job->Send(info.m_outputPath, reason);
}

namespace win {

bool RegisterShellFileType(const CDocTemplate& docTemplate, const std::string& program)
{
    // Writes the type id's display name, its open command, which quotes the program and the file
    // argument %1, and the extension's link to the type id. Each write is tried even after an
    // earlier one fails, and the result is true only when all succeed. Without an extension only
    // the first two are written.
    std::string typeId, typeName, extension;
    docTemplate.GetDocString(typeId, CDocTemplate::regFileTypeId);
    docTemplate.GetDocString(typeName, CDocTemplate::regFileTypeName);
    docTemplate.GetDocString(extension, CDocTemplate::filterExt);
    if (typeId.empty()) return true;  // a template without a file type registers nothing
    bool ok = RegistryFile::SetValue(typeId, "", typeName);
    ok = RegistryFile::SetValue(typeId + "\\shell\\open\\command", "", "\"" + program + "\" \"%1\"") && ok;
    if (!extension.empty()) ok = RegistryFile::SetValue(extension, "", typeId) && ok;
    return ok;
}

}  // namespace win
