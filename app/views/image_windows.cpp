/*
 * Opens and finds named image windows on the user-interface thread, and carries diagnostics
 * requests from other threads into them. A window is found through the template whose resource
 * matches kImageWindowResource and then by its document's name. Both opening functions refuse a
 * name that is already open, so a name leads to one window. Opening makes a document and a frame,
 * gives the document its image and name, and finishes in ShowOpenedFrame, which closes everything
 * again if a view could not make its picture. The callbacks that RegisterDebugCallbacks installs
 * pack their arguments into a record and send it to the main window, and DispatchDebugRequest then
 * finds the window and acts on it.
 */
#include "app/views/image_windows.h"

#include "app/manager/super_manager.h"
#include "app/views/image_doc.h"
#include "core/logger.h"
#include "imaging/image.h"
#include "platform/utilkit/debug_display.h"
#include "platform/win/frames/doc_view.h"
#include "platform/win/frames/win_app.h"
#include "platform/win/window/wnd.h"
#include "projectgraph/curvekit/two_d_curves.h"

CDocTemplate* ImageWindowTemplate()
{
    CWinApp* app = AfxGetApp();
    if (!app) return nullptr;
    // The first template with a matching resource wins if there are several.
    for (CDocTemplate* docs : app->GetDocTemplates())
        if (docs->GetResourceId() == kImageWindowResource) return docs;
    return nullptr;
}

CImageDoc* FindImageDoc(const char* name)
{
    CDocTemplate* docs = ImageWindowTemplate();
    if (!docs || !name) return nullptr;
    for (CDocument* doc : docs->GetDocuments())
        if (auto* image = dynamic_cast<CImageDoc*>(doc); image && image->GetName() == name) return image;
    return nullptr;
}

bool ShowOpenedFrame(CDocTemplate* docs, CFrameWnd* frame, CDocument* doc)
{
    if (!docs || !frame || !doc) return false;
    // FALSE keeps the frame hidden while the views' initial update runs, so a view that could not
    // make its picture is found before anything appears.
    docs->InitialUpdateFrame(frame, doc, FALSE);
    // The message is copied rather than referenced, because closing the document below destroys
    // the view that holds it.
    std::string missing;
    for (CView* view : doc->GetViews())
        if (auto* picture = dynamic_cast<const OpeningPicture*>(view); picture && !picture->MissingPicture().empty()) {
            missing = picture->MissingPicture();
            break;
        }
    if (missing.empty()) {
        frame->ActivateFrame();
        if (CView* view = frame->GetActiveView()) view->OnActivateView(TRUE, view, view);
        frame->OnUpdateFrameTitle(TRUE);
        return true;
    }
    // Nothing of the window stays: not its frame, not its document (nor a
    // panorama window's place in the manager's list), not its buffers.
    Logger::log("ERROR ShowOpenedFrame: %s", 1, missing.c_str());
    doc->OnCloseDocument();
    // The frame gave the status bar its hint when it was made; the window
    // still active gives its own again, as when a window in front of it
    // closes (with none, the bar is cleared as a closing window clears it).
    if (auto* main = dynamic_cast<CMDIFrameWnd*>(AfxGetMainWnd())) {
        if (CMDIChildWnd* active = main->MDIGetActive())
            ::SendMessage(active->m_hWnd, WM_MDIACTIVATE, 0, reinterpret_cast<LPARAM>(active->m_hWnd));
        else
            main->SetMessageText("");
    }
    // The box is shown only after the close, so it appears over what was there before the window
    // opened.
    AfxMessageBox(missing.c_str(), MB_ICONEXCLAMATION);
    return false;
}

bool OpenImageWindow(Image* image, const char* name)
{
    // The name is checked before anything is created, so a duplicate or empty name leaves no
    // document or frame behind.
    if (!name || !*name || FindImageDoc(name)) return false;
    CDocTemplate* docs = ImageWindowTemplate();
    if (!docs) return false;
    auto* doc = dynamic_cast<CImageDoc*>(docs->CreateNewDocument());
    CFrameWnd* frame = doc ? docs->CreateNewFrame(doc, nullptr) : nullptr;
    if (!frame) {
        AfxMessageBox(61700, MB_ICONEXCLAMATION);
        // The document never got a frame, so it is deleted here directly. When the cast failed,
        // doc is null and the delete does nothing.
        delete doc;
        return false;
    }
    // The image and name are set before ShowOpenedFrame so that the views' initial update already
    // sees them.
    doc->SetImageAndName(image, name);
    return ShowOpenedFrame(docs, frame, doc);
}

bool OpenBlankImageWindow(int width, int height, const char* name)
{
    if (!name || !*name || FindImageDoc(name)) return false;
    auto* image = new Image();
    // The size is checked first, so BmpInit is never asked for a non-positive size. Any nonzero
    // result from it counts as failure.
    if (width <= 0 || height <= 0 || image->BmpInit(width, height, 3) != 0) {
        Logger::log("ERROR OpenBlankImageWindow cannot make a %d x %d image", 1, width, height);
        // The image was never shared, so it is deleted here rather than released.
        delete image;
        return false;
    }
    const bool opened = OpenImageWindow(image, name);  // the window takes its own reference
    // Drops this function's reference whether or not the window opened. An open window keeps the
    // image alive through its own reference.
    ReleaseImage(image);
    return opened;
}

void ShowImageInWindow(Image* image, const RECT* rect, int x, int y, const char* name)
{
    // Does nothing when no window has that name, including when the name is null.
    if (CImageDoc* doc = FindImageDoc(name)) doc->CopyImageRegion(image, rect, x, y);
}

long DispatchDebugRequest(int request, void* arguments)
{
    // A null record answers 0 for every request, including request 6, whose argument is the name
    // itself.
    if (!arguments) return 0;
    switch (request) {
    case 1: {
        const auto* r = static_cast<const DebugBlankWindowRecord*>(arguments);
        return OpenBlankImageWindow(r->width, r->height, r->name) ? 1 : 0;
    }
    case 2: {
        const auto* r = static_cast<const DebugShowRegionRecord*>(arguments);
        ShowImageInWindow(r->image, r->rect, r->x, r->y, r->name);
        return 0;
    }
    case 3: {
        const auto* r = static_cast<const DebugMarkerGroupRecord*>(arguments);
        CImageDoc* doc = FindImageDoc(r->name);
        if (!doc) return 0;
        MarkerGroup* group = doc->AddMarkerGroup(r->id, r->x, r->y);
        group->DeleteMarker(-1);
        // The group goes back as its Marker base, cast to long, and the sender casts the long back
        // to Marker*.
        return reinterpret_cast<long>(static_cast<Marker*>(group));
    }
    case 4: {
        const auto* r = static_cast<const DebugGroupIdRecord*>(arguments);
        CImageDoc* doc = FindImageDoc(r->name);
        MarkerGroup* group = doc ? doc->FindMarkerGroup(r->id) : nullptr;
        return reinterpret_cast<long>(static_cast<Marker*>(group));
    }
    case 5: {
        const auto* r = static_cast<const DebugGroupIdRecord*>(arguments);
        if (CImageDoc* doc = FindImageDoc(r->name)) doc->RemoveMarkerGroup(r->id);
        return 0;
    }
    case 6: {
        CImageDoc* doc = FindImageDoc(static_cast<const char*>(arguments));
        return doc ? reinterpret_cast<long>(doc->GetCurves()) : 0;
    }
    case 7: {
        const auto* r = static_cast<const DebugDeleteCurvesRecord*>(arguments);
        CImageDoc* doc = FindImageDoc(r->name);
        // With no curves yet, nothing is deleted and the views are not redrawn.
        if (doc && doc->PeekCurves()) {
            doc->PeekCurves()->DeleteCurves(r->start, r->end);
            // Every view of the window is redrawn, so the deleted curves disappear.
            doc->UpdateAllViews(nullptr);
        }
        return 0;
    }
    default:
        return 0;
    }
}

namespace {

// Each callback runs on the caller's thread (usually a stitching worker):
// it packs its arguments on its own stack and has the user-interface thread
// perform the request, waiting for the answer.
long SendDebugRequest(int request, void* record)
{
    CWnd* main = AfxGetMainWnd();
    // With no main window, each sender's caller gets 0 or null, just as for a window that is not
    // open.
    if (!main || !main->GetSafeHwnd()) {
        Logger::log("ERROR SendDebugRequest: no main window for request %d", 1, request);
        return 0;
    }
    // SendMessage blocks until the user-interface thread has handled the request, so the record on
    // the sender's stack stays valid for the whole request.
    return static_cast<long>(main->SendMessage(0x814D, static_cast<WPARAM>(request), reinterpret_cast<LPARAM>(record)));
}

Marker* SendCreateMarkerGroup(int id, const char* window, int x, int y)
{
    // The fields follow the record's order: id, window name, x, y.
    DebugMarkerGroupRecord record{id, window, x, y};
    return reinterpret_cast<Marker*>(SendDebugRequest(3, &record));
}

Marker* SendGetMarkerGroup(int id, const char* window)
{
    DebugGroupIdRecord record{id, window};
    return reinterpret_cast<Marker*>(SendDebugRequest(4, &record));
}

int SendDeleteMarkerGroup(int id, const char* window)
{
    DebugGroupIdRecord record{id, window};
    return static_cast<int>(SendDebugRequest(5, &record));
}

TwoDCurves* SendGet2DCurvs(const char* window)
{
    // The void* parameter takes the name without a record, and the dispatcher reads it back as
    // const char*.
    return reinterpret_cast<TwoDCurves*>(SendDebugRequest(6, const_cast<char*>(window)));
}

int SendDeleteCurves(int start, int end, const char* window)
{
    DebugDeleteCurvesRecord record{start, end, window};
    return static_cast<int>(SendDebugRequest(7, &record));
}

}  // namespace

void RegisterDebugCallbacks()
{
    SetCreateMarkerGroup(&SendCreateMarkerGroup);
    SetGetMarkerGroup(&SendGetMarkerGroup);
    SetDeleteMarkerGroup(&SendDeleteMarkerGroup);
    SetGet2DCurvs(&SendGet2DCurvs);
    SetDeleteCurves(&SendDeleteCurves);
    // This one is passed directly rather than through a sender, so it runs on whatever thread the
    // diagnostics module calls it from.
    SetGetStitchParam(&GetCurrentStitchSettings);
}

void OpenDebugWin() {}
