/*
 * Shows a panorama's WorldMap as a flat picture and answers the map's numbered viewer events. The
 * constructor and destructor keep the static Views list and the manager's view count in step.
 * OnInitialUpdate takes one reference on the document's map and calls BuildScreenBitmap, which
 * sizes the images through MakeScreenImage and composes the strip band by band. RectViewNotify
 * sends each event to AdjustCell, the rebuild path, title copying, cropping, finalising or ending
 * tools. Cropping, tools and cursors share the m_mode bits, while finality and free selection live
 * in m_stateBits.
 */
#include "app/panorama/rect_map_view.h"
#include "app/panorama/rect_map_tools.h"

#include "app/manager/super_manager.h"
#include "app/manager/tool_state.h"
#include "app/camera/utilities.h"
#include "app/panorama/kestova_doc.h"
#include "core/logger.h"
#include "core/no_memory_text.h"
#include "imaging/list.h"
#include "platform/win/window/system.h"
#include "platform/win/gdi/window_dc.h"
#include "viewkit/printing.h"
#include "worldmap/bmp_cell.h"
#include "worldmap/text_cell.h"
#include "worldmap/world_map.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

int ViewCount()
{
    // The count is read after Append or RemoveData, so it already includes or excludes the calling
    // view.
    return CRectMapView::Views().m_count;
}

void TellManagerOfViewCount(CRectMapView* view)
{
    // The count travels as the pointer-sized argument. The constructor sends it too, so the
    // manager hears the new count after each add and each removal.
    if (SuperManager* manager = GetSuperManager())
        manager->OnViewDestroyed(view, reinterpret_cast<void*>(static_cast<std::intptr_t>(ViewCount())));
}

float FloatOf(std::uintptr_t param)
{
    // Turns the low 32 bits of an event parameter back into a float, the inverse of FloatParam:
    // FloatParam(1.0f) carries 0x3F800000 and comes back as 1.0f.
    return std::bit_cast<float>(static_cast<uint32_t>(param));
}

CRectMapView* FrontView()
{
    // MoveToFront keeps the most recently activated view at index 0.
    return static_cast<CRectMapView*>(CRectMapView::Views().GetData(0));
}

}  // namespace

void InstallPanoramaViewHooks(SuperManager& manager)
{
    // Each hook looks up the front view when it is called, not when it is installed, so the
    // manager follows whichever panorama is in front. With no view open the getters give null and
    // discardLevelingMap gives false.
    SuperManager::PanoramaViewHooks hooks;
    hooks.hasFrontView = [] { return FrontView() != nullptr; };
    hooks.worldMap = []() -> WorldMap* { return FrontView() ? FrontView()->GetWorldMap() : nullptr; };
    hooks.selection = []() -> RECT* { return FrontView() ? FrontView()->GetSelectionRect() : nullptr; };
    hooks.levelingMap = []() -> WorldMap* { return FrontView() ? FrontView()->GetLevelingMap() : nullptr; };
    hooks.discardLevelingMap = [] { return FrontView() && FrontView()->DiscardLevelingMap(); };
    hooks.setCropped = [](bool on) {
        if (CRectMapView* view = FrontView()) view->SetCropped(on);
    };
    manager.SetPanoramaViewHooks(hooks);
}

// ---- Life ------------------------------------------------------------------------------

CRectMapView::CRectMapView()
{
    // The view is appended before the manager is told, so the reported count includes it.
    Views().Append(this);
    TellManagerOfViewCount(this);
    ResetLeveling();
    // The tool cursor starts on, so ChooseCursor prefers m_toolCursor to the global tool cursor.
    m_mode |= toolCursorOn;
}

CRectMapView::~CRectMapView()
{
    delete m_printLayout;
    m_printLayout = nullptr;
    // The reference taken in OnInitialUpdate is given back only after the view leaves the map's
    // viewer list.
    if (m_worldMap) {
        m_worldMap->RemoveViewer(this);
        m_worldMap->Release();
        if (SuperManager* manager = GetSuperManager()) manager->RemoveWorldMapWindow(m_worldMap);
    }
    // The document's current map can differ from the held one, and the view leaves that map's
    // viewer list as well.
    if (WorldMap* docMap = GetWorldMap(); docMap && docMap != m_worldMap) docMap->RemoveViewer(this);
    m_worldMap = nullptr;
    // The mosaic grid (with its maker dialog), the perspective outline and
    // centre go with the view.
    RemoveMosaicLayout();
    delete m_regionOutline;
    m_regionOutline = nullptr;
    delete m_regionCentre;
    m_regionCentre = nullptr;
    // The view is removed before the manager is told, so the count it hears excludes this view.
    Views().RemoveData(static_cast<void*>(this));
    TellManagerOfViewCount(this);
    // The manager gets this view's last rotation vector before the view goes.
    if (SuperManager* manager = GetSuperManager()) manager->AddLevelingRotation(m_levelRotation);
    delete m_zoomDialog;
    m_zoomDialog = nullptr;
    DiscardLevelingMap();
    ClearBrightnessDialogTarget(static_cast<DataViewer*>(this));
    m_savePath.clear();
    // The outer view is told so that it drops its pointer to this child.
    if (m_parentView) m_parentView->ChildGone(this);
    m_parentView = nullptr;
    if (m_pDocument) m_pDocument->RemoveView(this);
}

const win::MessageMap* CRectMapView::GetMessageMap() const
{
    // Crop and the three save commands are added to CommandMessageMap's entries. Both
    // kSaveAsCommand and kSaveFullCommand reach the same handler.
    static const win::MessageMap map(CommandMessageMap(), {
                                                                       win::on::Command(kCropCommand, &CRectMapView::OnCrop),
                                                                       win::on::Command(kSaveAsCommand, &CRectMapView::OnFileSaveRWMAs),
                                                                       win::on::Command(kSaveFullCommand, &CRectMapView::OnFileSaveRWMAs),
                                                                       win::on::Command(kSaveScreenCommand, &CRectMapView::OnSaveRWMAtDspSize),
                                                                   });
    return &map;
}

void CRectMapView::SetParentView(CWorldMapView* parent)
{
    m_parentView = parent;
    CDocument* doc = parent ? parent->GetDocument() : nullptr;
    // Registered with the document too, so that the document's views lead
    // the program to this view.
    if (doc && doc != m_pDocument) {
        // A view sits in one document's list at a time, so it leaves its old document before it
        // joins the parent's.
        if (m_pDocument) m_pDocument->RemoveView(this);
        doc->AddView(this);
    }
}

WorldMap* CRectMapView::GetWorldMap() const
{
    // Any document that is not a CKestovaDoc gives null, and such a view shows no map.
    auto* doc = dynamic_cast<CKestovaDoc*>(GetDocument());
    return doc ? doc->GetWorldMap() : nullptr;
}

void CRectMapView::OnInitialUpdate()
{
    WorldMap* map = GetWorldMap();
    if (!map) return;  // a view of an empty document shows nothing
    // The held map is swapped only when it changes, so a repeated initial update adds no second
    // reference and no second viewer entry.
    if (m_worldMap != map) {
        if (m_worldMap) {
            m_worldMap->RemoveViewer(this);
            m_worldMap->Release();
        }
        m_worldMap = map;
        map->AddReference();
        map->AddViewer(this);
    }
    ResetLeveling();
    BuildScreenBitmap(map);
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0, areaW = 0, areaH = 0;
    map->GetDataArea(x0, y0, x1, y1, areaW, areaH);
    const Image* screen = GetScreen();
    const Image* picture = GetBmpLayer()->GetCount() > 0 ? GetBmpLayer()->GetImage(0) : nullptr;
    // The picture counts as shown only when the screen image has exactly the data area's size and
    // layer image 0 has pixels. For example, a 4000x2000 area with a 0x0 screen left by a failed
    // allocation is not shown.
    const bool shown = screen && screen->GetData() && screen->GetWidth() == areaW && screen->GetHeight() == areaH &&
                       picture && picture->GetData();
    // An empty data area is not an error: the view goes on without a picture.
    if (areaW > 0 && areaH > 0 && !shown) {
        const char* name = map->GetName();
        m_missingPicture = NoMemoryText(name && *name ? std::string("the panorama window of ") + name
                                                      : std::string("the panorama window"),
                                        areaW, areaH, map->GetChannels());
        Logger::log("ERROR CRectMapView::OnInitialUpdate: %s", 1, m_missingPicture.c_str());
        // Returning here leaves the title, the sizes and the frame untouched.
        return;
    }
    UpdateTitle();
    UpdateViewSize();
    int w = 0, h = 0;
    GetViewSize(w, h);
    // The rectangle is inclusive and starts as the whole view: an 800x400 view gives
    // {0,0,799,399}.
    m_perspectiveRect = RECT{0, 0, w - 1, h - 1};
    if (!(GetStateFlags() & kFitToWindow)) UpdateScrollSizes(false);
    if (m_parentView) m_parentView->FitFrameToView();
}

List& CRectMapView::Views()
{
    // The list is a function-local static built on first use, so it exists before any constructor
    // appends to it.
    static List views(nullptr, 4);
    return views;
}

void CRectMapView::MoveToFront()
{
    const int index = Views().GetIndex(this);
    // Only a view behind the front one is moved; index 0 needs nothing.
    if (index > 0) Views().MoveToTop(index);
}

void CRectMapView::SetPrintLayout(CPrinting* layout)
{
    // Setting the same layout again must not delete it. Any other value, null included, frees the
    // layout the view owned.
    if (layout == m_printLayout) return;
    delete m_printLayout;
    m_printLayout = layout;
}

// ---- Leveling record -------------------------------------------------------------------

void CRectMapView::ResetLeveling()
{
    static constexpr float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // The rotation vector goes to zero and both matrices to identity, so the next leveling step
    // starts from no turn.
    std::fill(std::begin(m_levelRotation), std::end(m_levelRotation), 0.0f);
    std::copy(std::begin(kIdentity), std::end(kIdentity), m_levelMatrix);
    std::copy(std::begin(kIdentity), std::end(kIdentity), m_savedLevelMatrix);
}

void CRectMapView::SetLevelRotation(const float rotation[3])
{
    if (!rotation) return;
    std::copy(rotation, rotation + 3, m_levelRotation);
}

bool CRectMapView::DiscardLevelingMap()
{
    // This gives back the view's one reference. The result tells the hook whether there was a copy
    // to drop.
    if (!m_levelingMap) return false;
    m_levelingMap->Release();
    m_levelingMap = nullptr;
    return true;
}

bool CRectMapView::HasLevelRotation() const
{
    // Any non-zero component counts as a rotation; only exact zeros, as ResetLeveling leaves them,
    // mean none.
    return m_levelRotation[0] != 0.0f || m_levelRotation[1] != 0.0f || m_levelRotation[2] != 0.0f;
}

// ---- Screen bitmap ---------------------------------------------------------------------

bool CRectMapView::MakeScreenImage(int width, int height, int channels)
{
    Image* screen = GetScreen();
    BmpLayer* layer = GetBmpLayer();
    // With no usable screen image or an empty layer, everything is built from scratch. A new
    // picture with the requested channels becomes the layer's cell, then the screen is sized to
    // match.
    if (!screen || screen->GetWidth() <= 0 || screen->GetHeight() <= 0 || layer->GetCount() == 0) {
        auto* picture = new Image();
        if (picture->BmpInit(width, height, channels) != 0) {
            Logger::log("ERROR CRectMapView::BuildScreenBitmap cannot make a %dx%d image of %d channels", 1, width,
                        height, channels);
            ReleaseImage(picture);
            return false;
        }
        auto* cell = new BmpCell(picture);
        // The cell and the layer each take their own reference, so the creator's references are
        // released at once.
        ReleaseImage(picture);
        AddBmpCell(cell);  // the layer keeps its own reference
        RefRelease(cell);
        if (!screen) {
            m_screen = RefPtr<Image>::adopt(new Image());
            screen = GetScreen();
        }
        // The screen gets the most channels of any layer image: a 4-channel layer image and a
        // 3-channel map give 4 channels.
        if (screen->BmpInit(width, height, std::max(layer->GetMaxNmbChannles(), channels)) != 0) {
            Logger::log("ERROR CRectMapView::BuildScreenBitmap cannot make a %dx%d screen image", 1, width, height);
            return false;
        }
        return true;
    }
    // An unchanged size returns false, so callers skip recomputing scroll sizes.
    if (screen->GetWidth() == width && screen->GetHeight() == height) return false;
    Image* cell = layer->GetImage(0);
    // A screen with too few channels is replaced by a new image. Otherwise it is resized in place
    // and keeps its channels.
    if (screen->GetChannels() < channels) {
        auto* fresh = new Image();
        if (fresh->BmpInit(width, height, channels) != 0) {
            Logger::log("ERROR CRectMapView::BuildScreenBitmap cannot make a %dx%d screen image", 1, width, height);
            ReleaseImage(fresh);
            return false;
        }
        m_screen = RefPtr<Image>::adopt(fresh);
    } else if (!screen->Resize(width, height)) {
        Logger::log("ERROR CRectMapView::BuildScreenBitmap cannot resize the screen image to %dx%d", 1, width, height);
        return false;
    }
    // Layer image 0 follows the screen's size, so the compose sees matching sizes.
    if (cell) cell->Resize(width, height);
    return true;
}

bool CRectMapView::BuildScreenBitmap(WorldMap* map)
{
    if (!map) {
        Logger::log("ERROR CRectMapView::BuildScreenBitmap no map", 1);
        return false;
    }
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0, w = 0, h = 0;
    map->GetDataArea(x0, y0, x1, y1, w, h);
    const int W = map->GetWidth();
    const int H = map->GetHeight();
    w = std::max(w, 0);
    h = std::max(h, 0);
    // The shift places the map's centre column against the strip's centre: W=8000, x0=1000, w=4000
    // gives (4000-1000)-2000=1000.
    m_columnShift = (W / 2 - x0) - w / 2;
    // This is the map's middle row counted in strip rows: H=4000, y0=500 gives 1500.
    m_equatorRow = H / 2 - y0;
    // The product is formed in 64 bits so W*45 cannot overflow; W=8000 gives 500 pixels.
    m_gridStep = static_cast<int32_t>(int64_t{W} * 45 / 720);
    // The shift, the equator row and the grid step are set even when the area is empty.
    if (w == 0 || h == 0) return false;  // nothing covered: the old picture stays

    const bool changed = MakeScreenImage(w, h, map->GetChannels());
    // The ruler stays within three-eighths of the width from the middle: w=4000 allows -1500 to
    // 1500, and an older offset beyond that is pulled in.
    const int limit = 3 * w / 8;
    m_rulerOffset = std::clamp(m_rulerOffset, -limit, limit);
    // One continuous strip from column x0; columns past W wrap round the map.
    // The map's rows go into the cell band by band, each band composed into
    // the screen while it is still in the cache.
    if (Image* target = GetBmpLayer()->GetImage(0); target && target->GetWidth() == w && target->GetHeight() == h)
        ComposeScreenBmp([&](int firstRow, int rows) {
            // Row and column bounds are inclusive, hence x1 - 1. Each band lands at column 0, row
            // firstRow of the target.
            map->ComputePanoImage(x0, x1 - 1, y0 + firstRow, y0 + firstRow + rows - 1, target, 0, firstRow);
        });
    else
        ComposeScreenBmp();
    // The result reports an image change, not the compose. When layer image 0 is not w x h,
    // ComposeScreenBmp runs without the band callback.
    return changed;
}

void CRectMapView::UpdateScrollSizes(bool fitToWindow)
{
    UpdateViewSize();
    int vw = 0, vh = 0;
    GetViewSize(vw, vh);
    RECT reference{0, 0, vw, vh};
    // Only with fitToWindow and a window is the client area the reference; otherwise the reference
    // equals the view and the offset below is zero.
    if (fitToWindow && m_hWnd) GetClientRect(&reference);
    const int rw = reference.right - reference.left;
    const int rh = reference.bottom - reference.top;
    // A larger reference centres the picture: a client 1000 wide and a view 800 wide give an
    // offset of 100.
    SetOffset(rw > vw ? (rw - vw) / 2 : 0, rh > vh ? (rh - vh) / 2 : 0);
    SetScrollSizes(MM_TEXT, SIZE{vw, vh});
    // The count rises on every call, so a rebuild that resized can be told from one that did not.
    ++m_scrollSizeUpdates;
}

// ---- Title -----------------------------------------------------------------------------

void CRectMapView::UpdateTitle()
{
    float zoomX = 1.0f, zoomY = 1.0f;
    GetCurrentZoom(zoomX, zoomY);
    // The horizontal zoom is rounded to a whole percent: 0.756 gives 76.
    const int percent = static_cast<int>(zoomX * 100.0f + 0.5f);
    const char* name = m_worldMap ? m_worldMap->GetName() : nullptr;
    // A name longer than 236 characters gets a buffer of its own length.
    const size_t length = name ? std::strlen(name) : 0;
    std::string buffer(length > 236 ? length + 20 : 256, '\0');
    int written = 0;
    if (!IsFinal())
        written = std::snprintf(buffer.data(), buffer.size(), "panorama [preview] (%d%%)", percent);
    else if (!name)
        written = std::snprintf(buffer.data(), buffer.size(), "panorama (%d%%)", percent);
    else
        written = std::snprintf(buffer.data(), buffer.size(), "%s [panorama %d%%]", name, percent);
    // snprintf returns the length it wanted, or a negative value on error. Clamping to size-1
    // keeps what fits, and an error leaves an empty title.
    buffer.resize(static_cast<size_t>(std::clamp<int>(written, 0, static_cast<int>(buffer.size()) - 1)));
    m_title = buffer;
    if (m_pDocument) m_pDocument->SetTitle(m_title.c_str());
}

void CRectMapView::CopyTitle(char* buffer) const
{
    if (!buffer) return;
    // The capacity is a byte; the brightness dialog stores 255 there, so it
    // is read unsigned, and a capacity of 0 leaves no room for anything.
    const size_t capacity = static_cast<unsigned char>(buffer[1]);
    if (capacity == 0) return;
    // When there is a document, its title is used instead of the view's own.
    const std::string& title = m_pDocument ? m_pDocument->GetTitle() : m_title;
    // At most capacity-1 bytes are copied so that the terminator fits: capacity 255 with a
    // 300-character title copies 254.
    const size_t count = capacity <= title.size() ? capacity - 1 : title.size();
    std::memcpy(buffer, title.data(), count);
    buffer[count] = '\0';
}

// ---- Drawing ---------------------------------------------------------------------------

void CRectMapView::OnDraw(CDC* dc)
{
    if (!dc) return;
    // Calls are in painting order, so the ruler is drawn last, on top of the picture, region,
    // grid, text and print preview.
    DrawBkground(dc, GetScreen(), GetSysColor(COLOR_3DFACE));
    DrawPerspectiveRegion(dc);
    DrawMosaicLayout(dc);
    DrawTextCells(dc);
    if (m_printLayout) {
        int x = 0, y = 0;
        GetOffset(x, y);
        float zoomX = 1.0f, zoomY = 1.0f;
        GetCurrentZoom(zoomX, zoomY);
        m_printLayout->DrawPreView(dc, x, y, zoomX, zoomY);
    }
    // The ruler shows only while the level tool is on and the view is not final.
    if ((m_mode & levelTool) && !IsFinal()) DrawRuler(dc);
}

void CRectMapView::DrawTextCells(CDC* dc)
{
    WorldMap* map = m_worldMap;
    List* cells = map ? map->GetTextLayer()->GetCellList() : nullptr;
    if (!cells) return;
    // Text is drawn over the picture with no box behind it; the old mode and each colour are
    // restored.
    const int oldMode = dc->SetBkMode(TRANSPARENT);
    for (int i = 0; i < cells->m_count; ++i) {
        const auto* cell = static_cast<const TextCell*>(cells->GetData(i));
        if (!cell) continue;
        int16_t x = 0, y = 0;
        cell->GetLocation(x, y);
        const COLORREF old = dc->SetTextColor(cell->m_color);
        dc->TextOut(x, y, cell->GetText(), static_cast<int>(cell->m_text.size()));
        dc->SetTextColor(old);
    }
    dc->SetBkMode(oldMode);
}

BOOL CRectMapView::OnEraseBkgnd(CDC*)
{
    return TRUE;  // the picture and its border bands cover the client area
}

// ---- Window messages -------------------------------------------------------------------

void CRectMapView::OnSize(UINT type, int cx, int cy)
{
    // The display window learns the new size before the scroll view handles the message.
    DVWupdateSize(cx, cy);
    CScrollView::OnSize(type, cx, cy);
}

void CRectMapView::OnHScroll(UINT code, UINT pos, CWnd* scrollCtrl)
{
    CScrollView::OnHScroll(code, pos, scrollCtrl);
    // The display window hears the position only when scrolling ends, not on each thumb move.
    if (code == SB_ENDSCROLL) DVWupdateScroll(GetScrollPosition());
}

void CRectMapView::OnVScroll(UINT code, UINT pos, CWnd* scrollCtrl)
{
    CScrollView::OnVScroll(code, pos, scrollCtrl);
    if (code == SB_ENDSCROLL) DVWupdateScroll(GetScrollPosition());
}

BOOL CRectMapView::OnMouseWheel(UINT flags, short delta, CPoint point)
{
    const BOOL scrolled = CScrollView::OnMouseWheel(flags, delta, point);
    DVWupdateScroll(GetScrollPosition());
    return scrolled;
}

HCURSOR CRectMapView::ChooseCursor()
{
    if (m_printLayout) {
        // Layout states 1 to 6 pick the six cursor ids in order; any other state falls back to the
        // default handling.
        static constexpr UINT kLayoutCursors[6] = {236, 231, 232, 233, 234, 245};
        const int state = m_printLayout->GetCursorState();
        return state >= 1 && state <= 6 ? LoadResourceCursor(kLayoutCursors[state - 1]) : nullptr;
    }
    HCURSOR global = GetCurrentToolCursor();
    // A global tool cursor overrides the perspective, roll and level tools. When one exists their
    // bits are cleared, so later calls no longer see them.
    if (m_mode & perspectiveTool) {
        if (!global) return LoadResourceCursor(kPerspectiveCursor);
        m_mode &= static_cast<uint16_t>(~perspectiveTool);
    }
    if (m_mode & (rollTool | levelTool)) {
        if (!global) return m_toolCursor ? LoadResourceCursor(m_toolCursor) : nullptr;
        m_mode &= static_cast<uint16_t>(~(rollTool | levelTool));
    }
    if (m_mode & toolCursorOn) return m_toolCursor ? LoadResourceCursor(m_toolCursor) : nullptr;
    return global;
}

BOOL CRectMapView::OnSetCursor(CWnd* wnd, UINT hitTest, UINT message)
{
    if (HCURSOR cursor = ChooseCursor()) {
        SetCursor(cursor);
        return TRUE;
    }
    return CScrollView::OnSetCursor(wnd, hitTest, message);
}

// ---- Tools and crop --------------------------------------------------------------------

void CRectMapView::SelectTool(UINT id)
{
    switch (id) {
    case CWorldMapView::kPan:
        m_mode &= static_cast<uint16_t>(~(rollTool | levelTool));
        m_mode |= toolCursorOn;
        m_toolCursor = kPanCursor;
        break;
    case CWorldMapView::kRolling:
        // Rolling toggles. Turning it off sets the roll-off cursor; turning it on clears the level
        // bit, so at most one of the two is set.
        if (m_mode & rollTool) {
            m_mode &= static_cast<uint16_t>(~rollTool);
            m_toolCursor = kRollOffCursor;
        } else {
            m_mode = static_cast<uint16_t>((m_mode | rollTool) & ~levelTool);
        }
        break;
    case CWorldMapView::kLevel:
        if (m_mode & levelTool)
            m_mode &= static_cast<uint16_t>(~levelTool);
        else
            m_mode = static_cast<uint16_t>((m_mode | levelTool) & ~rollTool);
        break;
    case CWorldMapView::kResetLeveling:
        // Reset first switches to pan, then rebuilds the picture only when a rotation was
        // recorded.
        SelectTool(CWorldMapView::kPan);
        if (HasLevelRotation()) {
            ResetLeveling();
            if (m_worldMap) BuildScreenBitmap(m_worldMap);
        }
        break;
    default:
        break;
    }
}

void CRectMapView::OnCrop()
{
    Image* screen = GetScreen();
    // A second crop undoes the first by composing the full screen image again, clearing only the
    // cropped bit.
    if (m_mode & cropped) {
        ComposeScreenBmp();
        m_mode &= static_cast<uint16_t>(~cropped);
        if (m_hWnd) Invalidate(FALSE);
        return;
    }
    if (!screen || !screen->GetData()) {
        Logger::log("ERROR CRectMapView::OnCrop no picture to crop", 1);
        return;
    }
    // The selection state is read before cropping. With no selection the window was the crop area,
    // so the window rectangle is reset and cropByWindow is set.
    const bool hadSelection = HasSelectionRect();
    if (!Utilities::CropImage(GetSelectionRect(), screen)) return;
    if (!hadSelection) {
        ResetWndRect();
        m_mode |= cropByWindow;
    }
    m_mode |= cropped;
    if (m_hWnd) Invalidate(TRUE);
}

// ---- Viewer events ---------------------------------------------------------------------

int CRectMapView::Notify(int event, WorldMap* map, std::uintptr_t param)
{
    return RectViewNotify(event, map, param);
}

int CRectMapView::AdjustCell(int event, std::uintptr_t param)
{
    bool done = false;
    // Events map in bands: 1 is transparency, 2–5 gamma, 6–9 contrast, 10–13 brightness and 14
    // resets. The offset within each band is the index 0 to 3, so event 7 calls SetContrast with
    // index 1.
    if (event == 1)
        done = ChangeTransparency(static_cast<uint16_t>(param));
    else if (event <= 5)
        done = SetGamma(FloatOf(param), event - 2);
    else if (event <= 9)
        done = SetContrast(FloatOf(param), event - 6);
    else if (event <= 13)
        done = SetBrightness(static_cast<char>(static_cast<int>(FloatOf(param))), event - 10);
    else
        done = ResetBCG();
    // A new colour shows the whole panorama again: the crop is undone.
    if (done && event >= 2 && (m_mode & cropped)) OnCrop();
    // Transparency, event 1, keeps the crop. The result is 1 only when the change took.
    return done ? 1 : 0;
}

void CRectMapView::SetFinal(bool final)
{
    const bool wasFinal = IsFinal();
    if (final) {
        m_stateBits |= kFinal;
        // Final mode ends the roll and level tools.
        m_mode &= static_cast<uint16_t>(~(rollTool | levelTool));
    } else {
        m_stateBits &= static_cast<uint8_t>(~kFinal);
    }
    if (wasFinal && !final) {
        float zoomX = 1.0f, zoomY = 1.0f;
        GetCurrentZoom(zoomX, zoomY);
        // Leaving final mode resets the zoom only when both axes are below 0.8: 0.5 x 0.5 resets,
        // 0.5 x 1.0 stays.
        if (zoomX < 0.8f && zoomY < 0.8f && ResetZoom()) {
            UpdateScrollSizes(false);
            if (m_hWnd) Invalidate(TRUE);
        }
    }
    UpdateTitle();
}

void CRectMapView::EndTools(int code)
{
    // Code 0 ends the perspective tool, 1 the selection and 2 both; other codes do nothing.
    if (code == 0 || code == 2) EndPerspectiveTool();
    if ((code == 1 || code == 2) && HasSelectionRect()) {
        if (m_hWnd) {
            // With a window the selection is erased through a client DC; without one it is removed
            // with no drawing.
            CClientDC dc(this);
            RemoveSelectionRect(&dc);
        } else {
            RemoveSelectionRect(nullptr);
        }
        m_stateBits &= static_cast<uint8_t>(~kFreeSelection);
    }
}

void CRectMapView::DestroyPanoramaWindow()
{
    // The frame is two parents up. Destroying it destroys this view too, so nothing may touch
    // members afterwards.
    CWnd* outer = m_hWnd ? GetParent() : nullptr;
    CWnd* frame = outer ? outer->GetParent() : nullptr;
    if (!frame) {
        Logger::log("ERROR CRectMapView::RectViewNotify no panorama window to close", 1);
        return;
    }
    frame->DestroyWindow();
}

int CRectMapView::RectViewNotify(int event, WorldMap* map, std::uintptr_t param)
{
    int result = 0;
    switch (event) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7:
    case 8: case 9: case 10: case 11: case 12: case 13: case 14:
        result = AdjustCell(event, param);
        break;
    case 15: {
        // The held map is preferred to the event's own map.
        WorldMap* shown = m_worldMap ? m_worldMap : map;
        if (!shown) break;
        // Scroll sizes and the frame change only when the screen image was made or resized.
        if (BuildScreenBitmap(shown)) {
            UpdateScrollSizes(false);
            if (m_parentView) m_parentView->FitFrameToView();
        }
        m_rollOffset = 0;
        result = 1;
        break;
    }
    case 18:
        // The parameter is a char buffer whose second byte gives its capacity.
        CopyTitle(reinterpret_cast<char*>(param));
        break;
    case 19:
        DestroyPanoramaWindow();  // the view is gone afterwards
        // This returns at once because the view no longer exists, so the repaint at the end must
        // not run.
        return 0;
    case 20:
        if (param) *reinterpret_cast<int32_t*>(param) = GetLastUpdatedChannel();
        break;
    case 10001:
        OnCrop();
        break;
    case 10003:
        // A parameter of 1 turns full-circle mode on; any other value turns it off.
        SetModeBits(fullCircle, param == 1);
        break;
    case 10006:
        // Four floats are written: 1, then the three rotation components.
        if (auto* out = reinterpret_cast<float*>(param)) {
            out[0] = 1.0f;
            std::copy(std::begin(m_levelRotation), std::end(m_levelRotation), out + 1);
        }
        break;
    case 10007:
        ResetLeveling();
        break;
    case 10008:
        SetFinal(param != 0);
        break;
    case 10009:
        EndTools(static_cast<int>(param));
        break;
    default:
        break;  // numbers without a meaning are ignored
    }
    // Only events 1 to 15 whose handler reported a change repaint, and they do so without erasing.
    if (event >= 1 && event <= 15 && result == 1 && m_hWnd) Invalidate(FALSE);
    return 0;
}
