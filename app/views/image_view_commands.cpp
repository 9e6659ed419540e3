// The image view's commands: zoom, rotations and mirrors that keep the
// selection on its pixels, crop, saving, Exif, re-conversion, distortion
// preview and correction with the camera check, the legacy camera file,
// the size dialog, the mouse, fitting the frame, and the overlays drawn on
// the image (marker groups, curves, text).
#include "app/views/image_view.h"

#include "app/manager/super_manager.h"
#include "app/manager/tool_state.h"
#include "app/camera/cam_info.h"
#include "app/camera/cam_info_file.h"
#include "app/camera/distortion_record.h"
#include "app/camera/lens_correction.h"
#include "app/camera/share_library.h"
#include "app/camera/utilities.h"
#include "app/views/frame_area.h"
#include "app/dialogs/web_print_upload_dlg.h"
#include "app/views/exif_info_dlg.h"
#include "app/views/image_doc.h"
#include "app/manager/image_loaders.h"
#include "app/views/image_windows.h"
#include "app/views/image_quality_dlg.h"
#include "app/views/image_size_dlg.h"
#include "core/file_records.h"
#include "core/logger.h"
#include "core/safe_save.h"
#include "imaging/image.h"
#include "imaging/list.h"
#include "platform/imgcore/exif_info.h"
#include "platform/utilkit/log_base.h"
#include "platform/win/dialogs/file_dialog.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/window/menu.h"
#include "platform/win/window/prompter.h"
#include "platform/win/window/system.h"
#include "platform/win/frames/win_app.h"
#include "platform/win/gdi/window_dc.h"
#include "projectgraph/curvekit/two_d_curves.h"
#include "viewkit/printing.h"
#include "worldmap/image_file.h"
#include "worldmap/text_cell.h"
#include "worldmap/text_layer.h"
#include "worldmap/tiff_writer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The view's document as an image document, or null when the document is of another type; the
// const_cast lets const members reach the non-const GetDocument.
CImageDoc* DocOf(const CImageView* view)
{
    return dynamic_cast<CImageDoc*>(const_cast<CImageView*>(view)->GetDocument());
}

std::string LowerExtension(const std::string& path)
{
    // The text after the last dot, lowercased. It is empty when there is no dot or the dot lies in
    // a folder name: "x\Pic.JPG" gives "jpg", "C:\a.b\photo" gives "", and "photo." gives "".
    const size_t dot = path.rfind('.');
    const size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

bool IsQuarterTurn(int code)
{
    // Only these two codes swap width and height, so only they need the screen image rebuilt and
    // the frame refitted.
    return code == 90 || code == -90;
}

bool Empty(const char* text)
{
    // A null pointer and a zero-length text both count as no text.
    return !text || !*text;
}


// The correction record of the distortion dialog's two terms: the four
// coefficients (0, b s, a s, s) with s = 1 / (1 + a + b) sum to 1.
DistortionRecord NormalisedRecord(float a, float b)
{
    DistortionRecord record;
    // For example, a = 0.1 and b = 0.1 give s = 1 / 1.2 ≈ 0.833, so b = c ≈ 0.083 and d ≈ 0.833,
    // which sum to 1.
    const float s = 1.0f / (1.0f + a + b);
    record.a = 0.0f;
    record.b = b * s;
    record.c = a * s;
    record.d = s;
    return record;
}

}  // namespace

// ---- Free functions ------------------------------------------------------------------

RECT MapRectThroughRotation(int code, const RECT& r, int width, int height)
{
    // Inclusive pixels: the last column of an image of width W is W - 1.
    const int W = width - 1;
    const int H = height - 1;
    // Example: a 4 x 3 image (W = 3, H = 2) with the top-left pair {0,0,1,0}. Code 90 gives
    // {2,0,2,1}, the top of the last column of the 3-wide turned image; code -90 gives {0,2,0,3},
    // the bottom of its first column.
    switch (code) {
    case -90: return RECT{r.top, W - r.right, r.bottom, W - r.left};    // quarter turn left
    case 90: return RECT{H - r.bottom, r.left, H - r.top, r.right};     // quarter turn right
    case 180: return RECT{W - r.right, H - r.bottom, W - r.left, H - r.top};
    case 270: return RECT{W - r.right, r.top, W - r.left, r.bottom};    // mirror left-right
    case -180: return RECT{r.left, H - r.bottom, r.right, H - r.top};   // mirror up-down
    default: return r;
    }
}

std::string LegacyCamInfoFileName(const char* make, const char* model)
{
    // A null make or model counts as empty: make "Cam" with a null model gives "Cam-.camInfo_".
    std::string name = std::string(make ? make : "") + "-" + (model ? model : "") + ".camInfo_";
    // The Exif texts come from the photo: nothing in them may lead out of
    // the library folder.
    for (char& c : name) {
        const auto u = static_cast<unsigned char>(c);
        // The colon goes as well as both slashes, so that a drive prefix cannot be formed either.
        if (c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7F) c = '_';
    }
    // Both dots of each pair become '_', and the search resumes at the changed position, so
    // "a...b" becomes "a__.b" and no ".." is left in the name.
    for (size_t at = name.find(".."); at != std::string::npos; at = name.find("..", at)) name[at] = name[at + 1] = '_';
    return name;
}

int CameraCheckCase(const char* imageMake, const char* imageModel, const char* recordMake, const char* recordModel,
                    std::string& text)
{
    // Order matters: the record's make is checked first, so two images without Exif pass silently.
    // The make is compared exactly and case-sensitively; a null model counts as empty. Example:
    // "Cam"/"X1" against "Cam"/"X2" gives 3.
    text.clear();
    if (Empty(recordMake)) {
        if (Empty(imageMake)) return 0;
        text = "Camera Info has no Exif info while image does:\nPlease confirm their camera model and focal length are "
               "the same!";
        return 1;
    }
    if (Empty(imageMake)) {
        text = "Image has no Exif info while Camera Info does:\nPlease confirm their camera model and focal length are "
               "the same!";
        return 2;
    }
    const std::string im = imageModel ? imageModel : "";
    const std::string rm = recordModel ? recordModel : "";
    if (std::strcmp(imageMake, recordMake) == 0 && im == rm) return 0;
    text = std::string("Image camera model (") + imageMake + ":" + im + ") does not match\nCamera Info (" + recordMake +
           ":" + rm + "): cannot correct!";
    return 3;
}

// ---- Life ------------------------------------------------------------------------------

CImageView::~CImageView()
{
    // The layout is deleted first. The brightness dialog then stops addressing this view, since
    // the dialog would otherwise keep a pointer to a destroyed view.
    delete m_printLayout;
    m_printLayout = nullptr;
    ClearBrightnessDialogTarget(this);
    // The member is cleared and the callback removed before the window goes. Any kClosed raised
    // while the window is destroyed then cannot reach OnZoomDialogNotify on this half-destroyed
    // view, which would delete the dialog a second time.
    if (m_sizeDialog) {
        CImageSizeDlg* dialog = m_sizeDialog;
        m_sizeDialog = nullptr;
        dialog->SetCallback(nullptr);
        if (dialog->GetSafeHwnd()) dialog->DestroyWindow();
        delete dialog;
    }
    // The distortion dialog is shared through a global slot. Only the view that owns it deletes
    // it, and it empties the slot first so that no one is left with a dangling pointer.
    if (CDistortionAdjustDlg* dialog = GetDistortionAdjustDlg(); dialog && dialog->IsOwner(this)) {
        SetDistortionAdjustDlg(nullptr);
        if (dialog->GetSafeHwnd()) dialog->DestroyWindow();
        delete dialog;
    }
    delete m_exif;
    m_exif = nullptr;
}

// ---- Message map -----------------------------------------------------------------------

const win::MessageMap* CImageView::GetMessageMap() const
{
    // Built once for all image views. The zoom percentages, layouts and window zooms are
    // contiguous ranges. kRotateLeft (32849) gets its own range because it is far from
    // 33021..33024. "Save As" saves at full resolution, both the print toggle and "Cancel print"
    // toggle the layout, and "Send to printer" goes to CView::OnFilePrint, which drives the
    // OnPreparePrinting to OnEndPrinting sequence below.
    static const win::MessageMap map(
        CScrollView::GetMessageMap(),
        {
            win::on::CommandRange(kZoom25, kZoom200, &CImageView::OnZoomCommand),
            win::on::CommandRange(kZoomFit, kZoomFit, &CImageView::OnZoomCommand),
            win::on::Command(kZoomDialog, &CImageView::OpenSizeDialog),
            win::on::CommandRange(kZoomIn, kZoomOut, &CImageView::OnZoomStep),
            win::on::CommandRange(kWindowZoomIn, kWindowZoomReset, &CImageView::OnWindowZoom),
            win::on::CommandRange(kRotateLeft, kRotateLeft, &CImageView::OnRotateCommand),
            win::on::CommandRange(kRotateRight, kMirrorUpDown, &CImageView::OnRotateCommand),
            win::on::Command(kSelectCropMenu, &CImageView::OnSelectCropMenu),
            win::on::Command(kCropTool, &CImageView::OnCropTool),
            win::on::UpdateUI(kCropTool, &CImageView::OnUpdateCropTool),
            win::on::Command(kCrop, &CImageView::OnCrop),
            win::on::Command(kSaveFull, &CImageView::OnSaveFull),
            win::on::Command(kSaveAs, &CImageView::OnSaveFull),
            win::on::Command(kSaveScreen, &CImageView::OnSaveScreen),
            win::on::Command(kSaveScreen2, &CImageView::OnSaveScreen),
            win::on::Command(kShowExif, &CImageView::ShowImageInfo),
            win::on::Command(kReconvert, &CImageView::OnReconvert),
            win::on::Command(kDistortionDialog, &CImageView::OpenDistortionDialog),
            win::on::Command(kDistortionCopy, &CImageView::CorrectDistortionCopy),
            win::on::Command(kMarkerIndex, &CImageView::OnMarkerIndex),
            win::on::Command(kShowLines, &CImageView::OnShowLines),
            win::on::Command(kLineIndex, &CImageView::OnLineIndex),
            win::on::Command(kWebUpload, &CImageView::OnWebUpload),
            win::on::UpdateUI(kWebUpload, &CImageView::OnUpdateWebUpload),
            win::on::Command(kConvertLegacyCamInfo, &CImageView::ConvertLegacyCamInfo),
            win::on::Command(kCreateCamInfoList, &CImageView::CreateCamInfoLibList),
            win::on::UpdateUI(kStatusPane, &CImageView::OnUpdateStatusPane),
            win::on::Command(kPrintToggle, &CImageView::TogglePrintLayout),
            win::on::Command(kCancelPrint, &CImageView::TogglePrintLayout),
            win::on::Command(kPrinterSetup, &CImageView::OnPrinterSetup),
            win::on::Command(kSendToPrinter, &CView::OnFilePrint),
            win::on::CommandRange(kFitOnePage, kFit2x3Pages, &CImageView::OnLayoutCommand),
            win::on::Command(kPageImages, &CImageView::OpenPageImages),
        });
    return &map;
}

// ---- Zoom ------------------------------------------------------------------------------

void CImageView::OnZoomCommand(UINT id)
{
    // Indexed by id - kZoom25: 32803 gives 0.75. The frame is refitted only when the zoom really
    // changed.
    static constexpr float kZooms[] = {0.25f, 0.5f, 0.75f, 1.0f, 1.5f, 2.0f};
    if (id == kZoomFit) {
        ZoomToFit();
        return;
    }
    if (id >= kZoom25 && id <= kZoom200 && ZoomTo(kZooms[id - kZoom25])) FitFrameToView(false);
}

void CImageView::OnZoomStep(UINT id)
{
    // GetKeyState is negative while the key is held: Ctrl with a zoom button fits to the area,
    // Shift returns to 100%, and otherwise the zoom moves by one step.
    if (GetKeyState(VK_CONTROL) < 0) {
        ZoomToFit();
        return;
    }
    if (GetKeyState(VK_SHIFT) < 0) {
        if (ZoomTo(1.0f)) FitFrameToView(false);
        return;
    }
    if (ZoomStep(id == kZoomIn)) FitFrameToView(false);
}

void CImageView::OnWindowZoom(UINT id)
{
    // Nothing is updated when the zoom did not change. Otherwise the title shows the new
    // percentage, the frame is resized, and the view is erased and repainted because its size
    // changed.
    const bool changed = id == kWindowZoomIn ? ZoomIn() : id == kWindowZoomOut ? ZoomOut() : ResetZoom();
    if (!changed) return;
    UpdateTitle();
    FitFrameToView(false);
    if (GetSafeHwnd()) Invalidate(TRUE);
}

void CImageView::ZoomToFit()
{
    // The zoom comes from the main frame's free area. After FitFrameToView has sized the child
    // frame, the frame is moved to the area's top-left corner, keeping the width and height just
    // chosen.
    auto* frame = GetMainFrameArea();
    Image* screen = GetScreen();
    if (!frame || !screen || screen->GetWidth() <= 0) return;
    RECT area{};
    frame->GetFreeClientRect(&area);
    // Example: an 800 x 600 area and a 1600 x 900 image give ratios 0.5 and 0.667, so the zoom is
    // 0.5.
    const float z = FitZoom(area.right - area.left, area.bottom - area.top, screen->GetWidth(), screen->GetHeight());
    ZoomTo(z);
    FitFrameToView(false);
    if (CFrameWnd* child = GetParentFrame()) {
        RECT r{};
        child->GetWindowRect(&r);
        if (CWnd* parent = child->GetParent()) parent->ScreenToClient(&r);
        child->MoveWindow(area.left, area.top, r.right - r.left, r.bottom - r.top);
    }
}

void CImageView::FitFrameToView(bool keepPosition)
{
    // The scroll sizes follow the view's new size. A frame that is the main window itself is never
    // resized here.
    UpdateViewSize();
    int w = 0, h = 0;
    GetViewSize(w, h);
    if (GetSafeHwnd()) SetScrollSizes(MM_TEXT, SIZE{w, h});
    auto* main = GetMainFrameArea();
    CFrameWnd* frame = GetSafeHwnd() ? GetParentFrame() : nullptr;
    if (!main || !frame || static_cast<CWnd*>(frame) == AfxGetMainWnd()) return;
    RECT client{0, 0, w, h};
    if (keepPosition) GetClientRect(&client);
    // With keepPosition the real client rectangle centres the image in a larger window: a client
    // 500 wide and an image 300 wide give an offset of 100. Without it the client equals the
    // image, so both offsets are 0.
    const int offsetX = std::max(0, static_cast<int>(client.right - client.left - w) / 2);
    const int offsetY = std::max(0, static_cast<int>(client.bottom - client.top - h) / 2);
    SetOffset(offsetX, offsetY);
    RECT area{};
    main->GetFreeClientRect(&area);
    const int W = area.right - area.left;
    const int H = area.bottom - area.top;
    // The frame's outer size is the view plus two frame borders and a caption, capped to the free
    // area.
    const int border = (GetSystemMetrics(SM_CXFRAME) + GetSystemMetrics(SM_CXBORDER)) * 2 + 2;
    int width = std::min(w, W) + border;
    int height = std::min(h, H) + border + GetSystemMetrics(SM_CYCAPTION);
    const int bar = GetSystemMetrics(SM_CXVSCROLL);
    // An image wider than the capped frame needs a horizontal scroll bar, so the height gains a
    // bar's height if it still fits; the vertical case mirrors this. Example: w = 1200, W = 1000
    // and border 18 give width 1018 < w, so the height grows.
    if (w > width && height + bar <= H) height += bar;
    if (h > height && width + bar <= W) width += bar;
    width = std::min(width, W);
    height = std::min(height, H);
    RECT r{};
    frame->GetWindowRect(&r);
    if (CWnd* parent = frame->GetParent()) parent->ScreenToClient(&r);
    int x = r.left, y = r.top;
    // The frame is pulled back inside the area, but never past its left or top edge: right 1000, x
    // 700 and width 400 give x = 600.
    if (x + width > area.right) x = std::max(0, static_cast<int>(area.right) - width);
    if (y + height > area.bottom) y = std::max(0, static_cast<int>(area.bottom) - height);
    frame->MoveWindow(x, y, width, height);
}

void CImageView::OpenSizeDialog()
{
    Image* screen = GetScreen();
    if (!screen || screen->GetWidth() <= 0) return;
    // The dialog is modeless and made once. It reports through the callback, which
    // OnZoomDialogNotify handles, and later calls only show it again. On a failed Create the
    // object is deleted and m_sizeDialog stays null.
    if (!m_sizeDialog) {
        auto* dialog = new CImageSizeDlg();
        dialog->SetCallback([this](int code, float value) { OnZoomDialogNotify(code, value); });
        dialog->Init(GetZoom(), screen->GetWidth(), screen->GetHeight(), this, CImageSizeDlg::kImageView);
        if (!dialog->Create(CImageSizeDlg::kTemplateId, this)) {
            Logger::log("ERROR CImageView::OpenSizeDialog: the size dialog cannot be created", 1);
            delete dialog;
            return;
        }
        m_sizeDialog = dialog;
    }
    m_sizeDialog->ShowWindow(SW_SHOW);
}

void CImageView::OnZoomDialogNotify(int code, float value)
{
    // The dialog announces its own closing. The member is cleared before the window is destroyed,
    // so GetSizeDialog never returns a dialog that is being deleted.
    if (code == CImageSizeDlg::kClosed) {
        CImageSizeDlg* dialog = m_sizeDialog;
        m_sizeDialog = nullptr;
        if (dialog) {
            if (dialog->GetSafeHwnd()) dialog->DestroyWindow();
            delete dialog;
        }
        return;
    }
    // Zero and negative zooms from the dialog are ignored.
    if (code == CImageSizeDlg::kZoomChanged && value > 0.0f && ZoomTo(value)) FitFrameToView(false);
}

// ---- Rotations, mirrors and crop -------------------------------------------------------

void CImageView::OnRotateCommand(UINT id)
{
    // Each command becomes its Image::Rotate code; ids outside these five do nothing.
    switch (id) {
    case kRotateLeft: RotateImage(-90); break;
    case kRotateRight: RotateImage(90); break;
    case kRotateHalf: RotateImage(180); break;
    case kMirrorLeftRight: RotateImage(270); break;
    case kMirrorUpDown: RotateImage(-180); break;
    default: break;
    }
}

bool CImageView::RotateImage(int code)
{
    // The selection and the old screen size are read before the turn, because the mapping needs
    // the old width and height.
    CImageDoc* doc = DocOf(this);
    Image* image = doc ? doc->GetImage() : nullptr;
    Image* screen = GetScreen();
    if (!image || !screen || !image->GetData()) return false;
    const int oldWidth = screen->GetWidth();
    const int oldHeight = screen->GetHeight();
    const RECT sel = *GetSelectionRect();
    // A default selection, or one that covers every pixel, is reset to the whole turned image
    // instead of being mapped. For example, {0,0,639,479} on a 640 x 480 image counts as whole.
    const bool whole = IsDefaultSelection() ||
                       (sel.left <= 0 && sel.top <= 0 && sel.right >= oldWidth - 1 && sel.bottom >= oldHeight - 1);
    // A nonzero result from Rotate means the image did not turn, and the view is left as it was.
    if (image->Rotate(code) != 0) return false;
    // A quarter turn swaps the screen image's sides, so 640 x 480 becomes 480 x 640, before the
    // screen image is composed again.
    if (IsQuarterTurn(code) && screen->BmpInit(oldHeight, oldWidth, screen->GetChannels()) != 0) {
        Logger::log("ERROR CImageView::RotateImage: the screen image cannot take %d x %d", 1, oldHeight, oldWidth);
        return false;
    }
    ComposeScreenBmp();
    if (whole) {
        SetSelection(nullptr);
    } else {
        const RECT turned = MapRectThroughRotation(code, sel, oldWidth, oldHeight);
        SetSelection(&turned);
        // ComposeScreenBmp rebuilds the uncropped screen image (OnCrop uses it to undo a crop), so
        // a crop in force is cut again on the mapped selection.
        if (IsCropped()) {
            RECT crop = *GetSelectionRect();
            Utilities::CropImage(&crop, GetScreen());
        }
    }
    // A quarter turn changes the view's shape, so the frame is refitted and the view erased. Half
    // turns and mirrors keep the shape and only repaint.
    if (IsQuarterTurn(code)) {
        FitFrameToView(false);
        if (GetSafeHwnd()) Invalidate(TRUE);
    } else if (GetSafeHwnd()) {
        Invalidate(FALSE);
    }
    return true;
}

void CImageView::SetSelection(const RECT* rect)
{
    // The window selection is the image selection scaled per axis by the current zoom and
    // truncated. At zoom 0.5, {10,20,109,219} becomes {5,10,54,109}.
    SetSelectionRect(rect);
    // The window's selection follows, so that a later size update keeps it.
    const RECT& data = *GetSelectionRect();
    float zx = 1.0f, zy = 1.0f;
    GetCurrentZoom(zx, zy);
    *GetWndSelRect() = RECT{static_cast<int32_t>(data.left * zx), static_cast<int32_t>(data.top * zy),
                            static_cast<int32_t>(data.right * zx), static_cast<int32_t>(data.bottom * zy)};
}

void CImageView::OnCrop()
{
    Image* screen = GetScreen();
    if (!screen) return;
    // The crop toggles. When CropImage refuses the selection, the mode word keeps its flag clear
    // and nothing is repainted.
    if (IsCropped()) {
        ComposeScreenBmp();
        m_mode &= static_cast<uint16_t>(~kCropped);
    } else {
        RECT rect = *GetSelectionRect();
        if (!Utilities::CropImage(&rect, screen)) return;
        m_mode |= kCropped;
    }
    if (GetSafeHwnd()) Invalidate(FALSE);
}

void CImageView::OnSelectCropMenu()
{
    // The menu only selects the crop tool; the crop itself waits for kCrop.
    if (ToolState* tools = GetToolState()) tools->SetTool(ToolState::kGeneralGroup, kCropTool);
}

void CImageView::OnCropTool()
{
    ToolState* tools = GetToolState();
    if (!tools) return;
    // The toolbar button toggles: pressing it while the crop tool is active resets the general
    // group's tool.
    if (tools->GetTool() == static_cast<int32_t>(kCropTool)) tools->ResetTool(ToolState::kGeneralGroup);
    else tools->SetTool(ToolState::kGeneralGroup, kCropTool);
}

void CImageView::OnUpdateCropTool(CCmdUI* ui)
{
    ToolState* tools = GetToolState();
    // The button is checked exactly while the crop tool is the current tool.
    ui->SetCheck(tools && tools->GetTool() == static_cast<int32_t>(kCropTool) ? 1 : 0);
}

// ---- Saving ----------------------------------------------------------------------------

void CImageView::SaveImage(bool trueSize)
{
    CImageDoc* doc = DocOf(this);
    Image* screen = GetScreen();
    if (!doc || !screen || !screen->GetData()) return;
    std::string folder, suggested;
    // The manager suggests a folder and a name. The extension is cut ("pano.jpg" becomes "pano")
    // so that the type chosen in the dialog supplies it.
    if (SuperManager* manager = GetSuperManager()) manager->SuggestPanoramaFileName(folder, suggested, doc->GetName().c_str());
    const size_t dot = suggested.rfind('.');
    const std::string initialName = dot == std::string::npos ? suggested : suggested.substr(0, dot);
    CFileDialog dialog(FALSE, "jpg", initialName.c_str(), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                       "JPEG File (*.jpg)|*.jpg|TIFF File (*.tif)|*.tif|GIF File (*.gif)|*.gif||", this);
    dialog.m_ofn.lpstrTitle = "Save Image";
    dialog.m_ofn.lpstrInitialDir = folder.c_str();
    if (dialog.DoModal() != IDOK) return;
    const std::string path = dialog.GetPathName();
    // Only these three extensions can be written. Any other one is logged and nothing is saved.
    const std::string ext = LowerExtension(path);
    if (ext != "jpg" && ext != "tif" && ext != "gif") {
        Logger::log("ERROR CImageView::SaveImage: unknown extension \"%s\"", 1, ext.c_str());
        return;
    }
    RECT rect = *GetSelectionRect();
    Image* source = screen;
    Image* zoomed = nullptr;
    // At screen resolution the inclusive selection is scaled into a new image, and that whole
    // image is written. A selection 400 pixels wide at zoom 0.5 gives a 200-pixel image with rect
    // {0,0,199,…}.
    if (!trueSize) {
        const float z = GetZoom();
        zoomed = screen->ZoomImage(rect.left, rect.top, rect.right - rect.left + 1, rect.bottom - rect.top + 1, z, z);
        if (!zoomed) {
            Logger::log("ERROR CImageView::SaveImage: the selection cannot be scaled by %f", 1, static_cast<double>(z));
            ShowSaveError(-1, path);
            return;
        }
        source = zoomed;
        rect = RECT{0, 0, zoomed->GetWidth() - 1, zoomed->GetHeight() - 1};
    }
    QUORVANE_FileInfo info;
    info.path = path.c_str();
    int state = 0;
    bool saved = true;
    if (ext == "jpg") {
        // JPEG asks for its quality first. Cancelling writes nothing and reports no error.
        CImageQualityDlg quality(this);
        if (quality.DoModal() == IDOK) {
            info.options = quality.GetOptions();
            BeginWaitCursor();
            state = SaveJpeg(source, &rect, &info);
            EndWaitCursor();
        } else {
            saved = false;
        }
    } else {
        BeginWaitCursor();
        state = ext == "tif" ? SaveImageAsTiff(source, &rect, &info) : SaveGIF(source, &rect, &info);
        EndWaitCursor();
    }
    // The scaled copy is released on every path that created it, including a cancelled JPEG.
    if (zoomed) ReleaseImage(zoomed);
    if (saved && state != 0) {
        Logger::log("ERROR CImageView::SaveImage: writing %s failed with %d", 1, path.c_str(), state);
        ShowSaveError(state, path);
    }
}

// ---- Exif, re-conversion, web upload ---------------------------------------------------

const ExifInfo* CImageView::GetExifRecord(bool read)
{
    // The file is read at most once: m_exifRead is set before reading, so a failed read is not
    // retried. Calls with read false before the first read return null.
    if (!m_exifRead && read) {
        m_exifRead = true;
        CImageDoc* doc = DocOf(this);
        auto* info = new ExifInfo();
        if (doc && ExtractExif::Run(doc->GetName().c_str(), *info) && info->GetMake()) m_exif = info;
        else delete info;
    }
    return m_exif;
}

void CImageView::ShowImageInfo()
{
    CImageDoc* doc = DocOf(this);
    ShowExifInfoForImage(GetExifRecord(true), doc ? doc->GetName().c_str() : nullptr, true);
}

void CImageView::OnReconvert()
{
    CImageDoc* doc = DocOf(this);
    SuperManager* manager = GetSuperManager();
    // On success the frame is destroyed, and with it this view, so nothing may touch the view
    // after that line.
    if (!doc || !manager || !doc->GetImage()) return;
    if (!manager->ReconvertToPanorama(doc->GetImage())) return;
    if (CFrameWnd* frame = GetParentFrame()) frame->DestroyWindow();
}

void CImageView::OnWebUpload()
{
    CImageDoc* doc = DocOf(this);
    if (doc) CWebPrintUploadDlg::RunFor(doc->GetName().c_str(), this);
}

void CImageView::OnUpdateWebUpload(CCmdUI* ui)
{
    SuperManager* manager = GetSuperManager();
    // Web upload is enabled only while the manager has web links.
    ui->Enable(manager && manager->HasWebLinks());
}

void CImageView::OnUpdateStatusPane(CCmdUI* ui)
{
    ui->Enable(TRUE);
}

// ---- Distortion ------------------------------------------------------------------------

bool CImageView::CheckCamera()
{
    // Decision 0 passes without a word, and 3 shows the refusal and fails. Decisions 1 and 2 ask
    // Yes/No, and only Yes passes.
    const ExifInfo* exif = GetExifRecord(true);
    SuperManager* manager = GetSuperManager();
    const CamInfo* record = manager ? manager->GetCamInfo() : nullptr;
    std::string text;
    const int decision = CameraCheckCase(exif ? exif->GetMake() : nullptr, exif ? exif->GetModel() : nullptr,
                                         record ? record->GetExifMake() : nullptr,
                                         record ? record->GetExifModel() : nullptr, text);
    if (decision == 0) return true;
    if (decision == 3) {
        AfxMessageBox(text.c_str());
        return false;
    }
    return AfxMessageBox(text.c_str(), MB_YESNO) == IDYES;
}

void CImageView::OpenDistortionDialog()
{
    // One distortion dialog serves every image view. It is parented to the main window and kept in
    // the shared slot; SetView makes this view its target, and its window is created only once.
    CDistortionAdjustDlg* dialog = GetDistortionAdjustDlg();
    if (!dialog) {
        dialog = new CDistortionAdjustDlg(AfxGetMainWnd());
        SetDistortionAdjustDlg(dialog);
    }
    SuperManager* manager = GetSuperManager();
    if (const DistortionRecord* record = manager ? manager->GetDistortionRecord(false) : nullptr)
        dialog->SetCoefficients(record->d, record->c, record->b, record->a);
    dialog->SetView(this);
    if (!dialog->GetSafeHwnd() && !dialog->Create(CDistortionAdjustDlg::kTemplateId, AfxGetMainWnd())) {
        Logger::log("ERROR CImageView::OpenDistortionDialog: the distortion dialog cannot be created", 1);
        return;
    }
    dialog->ShowWindow(SW_SHOW);
}

void CImageView::PreviewDistortion(float a, float b)
{
    // Each preview starts again from the document's image, so successive slider values never pile
    // their corrections on top of each other. Terms of zero show the plain image.
    ComposeScreenBmp();
    if (a != 0.0f || b != 0.0f) {
        const DistortionRecord record = NormalisedRecord(a, b);
        CorrectLensDistortion(&record.a, GetScreen(), true, 1.0f);
    }
    // UpdateWindow paints at once, so each change in the dialog shows immediately instead of
    // waiting for the next paint.
    if (GetSafeHwnd()) {
        Invalidate(FALSE);
        UpdateWindow();
    }
}

void CImageView::ApplyDistortionToStitching(float a, float b)
{
    SuperManager* manager = GetSuperManager();
    if (!manager) return;
    // Zero terms switch correction off, but only when a record exists.
    if (a == 0.0f && b == 0.0f) {
        if (manager->GetDistortionRecord(false)) manager->SetDistortionCorrection(false, nullptr);
        return;
    }
    // The record is asked for with true; when none comes back, nothing changes. Otherwise it is
    // overwritten with the normalised terms, and both the stitching correction and the runtime
    // flag are turned on.
    DistortionRecord* record = manager->GetDistortionRecord(true);
    if (!record) return;
    const DistortionRecord made = NormalisedRecord(a, b);
    record->a = made.a;
    record->b = made.b;
    record->c = made.c;
    record->d = made.d;
    manager->SetDistortionCorrection(true, nullptr);
    manager->SetRuntimeDistortion(true);
}

void CImageView::CloseDistortionDlg(bool closingItself)
{
    CDistortionAdjustDlg* dialog = GetDistortionAdjustDlg();
    // Only the view the dialog belongs to may close it.
    if (!dialog || !dialog->IsOwner(this)) return;
    // A dialog closing itself is still running its handler: it stays, to be
    // shown again or deleted with its view.
    if (closingItself) return;
    SetDistortionAdjustDlg(nullptr);
    if (dialog->GetSafeHwnd()) dialog->DestroyWindow();
    delete dialog;
}

float CImageView::GetAspectRatio()
{
    Image* screen = GetScreen();
    // The long side over the short one, never below 1: 1600 x 900 gives 1.778, and no screen image
    // gives 1. Clamping the sides to 1 keeps the division defined.
    const int w = screen ? std::max(screen->GetWidth(), 1) : 1;
    const int h = screen ? std::max(screen->GetHeight(), 1) : 1;
    return static_cast<float>(std::max(w, h)) / static_cast<float>(std::min(w, h));
}

void CImageView::CorrectDistortionCopy()
{
    SuperManager* manager = GetSuperManager();
    const DistortionRecord* record = manager ? manager->GetDistortionRecord(false) : nullptr;
    CImageDoc* doc = DocOf(this);
    Image* screen = GetScreen();
    // CheckCamera can ask the user, so it runs last, after the cheaper checks.
    if (!record || !doc || !screen || !CheckCamera()) return;
    // "photo.jpg" gives "photo.jpg--distortion corrected".
    const std::string name = doc->GetName() + "--distortion corrected";
    // The copy, then its corrected pixels: either short of memory opens no
    // window (an uncorrected copy under that name would mislead).
    const PictureMemoryWatch watch;
    // The copy is taken of the screen image, so rotations and a crop in force are part of the
    // corrected window.
    Image* copy = screen->Duplicate();
    if (!copy) {
        Logger::log("ERROR CImageView::CorrectDistortionCopy: the image cannot be copied", 1);
        watch.TellIfShort(name);
        return;
    }
    CorrectLensDistortion(&record->a, copy, false, 1.0f);
    if (watch.TellIfShort(name)) {
        ReleaseImage(copy);
        return;
    }
    OpenImageWindow(copy, name.c_str());
    ReleaseImage(copy);
}

// ---- Camera-information files ----------------------------------------------------------

void CImageView::ConvertLegacyCamInfo()
{
    // Three preconditions come first, each with its own message box: an Exif record, the manager's
    // camera information, and distortion data in it.
    const ExifInfo* exif = GetExifRecord(true);
    if (!exif) {
        AfxMessageBox("image has no exif info: cannot convert!");
        return;
    }
    SuperManager* manager = GetSuperManager();
    const CamInfo* info = manager ? manager->GetCamInfo() : nullptr;
    if (!info) {
        AfxMessageBox("no camInfo: cannot convert!");
        return;
    }
    if (!info->GetDistortion()) {
        AfxMessageBox("camInfo->m_hasDistortionInfo==false: cannot convert!");
        return;
    }
    const std::string path =
        CamInfoLib::GetAppLibFolder() + "\\" + LegacyCamInfoFileName(exif->GetMake(), exif->GetModel());
    const std::string comment =
        std::string("Converted from legacy file: ") + (manager->GetCamInfoFileName() ? manager->GetCamInfoFileName() : "");
    DistortionRecord correction;
    info->GetCorrectionParams(&correction);
    bool withColor = false;
    // Colour registration is written only when at least one of its terms is nonzero.
    for (float v : correction.colourRegistration) withColor = withColor || v != 0.0f;
    // Written beside the old file and renamed over it once whole.
    SafeSave save(LogBase::ToNativePath(path.c_str()));
    if (!save.Begin()) {
        char message[1200];
        // snprintf cuts a very long path to fit the 1200-byte message instead of overrunning it.
        std::snprintf(message, sizeof message, "Can't open file for saving: %s", path.c_str());
        AfxMessageBox(message);
        return;
    }
    const bool ok = WriteCamInfo(save.Stream(), false, comment.c_str(), info->GetExternalLensName(), exif,
                                 &correction, true, withColor, info->GetFocalLength(), info->version);
    const bool saved = ok && save.Commit();
    AfxMessageBox(saved ? "Save camera info file: OK!" : "Save camera info file: failed!");
}

void CImageView::CreateCamInfoLibList()
{
    // A negative count means the list file was not made. Zero or more is reported as the number of
    // files listed.
    const int count = CamInfoLib::CreateLibList();
    if (count < 0) {
        AfxMessageBox("Error: no camInfo lib list file created!");
        return;
    }
    char message[96];
    std::snprintf(message, sizeof message, "Created camInfo lib list file: numCamInfoFile = %d", count);
    AfxMessageBox(message);
}

// ---- Overlays --------------------------------------------------------------------------

bool CImageView::ToggleMarkerIndex()
{
    CImageDoc* doc = DocOf(this);
    // Only a real change repaints.
    const bool changed = doc && doc->ToggleMarkerIndex();
    if (changed && GetSafeHwnd()) Invalidate(FALSE);
    return changed;
}

bool CImageView::ToggleLines(bool index)
{
    CImageDoc* doc = DocOf(this);
    // Lines can only be toggled when the document has curves. The view repaints whether or not the
    // toggle changed anything.
    if (!doc || !doc->PeekCurves()) return false;
    const bool changed = index ? doc->ToggleLineIndex() : doc->ToggleLineVisibility();
    if (GetSafeHwnd()) Invalidate(FALSE);
    return changed;
}

void CImageView::OnMarkerIndex()
{
    ToggleMarkerIndex();
}

void CImageView::OnShowLines()
{
    ToggleLines(false);
}

void CImageView::OnLineIndex()
{
    ToggleLines(true);
}

void CImageView::DrawOverlays(CDC* dc)
{
    CImageDoc* doc = DocOf(this);
    if (!doc || !dc) return;
    int ox = 0, oy = 0;
    // Every overlay maps an image point as offset + point × zoom. Offset 100, zoom 0.5 and a text
    // at x 40 draw at 120.
    GetOffset(ox, oy);
    const float zoom = GetZoom();
    // Drawing order: marker groups, curves, red text cells, and the print preview last, over
    // everything else.
    for (int i = 0; i < doc->GetMarkerGroupCount(); ++i) {
        const MarkerGroup* group = doc->GetMarkerGroupAt(i);
        group->Draw(dc, ox + static_cast<int>(group->GetOffsetX() * zoom), oy + static_cast<int>(group->GetOffsetY() * zoom),
                    zoom);
    }
    if (const TwoDCurves* curves = doc->PeekCurves()) curves->Draw(dc, ox, oy, zoom);
    if (const TextLayer* layer = doc->GetTextLayer()) {
        const List* cells = layer->GetCellList();
        // The background mode and text colour are restored after the text cells, so later drawing
        // on this DC is unaffected.
        const int oldMode = dc->SetBkMode(TRANSPARENT);
        const COLORREF oldColour = dc->SetTextColor(RGB(255, 0, 0));
        for (int i = 0; cells && i < cells->m_count; ++i) {
            const auto* cell = static_cast<const TextCell*>(cells->GetData(i));
            if (!cell) continue;
            int16_t x = 0, y = 0;
            cell->GetLocation(x, y);
            const char* text = cell->GetText();
            dc->TextOut(ox + static_cast<int>(x * zoom), oy + static_cast<int>(y * zoom), text,
                        static_cast<int>(std::strlen(text)));
        }
        dc->SetTextColor(oldColour);
        dc->SetBkMode(oldMode);
    }
    if (m_printLayout) m_printLayout->DrawPreView(dc, ox, oy, zoom, zoom);
}

// ---- Window messages -------------------------------------------------------------------

// A client point in the print preview's pixels.
CPoint CImageView::PreviewPoint(CPoint point) const
{
    // Example: client point (50,50), scroll (0,200) and centring offset (20,0) give preview point
    // (30,250).
    int ox = 0, oy = 0;
    GetOffset(ox, oy);
    const CPoint scroll = GetScrollPosition();
    return CPoint(point.x + scroll.x - ox, point.y + scroll.y - oy);
}

void CImageView::OnLButtonDown(UINT flags, CPoint point)
{
    // While the print layout is shown, it takes every mouse event and the image tools get none.
    if (m_printLayout) {
        const CPoint p = PreviewPoint(point);
        m_printLayout->MouseDown(p.x, p.y);
        return;
    }
    // A click makes this view the target of the brightness dialog.
    SetBrightnessDialogTarget(this);
    ToolState* tools = GetToolState();
    if (!tools || tools->GetGroup() != ToolState::kGeneralGroup) {
        CScrollView::OnLButtonDown(flags, point);
        return;
    }
    // The mouse is captured so a drag that leaves the window still ends in OnLButtonUp, which
    // releases it.
    SetCapture();
    if (tools->GetTool() == static_cast<int32_t>(kCropTool)) {
        // A crop in force is undone first, so the new rectangle is drawn over the full image.
        if (IsCropped()) OnCrop();
        int x = 0, y = 0;
        ConvertToDVWpoint(point, x, y);
        InitWndRect(point.x, point.y);
    }
}

void CImageView::OnMouseMove(UINT flags, CPoint point)
{
    if (m_printLayout) {
        const CPoint p = PreviewPoint(point);
        // With the button down the layout is dragged. Otherwise the hovered part sets the cursor
        // state that OnSetCursor reads.
        if (flags & MK_LBUTTON) {
            if (m_printLayout->MouseMove(p.x, p.y) && GetSafeHwnd()) Invalidate(FALSE);
        } else {
            m_printLayout->SetCursorState(m_printLayout->GetMouseLocation(p.x, p.y));
        }
        return;
    }
    // The pixel value under the mouse goes to status pane 59001, but only when there is text for
    // it.
    char text[kPixelTextBytes] = {};
    PrintBkgBmpValue(text, point.x, point.y);
    if (text[0])
        if (auto* main = GetMainFrameArea()) main->SetPaneText59001(text);
    ToolState* tools = GetToolState();
    // The rubber band follows the mouse only while the crop tool is dragging a rectangle.
    if (tools && tools->GetGroup() == ToolState::kGeneralGroup && tools->GetTool() == static_cast<int32_t>(kCropTool) &&
        IsInDragWndRectState() && GetSafeHwnd()) {
        CClientDC dc(this);
        DragWndRect(point.x, point.y, &dc);
    }
    CScrollView::OnMouseMove(flags, point);
}

void CImageView::OnLButtonUp(UINT flags, CPoint point)
{
    if (m_printLayout) {
        const CPoint p = PreviewPoint(point);
        m_printLayout->MouseUp(p.x, p.y);
        // Ctrl toggles the page under the mouse; otherwise pages the image
        // barely reaches after the drag drop out of the print.
        const bool changed = (flags & MK_CONTROL) ? m_printLayout->ToggleSelection(p.x, p.y) : m_printLayout->RemoveSmallPage();
        if (changed && GetSafeHwnd()) Invalidate(FALSE);
        return;
    }
    ToolState* tools = GetToolState();
    if (tools && tools->GetGroup() == ToolState::kGeneralGroup) {
        // The capture taken in OnLButtonDown for the general group is released here. The crop
        // rectangle ends on the same button-up.
        ReleaseCapture();
        if (tools->GetTool() == static_cast<int32_t>(kCropTool) && IsInDragWndRectState() && GetSafeHwnd()) {
            CClientDC dc(this);
            EndDragWndRect(point.x, point.y, &dc);
        }
    }
    CScrollView::OnLButtonUp(flags, point);
}

void CImageView::OnLButtonDblClk(UINT, CPoint)
{
    // A double click removes the selection rectangle from the window.
    if (!GetSafeHwnd()) return;
    CClientDC dc(this);
    RemoveSelectionRect(&dc);
}

void CImageView::OnRButtonUp(UINT, CPoint point)
{
    CMenu menu;
    if (!menu.CreatePopupMenu()) return;
    if (m_printLayout) {
        // The items are listed in label order, but the ids keep the order of ChangePrintLayout's
        // table, so "1x3" is kFitOnePage + 4 and "2x1" is kFitOnePage + 2.
        menu.AppendMenu(MF_STRING, kFitOnePage, "Fit One Page");
        menu.AppendMenu(MF_STRING, kFitOnePage + 1, "Fit 1x2 Pages");
        menu.AppendMenu(MF_STRING, kFitOnePage + 4, "Fit 1x3 Pages");
        menu.AppendMenu(MF_STRING, kFitOnePage + 2, "Fit 2x1 Pages");
        menu.AppendMenu(MF_STRING, kFitOnePage + 3, "Fit 2x2 Pages");
        menu.AppendMenu(MF_STRING, kFit2x3Pages, "Fit 2x3 Pages");
        ClientToScreen(&point);
        menu.TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, point.x, point.y, this);
        return;
    }
    // "Correct distortion" is grayed unless the manager has its camera information flag set and
    // the shared distortion dialog has no open window.
    const bool correctable = [] {
        SuperManager* manager = GetSuperManager();
        CDistortionAdjustDlg* dialog = GetDistortionAdjustDlg();
        return manager && manager->GetCameraInfoFlag() && !(dialog && dialog->GetSafeHwnd());
    }();
    menu.AppendMenu(MF_STRING, kRotateLeft, "Rotate left 90");
    menu.AppendMenu(MF_STRING, kRotateRight, "Rotate right 90");
    menu.AppendMenu(MF_STRING, kRotateHalf, "Rotate 180");
    menu.AppendMenu(MF_STRING, kMirrorLeftRight, "Flip right-left");
    menu.AppendMenu(MF_STRING, kMirrorUpDown, "Flip Up-down");
    menu.AppendMenu(MF_STRING, kSelectCropMenu, "Select crop region");
    menu.AppendMenu(MF_STRING, kCrop, IsCropped() ? "Undo cropping" : "Crop");
    menu.AppendMenu(MF_STRING, kSaveFull, "Save at 100% resolution");
    menu.AppendMenu(MF_STRING, kSaveScreen, "Save at screen resolution");
    menu.AppendMenu(MF_STRING, kShowExif, "Show Image Exif Info");
    menu.AppendMenu(MF_STRING, kReconvert, "Re-convert to panorama format");
    menu.AppendMenu(MF_STRING | (correctable ? 0u : MF_GRAYED), kDistortionDialog, "Correct distortion");
    ClientToScreen(&point);
    menu.TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, point.x, point.y, this);
}

BOOL CImageView::OnSetCursor(CWnd* wnd, UINT hitTest, UINT message)
{
    if (m_printLayout) {
        // Layout states 1 to 6: ratio handle, left, right, top and bottom
        // margin, image.
        const int state = m_printLayout->GetCursorState();
        // States 1 to 6 index kPrintLayoutCursors at state - 1, so state 6 (image) uses 245. Any
        // other state gets the default cursor.
        if (state >= 1 && state <= 6) {
            ::SetCursor(LoadResourceCursor(kPrintLayoutCursors[state - 1]));
            return TRUE;
        }
        return CScrollView::OnSetCursor(wnd, hitTest, message);
    }
    ToolState* tools = GetToolState();
    // The current tool's cursor wins over the default one whenever it has one.
    if (tools && tools->GetCursor()) {
        ::SetCursor(tools->GetCursor());
        return TRUE;
    }
    return CScrollView::OnSetCursor(wnd, hitTest, message);
}

void CImageView::OnSize(UINT type, int cx, int cy)
{
    // The data viewer learns the new client size before the scroll view handles it.
    DVWupdateSize(cx, cy);
    CScrollView::OnSize(type, cx, cy);
}

void CImageView::OnHScroll(UINT code, UINT pos, CWnd* scrollCtrl)
{
    CScrollView::OnHScroll(code, pos, scrollCtrl);
    // The data viewer is told the position once per scroll, when it ends, not at every thumb move.
    if (code == SB_ENDSCROLL) DVWupdateScroll(GetScrollPosition());
}

void CImageView::OnVScroll(UINT code, UINT pos, CWnd* scrollCtrl)
{
    CScrollView::OnVScroll(code, pos, scrollCtrl);
    if (code == SB_ENDSCROLL) DVWupdateScroll(GetScrollPosition());
}

BOOL CImageView::OnEraseBkgnd(CDC*)
{
    // The background is not erased here; painting is left to OnDraw, which avoids a flash of
    // background before each draw.
    return TRUE;
}

// ---- Print layout and printing ---------------------------------------------------------

void CImageView::TogglePrintLayout()
{
    if (m_printLayout) EndPrintLayout();
    else BeginPrintLayout();
}

void CImageView::BeginPrintLayout()
{
    Image* screen = GetScreen();
    SuperManager* manager = GetSuperManager();
    // A layout needs screen pixels and none already open. The tool is reset so that the mouse goes
    // to the layout only.
    if (!screen || !screen->GetData() || m_printLayout) return;
    if (ToolState* tools = GetToolState()) tools->ResetTool(ToolState::kGeneralGroup);
    if (manager && !manager->GetPageSetup()) {
        // The default printer's page, asked silently: portrait paper for a
        // portrait image, landscape for a landscape one.
        win::PageSetupRequest request;
        request.flags = win::PSD_RETURNDEFAULT | win::PSD_MARGINS;
        const win::PageSetupAnswer page = win::RunPageSetup(request);
        PageSetupRecord record;
        record.paperSize = page.paperSize;
        record.minMargins = page.minMargins;
        record.margins = page.margins;
        const bool landscapeImage = screen->GetWidth() > screen->GetHeight();
        const bool landscapePaper = record.paperSize.x > record.paperSize.y;
        // Example: a 1600 x 900 image on portrait default paper gets the paper's sides swapped to
        // landscape.
        if (landscapeImage != landscapePaper) std::swap(record.paperSize.x, record.paperSize.y);
        manager->SetPageSetup(record);
    }
    // The offset and ratio remembered from the last layout apply only to an image of the same
    // size. After a quarter turn, for instance, the layout starts fresh.
    if (m_printImageSize.cx != screen->GetWidth() || m_printImageSize.cy != screen->GetHeight()) {
        m_printImageSize = SIZE{screen->GetWidth(), screen->GetHeight()};
        m_printRatio = -1.0f;  // the layout chooses
        m_printOffset = POINT{0, 0};
    }
    PageSetupRecord record = manager && manager->GetPageSetup() ? *manager->GetPageSetup() : PageSetupRecord{};
    m_printLayout = new CPrinting();
    RECT crop = *GetSelectionRect();
    m_printLayout->Init(screen, &record.paperSize, &record.margins, &record.minMargins, &crop, &m_printOffset,
                        m_printRatio);
    if (GetSafeHwnd()) {
        // The toolbar and the repaint need a window; without one the layout exists but is not
        // shown yet.
        m_printLayout->CreateToolBar(240, this);
        Invalidate(TRUE);
    }
}

void CImageView::EndPrintLayout()
{
    // The layout's margins go back into the page setup, and its offset and ratio are kept for the
    // next layout of the same image.
    if (!m_printLayout) return;
    if (SuperManager* manager = GetSuperManager()) {
        PageSetupRecord record = manager->GetPageSetup() ? *manager->GetPageSetup() : PageSetupRecord{};
        m_printLayout->GetMargin(&record.margins);
        manager->SetPageSetup(record);
    }
    int x = 0, y = 0;
    m_printLayout->GetOffset(x, y, false);
    m_printOffset = POINT{x, y};
    m_printRatio = m_printLayout->GetRatio();
    delete m_printLayout;
    m_printLayout = nullptr;
    if (GetSafeHwnd()) Invalidate(TRUE);
}

bool CImageView::ChangePrintLayout(UINT id)
{
    // Columns x rows of "Fit One Page", "1x2", "2x1", "2x2", "1x3", "2x3".
    static constexpr int kLayouts[][2] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}, {3, 1}, {3, 2}};
    // Example: 32893 is index 3, which gives 2 columns x 2 rows.
    if (!m_printLayout || id < kFitOnePage || id > kFit2x3Pages) return false;
    const int* layout = kLayouts[id - kFitOnePage];
    const bool changed = m_printLayout->ChangeLayout(layout[0], layout[1]);
    if (changed && GetSafeHwnd()) Invalidate(FALSE);
    return changed;
}

void CImageView::OpenPageImages()
{
    OpenPageImageWindows(m_printLayout);
}

void CImageView::OnPrinterSetup()
{
    SuperManager* manager = GetSuperManager();
    CWnd* main = AfxGetMainWnd();
    if (!m_printLayout || !manager || !main) return;
    const PageSetupRecord before = manager->GetPageSetup() ? *manager->GetPageSetup() : PageSetupRecord{};
    // SendMessage runs the main window's page setup to the end before returning, so the record can
    // be compared at once.
    main->SendMessage(WM_COMMAND, MAKEWPARAM(kPageSetupCommand, 0), 0);
    const PageSetupRecord after = manager->GetPageSetup() ? *manager->GetPageSetup() : PageSetupRecord{};
    const bool changed = before.paperSize.x != after.paperSize.x || before.paperSize.y != after.paperSize.y ||
                         std::memcmp(&before.margins, &after.margins, sizeof(RECT)) != 0;
    if (!changed) return;
    // The layout is deleted directly rather than through EndPrintLayout, which would write the old
    // layout's margins over the page setup just chosen.
    delete m_printLayout;
    m_printLayout = nullptr;
    BeginPrintLayout();
}

BOOL CImageView::OnPreparePrinting(CPrintInfo* info)
{
    // The printer gets the paper the layout's pages are made for.
    SuperManager* manager = GetSuperManager();
    // The printer is given the paper and minimum margins that the layout's pages were made for. A
    // layout is then started if none is shown, so there are pages to print.
    if (const PageSetupRecord* record = info && manager ? manager->GetPageSetup() : nullptr) {
        info->m_paperSize = record->paperSize;
        info->m_minMargins = record->minMargins;
    }
    const BOOL ok = DoPreparePrinting(info);
    if (ok && !m_printLayout) BeginPrintLayout();
    return ok;
}

void CImageView::OnBeginPrinting(CDC*, CPrintInfo* info)
{
    if (!info) return;
    // At least one page prints even when the layout reports none.
    const UINT pages = m_printLayout ? static_cast<UINT>(std::max(m_printLayout->GetNumbPages(), 1)) : 1;
    info->SetMinPage(1);
    info->SetMaxPage(pages);
    // No print dialog narrows the range: every page of the layout prints.
    info->m_nFromPage = 1;
    info->m_nToPage = pages;
}

void CImageView::OnPrint(CDC* dc, CPrintInfo* info)
{
    // Only the page being printed is drawn, by its number in the layout.
    if (m_printLayout && dc && info) m_printLayout->Print(dc, static_cast<int>(info->m_nCurPage));
}

void CImageView::OnEndPrinting(CDC*, CPrintInfo*)
{
    // Printing always ends the layout, saving its margins, offset and ratio, even when it was
    // opened by OnPreparePrinting.
    EndPrintLayout();
}
