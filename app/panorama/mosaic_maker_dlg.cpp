/*
 * Runs the modeless dialog that edits a MosaicLayout's tile count, marked sky and ground tiles,
 * resolution and preview background, and owns the preview pane. The layout creates it, calls
 * SetLayout and Create, and calls Refresh after each grid change; Refresh makes the pane when
 * first needed from the layout's base image. Control handlers read the fields with
 * UpdateData(TRUE), then pass tile and checkbox changes back through the layout's
 * ApplyDialogSettings, while colour and picture choices go straight to the pane. Make renders the
 * result into a new image window, and Done and Cancel both end in the layout's CloseMakerDialog,
 * which deletes this object.
 */
#include "app/panorama/mosaic_maker_dlg.h"

#include "app/panorama/mosaic_layout.h"
#include "app/panorama/mosaic_preview_pane.h"
#include "app/manager/image_loaders.h"
#include "app/views/image_windows.h"
#include "core/logger.h"
#include "core/no_memory_text.h"
#include "imaging/image.h"
#include "platform/imgcore/ps_map.h"
#include "platform/win/dialogs/choose_dialogs.h"
#include "platform/win/dialogs/data_exchange.h"
#include "platform/win/dialogs/file_dialog.h"
#include "platform/win/window/resources.h"

#include <cstdio>
#include <string>

namespace {
// What the memory message names when the preview pane cannot be made.
const char* const kPreviewName = "the preview of the Grivelle Maker";
}  // namespace

CMosaicMakerDlg::CMosaicMakerDlg() : CDialog(kTemplateId) {}

CMosaicMakerDlg::~CMosaicMakerDlg()
{
    // The pane is detached before it is destroyed and deleted; the background picture's reference
    // is then released.
    CMosaicPreviewPane* pane = m_pane;
    m_pane = nullptr;
    if (pane) {
        if (pane->GetSafeHwnd()) pane->DestroyWindow();
        delete pane;
    }
    ReleaseImage(m_backgroundImage);
    m_backgroundImage = nullptr;
}

void CMosaicMakerDlg::SetLayout(MosaicLayout* layout)
{
    m_layout = layout;
    // The tile count is copied from the layout, and reaches the edit at once only if the window
    // exists.
    if (layout) m_tileCount = layout->GetTileCount();
    if (m_hWnd) UpdateData(FALSE);
}

PSMap* CMosaicMakerDlg::GetBackgroundMap()
{
    // Made on the first call and kept by the dialog; later calls return the same object.
    if (!m_backgroundMap) m_backgroundMap = std::make_unique<PSMap>();
    return m_backgroundMap.get();
}

Image* CMosaicMakerDlg::MakeBackground(int width)
{
    // The caller gets the layout's image with one reference to release; null without a layout.
    return m_layout ? m_layout->MakeBackground(width) : nullptr;
}

void CMosaicMakerDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Text(dx, kTileCount, m_tileCount);
    // The radio group starts at the colour button, so kind 0 is colour and 1 is picture, as the
    // handlers below use it.
    DDX_Radio(dx, kColorRadio, m_backgroundKind);
    // The checkboxes go through int temporaries because the members are bool: when loading, the
    // temporaries carry the members to the controls; when saving, they carry the controls back.
    int sky = m_sky ? 1 : 0, ground = m_ground ? 1 : 0;
    DDX_Check(dx, kSky, sky);
    DDX_Check(dx, kGround, ground);
    m_sky = sky != 0;
    m_ground = ground != 0;
}

void CMosaicMakerDlg::ReadFields()
{
    // Without a window there are no controls to read, and the members keep their values.
    if (m_hWnd) UpdateData(TRUE);
}

BOOL CMosaicMakerDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // Subclassing ties the tile-count edit to m_tileEdit, whose handle PreTranslateMessage
    // compares against.
    m_tileEdit.SubclassDlgItem(kTileCount, this);
    m_tileEdit.SetOwner(this);
    if (auto* slider = dynamic_cast<CSliderCtrl*>(GetDlgItem(kResolution))) {
        // The range 10..100 matches the clamp SetDataSize applies to the percent.
        slider->SetRange(10, 100);
        slider->SetTicFreq(10);
    }
    // The picture radio waits for a picture.
    if (CWnd* radio = GetDlgItem(kImageRadio)) radio->EnableWindow(m_backgroundImage ? TRUE : FALSE);
    ShowResolution();
    return TRUE;
}

void CMosaicMakerDlg::ShowResolution()
{
    if (!m_hWnd || !m_layout) return;
    // Example: a span of 3000 x 750 at 50 percent shows "50%" and "1500x375".
    const int percent = m_layout->GetResolutionPercent();
    if (auto* slider = dynamic_cast<CSliderCtrl*>(GetDlgItem(kResolution))) slider->SetPos(percent);
    char text[64];
    std::snprintf(text, sizeof text, "%d%%", percent);
    SetDlgItemText(kPercentText, text);
    std::snprintf(text, sizeof text, "%dx%d", m_layout->GetSpanWidth() * percent / 100,
                  m_layout->GetSpanHeight() * percent / 100);
    SetDlgItemText(kSizeText, text);
}

void CMosaicMakerDlg::OnResolution(UINT code, int position)
{
    if (!m_layout) return;
    // While tracking, the notification carries the position; at the end of a track it is read from
    // the slider. Other codes, such as key or page steps, change nothing.
    if (code == TB_ENDTRACK) {
        auto* slider = dynamic_cast<CSliderCtrl*>(GetDlgItem(kResolution));
        if (!slider) return;
        position = slider->GetPos();
    } else if (code != TB_THUMBTRACK) {
        return;
    }
    // An unchanged percent skips the layout and the text update.
    if (position == m_layout->GetResolutionPercent()) return;
    m_layout->SetResolutionPercent(position);
    ShowResolution();
}

void CMosaicMakerDlg::OnHScroll(UINT code, UINT pos, CWnd* scrollCtrl)
{
    // Only the resolution slider is routed; other horizontal scroll sources are ignored.
    if (scrollCtrl && scrollCtrl->GetDlgCtrlID() == static_cast<int>(kResolution))
        OnResolution(code, static_cast<int>(pos));
}

int CMosaicMakerDlg::OnEditEnter(int controlId, int message, int key)
{
    // Only Enter (key 13) pressed in the tile-count edit acts; the result is 0 in every case.
    if (controlId != static_cast<int>(kTileCount) || message != WM_KEYDOWN || key != 13) return 0;
    const int before = m_tileCount;
    ReadFields();
    // Example: with a data width of 100, an entry of 80 is refused by SetTileCount (above 50), so
    // the edit is set back to the layout's count.
    if (m_tileCount != before && m_layout) {
        m_layout->ApplyDialogSettings();
        // A refused count shows the layout's count again.
        if (m_layout->GetTileCount() != m_tileCount) {
            m_tileCount = m_layout->GetTileCount();
            if (m_hWnd) UpdateData(FALSE);
        }
        // The size text is redrawn after any attempted change of the count.
        ShowResolution();
    }
    return 0;
}

BOOL CMosaicMakerDlg::PreTranslateMessage(MSG* msg)
{
    // Enter in the tile-count edit belongs to the edit, not the default button.
    if (msg && msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN && m_tileEdit.GetSafeHwnd() &&
        msg->hwnd == m_tileEdit.GetSafeHwnd())
        return FALSE;
    return CDialog::PreTranslateMessage(msg);
}

void CMosaicMakerDlg::OnSkyOrGround()
{
    // Both checkboxes share this handler; ApplyDialogSettings compares each with the layout, so
    // only the one that changed acts.
    ReadFields();
    if (m_layout) m_layout->ApplyDialogSettings();
}

void CMosaicMakerDlg::OnSelectColour()
{
    // The chooser opens on the current colour, with the full custom-colour panel.
    CColorDialog chooser(m_backgroundColour, CC_RGBINIT | CC_FULLOPEN, this);
    if (chooser.DoModal() != IDOK) return;
    const COLORREF colour = chooser.GetColor();
    // Cancelling or picking the same colour leaves everything as it was.
    if (colour == m_backgroundColour) return;
    m_backgroundColour = colour;
    // The pane follows only while the colour background is selected; otherwise the colour waits
    // for OnColourRadio.
    if (m_backgroundKind == 0 && m_pane) m_pane->SetBackgroundColour(colour);
}

namespace {

// A grey photograph as a colour picture (the grey replicated into the three
// samples), so it can lie behind the three-channel foreground. A picture that
// is already 8-bit colour is handed back as it is, with its reference.
Image* ColourPicture(Image* picture)
{
    // Null, multi-channel, non-8-bit and data-less pictures are returned unchanged.
    if (!picture || picture->GetChannels() != 1 || picture->GetDataType() != IMG_UINT8 || !picture->GetData())
        return picture;
    const int width = picture->GetWidth(), height = picture->GetHeight();
    auto* colour = new Image();
    // A BMP picture gets a BMP-style colour image and any other a plain 8-bit one; either failure
    // is folded into a nonzero failed.
    const int failed = picture->IsBmp() ? colour->BmpInit(width, height, 3)
                                        : (colour->Create(width, height, 3, IMG_UINT8) ? 0 : 1);
    if (failed || !colour->GetData()) {
        Logger::log("ERROR CMosaicMakerDlg::OnOpenPicture cannot make a %d x %d colour picture", 1, width, height);
        ReleaseImage(colour);
        // On failure the incoming reference is released too, so the caller must not use the
        // picture after a null result.
        ReleaseImage(picture);
        return nullptr;
    }
    // Rows keep their order: both images have the same layout.
    for (int r = 0; r < height; ++r) {
        const unsigned char* in = picture->GetData() + static_cast<size_t>(r) * picture->GetRowByte();
        unsigned char* out = colour->GetData() + static_cast<size_t>(r) * colour->GetRowByte();
        // Each grey sample becomes three equal samples: 7 becomes 7, 7, 7.
        for (int i = 0; i < width; ++i) out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = in[i];
    }
    // The grey picture's reference is consumed, and the caller holds only the colour copy.
    ReleaseImage(picture);
    return colour;
}

}  // namespace

void CMosaicMakerDlg::OnOpenPicture()
{
    // The chooser starts at the last picture chosen.
    CFileDialog chooser(TRUE, "jpg", m_backgroundPath.empty() ? nullptr : m_backgroundPath.c_str(),
                        OFN_HIDEREADONLY | OFN_FILEMUSTEXIST, "Jpeg File (*.jpg)|*.jpg||", this);
    chooser.m_ofn.lpstrTitle = "Find Image";
    if (chooser.DoModal() != IDOK) return;
    const std::string path = chooser.GetPathName();
    // Choosing the current file again reloads nothing.
    if (path.empty() || path == m_backgroundPath) return;
    Image* picture = nullptr;
    // LoadImage may leave picture null; ColourPicture passes null through.
    LoadImage(path.c_str(), &picture);
    picture = ColourPicture(picture);
    if (!picture) return;  // unreadable, or a panorama that opened in its own window
    // The old picture is released only once a usable new one exists.
    ReleaseImage(m_backgroundImage);
    m_backgroundImage = picture;
    m_backgroundPath = path;
    // The pane shows the new picture only while the picture background is selected.
    if (m_backgroundKind == 1 && m_pane) m_pane->SetBackgroundImage(picture);
    // Once a picture exists, the picture radio can be chosen.
    if (m_hWnd)
        if (CWnd* radio = GetDlgItem(kImageRadio)) radio->EnableWindow(TRUE);
}

void CMosaicMakerDlg::OnColourRadio()
{
    ReadFields();
    // The stored colour is re-sent so the pane matches the radio just chosen.
    if (m_backgroundKind == 0 && m_pane) m_pane->SetBackgroundColour(m_backgroundColour);
}

void CMosaicMakerDlg::OnImageRadio()
{
    ReadFields();
    // Without a loaded picture the pane is left as it is.
    if (m_backgroundKind == 1 && m_backgroundImage && m_pane) m_pane->SetBackgroundImage(m_backgroundImage);
}

void CMosaicMakerDlg::Refresh()
{
    // An existing pane is only shown; its foreground is not rebuilt here.
    if (m_pane) {
        if (m_pane->GetSafeHwnd()) m_pane->ShowWindow(SW_SHOW);
        return;
    }
    // The pane's template must be registered before Create.
    RegisterMosaicResources();
    auto* pane = new CMosaicPreviewPane(this);
    if (!pane->Create(CMosaicPreviewPane::kTemplateId, this)) {
        Logger::log("ERROR CMosaicMakerDlg::Refresh the preview pane cannot be created", 1);
        delete pane;
        return;
    }
    m_pane = pane;
    // The pane is placed against the dialog on the side it reports.
    PositionPane(pane->GetDockSide());
    int w = 0, h = 0;
    // The pane's client width becomes the width that BackgroundSize scales the base image to.
    pane->GetClientSize(w, h);
    int baseWidth = 0, baseHeight = 0;
    const bool sized = m_layout && m_layout->BackgroundSize(w, baseWidth, baseHeight);
    Image* base = sized ? MakeBackground(w) : nullptr;
    // The pane is given the base, and this function's reference is released right after.
    if (base) {
        pane->SetForeground(base);
        ReleaseImage(base);
    }
    // Two cases count as lack of memory: the layout had a size but no base image came back, or the
    // pane has no screen image.
    if ((sized && !base) || !pane->GetScreenImage()) {
        // Short of memory for the preview: the pane goes, the dialog stays,
        // and the next change of the grid (or "Make") tries again.
        const std::string text = base ? NoMemoryText(kPreviewName, w, h, 3)
                                      : NoMemoryText(kPreviewName, baseWidth, baseHeight, 3);
        Logger::log("ERROR CMosaicMakerDlg::Refresh: %s", 1, text.c_str());
        // m_pane is cleared first, so the next Refresh or OnMake creates a new pane.
        m_pane = nullptr;
        pane->DestroyWindow();
        delete pane;
        AfxMessageBox(text.c_str(), MB_ICONEXCLAMATION);
        return;
    }
    pane->ShowWindow(SW_SHOW);
}

void CMosaicMakerDlg::PositionPane(int side)
{
    if (!m_pane || !m_pane->GetSafeHwnd() || !m_hWnd) return;
    RECT dialog{}, pane{};
    GetWindowRect(&dialog);
    m_pane->GetWindowRect(&pane);
    const int w = pane.right - pane.left, h = pane.bottom - pane.top;
    int x = 0, y = 0;
    // Side 1 puts the pane left of the dialog and side 2 to its right, both bottom-aligned; any
    // other side centres it below. Example: dialog left 100, right 500, bottom 400 and a pane 320
    // wide centre at x = 140, y = 400.
    switch (side) {
    case 1:
        x = dialog.left - w;
        y = dialog.bottom - h;
        break;
    case 2:
        x = dialog.right;
        y = dialog.bottom - h;
        break;
    default:
        x = (dialog.left + dialog.right) / 2 - w / 2;
        y = dialog.bottom;
        break;
    }
    // Only the position changes; the size and z-order stay.
    m_pane->SetWindowPos(nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CMosaicMakerDlg::OnMove(int x, int y)
{
    CDialog::OnMove(x, y);
    // Moving the dialog drags the docked pane along.
    if (m_pane) PositionPane(m_pane->GetDockSide());
}

void CMosaicMakerDlg::OnMake()
{
    // A pane that could not be made for want of memory is tried again.
    if (!m_pane) Refresh();
    if (!m_pane || !m_layout) return;
    int baseWidth = 0, baseHeight = 0;
    // The base size at the layout's resolution, not scaled to a width.
    if (!m_layout->BackgroundSize(0, baseWidth, baseHeight)) return;
    const double scale = m_pane->GetForegroundScale();
    const double aspect = m_pane->GetAspect();
    // Example: base width 3000, foreground scale 0.5 and aspect 1.5 give a 6000 x 4000 result; a
    // non-positive scale or aspect gives 0 and stops below.
    const int W = scale > 0.0 ? static_cast<int>(baseWidth / scale) : 0;
    const int H = aspect > 0.0 ? static_cast<int>(W / aspect) : 0;
    if (W <= 0 || H <= 0) {
        Logger::log("ERROR CMosaicMakerDlg::OnMake no result size (%d x %d)", 1, W, H);
        return;
    }
    // The result, the base and the background at the result's size: short
    // of memory for any, the user is told, and no window opens.
    OpenNumberedImageWindow("Grivelle ", [&]() -> Image* {
        auto* output = new Image(W, H, 3);
        // The base is made only when the output's data exists, and it is released whether or not
        // rendering succeeds.
        Image* base = output->GetData() ? MakeBackground(0) : nullptr;
        const bool made = base && m_pane->RenderTo(output, base);
        ReleaseImage(base);
        if (made) return output;
        ReleaseImage(output);
        return nullptr;
    });
}

void CMosaicMakerDlg::OnOK()
{
    // The layout deletes this dialog: nothing of it may be touched afterwards.
    if (m_layout) m_layout->CloseMakerDialog();
}

void CMosaicMakerDlg::OnCancel()
{
    // Cancel closes exactly as Done does; grid changes already applied to the layout stay.
    if (m_layout) m_layout->CloseMakerDialog();
}

const win::MessageMap* CMosaicMakerDlg::GetMessageMap() const
{
    using D = CMosaicMakerDlg;
    // Built once on the first call and chained to CDialog's map; both checkboxes share one
    // handler.
    static const win::MessageMap map(CDialog::GetMessageMap(),
                                     {
                                         win::on::Control(BN_CLICKED, kSky, &D::OnSkyOrGround),
                                         win::on::Control(BN_CLICKED, kGround, &D::OnSkyOrGround),
                                         win::on::Control(BN_CLICKED, kSelect, &D::OnSelectColour),
                                         win::on::Control(BN_CLICKED, kOpen, &D::OnOpenPicture),
                                         win::on::Control(BN_CLICKED, kMake, &D::OnMake),
                                         win::on::Control(BN_CLICKED, kColorRadio, &D::OnColourRadio),
                                         win::on::Control(BN_CLICKED, kImageRadio, &D::OnImageRadio),
                                     });
    return &map;
}

void RegisterMosaicResources()
{
    win::ResourceModule& app = win::Resources::App();
    // A registered maker template is taken to mean everything below is registered too, so the
    // calls from OpenMakerDialog and Refresh add each resource only once.
    if (app.FindDialog(CMosaicMakerDlg::kTemplateId)) return;
    using win::ControlKind;
    using win::ControlTemplate;
    using D = CMosaicMakerDlg;
    win::DialogTemplate maker;
    maker.id = D::kTemplateId;
    maker.caption = "Grivelle Maker";
    maker.size = SIZE{260, 250};
    maker.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    // WS_GROUP starts each control group; the two radios form the group that DDX_Radio reads,
    // starting at kColorRadio.
    maker.controls = {
        ControlTemplate(0xFFFF, ControlKind::Static, RECT{10, 12, 110, 28}, "Number of Tiles"),
        ControlTemplate(D::kTileCount, ControlKind::Edit, RECT{115, 10, 165, 30}, "", WS_GROUP),
        ControlTemplate(D::kSky, ControlKind::CheckBox, RECT{10, 40, 80, 56}, "Sky", WS_GROUP),
        ControlTemplate(D::kGround, ControlKind::CheckBox, RECT{90, 40, 170, 56}, "Ground"),
        ControlTemplate(0xFFFF, ControlKind::Static, RECT{10, 70, 80, 86}, "Resolution"),
        ControlTemplate(D::kResolution, ControlKind::Slider, RECT{80, 64, 200, 92}, "", WS_GROUP),
        ControlTemplate(D::kPercentText, ControlKind::Static, RECT{205, 70, 250, 86}, ""),
        ControlTemplate(D::kSizeText, ControlKind::Static, RECT{80, 96, 250, 112}, ""),
        ControlTemplate(D::kColorRadio, ControlKind::RadioButton, RECT{10, 124, 150, 140}, "Background color", WS_GROUP),
        ControlTemplate(D::kImageRadio, ControlKind::RadioButton, RECT{10, 150, 150, 166}, "Background image"),
        ControlTemplate(D::kSelect, ControlKind::PushButton, RECT{160, 120, 240, 142}, "Select", WS_GROUP),
        ControlTemplate(D::kOpen, ControlKind::PushButton, RECT{160, 146, 240, 168}, "Open"),
        ControlTemplate(D::kMake, ControlKind::PushButton, RECT{10, 210, 80, 234}, "Make", WS_GROUP),
        ControlTemplate(IDOK, ControlKind::DefPushButton, RECT{90, 210, 160, 234}, "Done"),
        ControlTemplate(IDCANCEL, ControlKind::PushButton, RECT{170, 210, 240, 234}, "Cancel"),
    };
    app.AddDialog(std::move(maker));

    win::DialogTemplate pane;
    pane.id = CMosaicPreviewPane::kTemplateId;
    pane.caption = "";
    pane.size = SIZE{320, 200};
    pane.style = WS_POPUP | WS_BORDER;
    app.AddDialog(std::move(pane));

    using Item = win::MenuItemTemplate;
    using P = CMosaicPreviewPane;
    win::MenuTemplate menu;
    menu.items = {Item(0, "Preview", MF_POPUP,
                       {Item(P::kDockLeft, "Dock left"), Item(P::kDockRight, "Dock right"),
                        Item(P::kDockBottom, "Dock bottom"), Item(), Item(P::kBackgroundPan, "Background pan"),
                        Item(P::kBackgroundZoom, "Background zoom"), Item(P::kBackgroundRotate, "Background rotate"),
                        Item(), Item(P::kForegroundPan, "Forground pan"), Item(P::kForegroundZoom, "Forground zoom"),
                        Item(P::kForegroundFit, "Forground zoom to fit")})};
    // The pane's popup menu and its zoom and rotate cursors are registered under the pane's ids.
    app.AddMenu(P::kMenuId, menu);
    app.AddCursor(P::kZoomCursor);
    app.AddCursor(P::kRotateCursor);
}
