/*
 * Builds the stitch bar's resources and runs the bar. AddStitchBarResources registers the frame
 * class, dialog 103 and its strings, and draws every button picture in code. CStitchBar keeps the
 * output ratio, a slider position of 0 to 50 that maps to ratios of 0.1 to 2.0, and an idle flag
 * that turns the Stitch button into Stop. It reads and writes the super manager's output scale and
 * flags, and asks the manager each time whether Stitch, Blend and Settings may act. The label
 * texts are computed and stored even when the controls could not be attached, and any method that
 * touches a control first checks m_controlsReady, which InitControls sets.
 */
#include "app/shell/stitch_bar.h"

#include "app/manager/image_chain.h"
#include "app/manager/super_manager.h"
#include "app/camera/cam_info.h"
#include "app/shell/app_pictures.h"
#include "app/shell/img_browser.h"
#include "core/logger.h"
#include "imaging/image.h"
#include "platform/win/frames/control_bars.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/gdi/pictures.h"
#include "platform/win/window/resources.h"
#include "platform/win/window/system.h"
#include "platform/win/window/window_system.h"
#include "projectgraph/framegrp/image_group.h"

#include <cmath>
#include <cstring>
#include <cstdio>

namespace {

// The slider's top position: with kOneToOne at 25, position 50 maps to ratio 2.0.
constexpr int kSliderMax = 50;
constexpr int kOneToOne = 25;  // slider position of ratio 1.0
// LimitOutputSize shrinks the ratio when the panorama width at the bar's ratio exceeds this.
constexpr float kWidthLimit = 10000.0f;
// Registered by AddStitchBarResources and named by the kFrame control of dialog 103, so the class
// is registered before the dialog template is added.
constexpr const char* kFrameClass = "FendrakeStitchBarFrame";

constexpr COLORREF kRatioColour = RGB(30, 30, 80);
constexpr COLORREF kSizeColour = RGB(40, 40, 100);
constexpr COLORREF kFrameFill = RGB(190, 190, 190);

// Pictures of the buttons: 250/249/255/256 Load (up, down, focus,
// disabled), 252/251/257/258 Stitch idle, 264 Stitch running, 254/253/259/260
// Blend.
constexpr UINT kLoadPics[4] = {250, 249, 255, 256};
constexpr UINT kStitchPics[4] = {252, 251, 257, 258};
constexpr UINT kStitchRunning = 264;
constexpr UINT kBlendPics[4] = {254, 253, 259, 260};

// Half up, as the labels round.
int RoundHalfUp(float v)
{
    // Halves go up, for example 12.5 to 13 and -0.5 to 0.
    return static_cast<int>(std::floor(v + 0.5f));
}

// The button pictures of the bar, drawn from the command's own picture
// (doubled, on the left) and its name: raised when up; sunken and one pixel
// on when pressed; with a dotted frame when it has the focus; embossed when
// greyed. The running Stitch button shows the stop picture and "Stop".
enum class Look { Up, Down, Focus, Disabled };

// Returns a new 96 by 40 three-channel image, and the caller must release it.
// AddStitchBarResources does so after each AddBitmap.
Image* MakeButtonPicture(AppPicture which, const char* label, COLORREF face, Look look)
{
    constexpr int kW = 96, kH = 40, kScale = 2;
    auto* image = new Image(kW, kH, 3);
    CDC dc(image);
    const CRect all(0, 0, kW, kH);
    // A disabled button uses the system button face instead of its own colour.
    dc.FillSolidRect(0, 0, kW, kH, look == Look::Disabled ? GetSysColor(COLOR_BTNFACE) : face);
    if (look == Look::Down) {
        // A pressed button gets one sunken edge. The other looks get a raised double edge, outer
        // highlight and dark shadow, inner face and shadow.
        dc.Draw3dRect(&all, GetSysColor(COLOR_3DDKSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT));
    } else {
        dc.Draw3dRect(&all, GetSysColor(COLOR_BTNHIGHLIGHT), GetSysColor(COLOR_3DDKSHADOW));
        CRect inner = all;
        inner.DeflateRect(1, 1);
        dc.Draw3dRect(&inner, face, GetSysColor(COLOR_BTNSHADOW));
    }
    // A pressed button moves its picture and text one pixel right and down.
    const int shift = look == Look::Down ? 1 : 0;
    RefPtr<Image> picture = RefPtr<Image>::adopt(win::PictureFromXpm(AppPictureXpm(which)));
    // When the XPM gives no picture, the button carries only its label.
    if (picture) {
        // The picture doubled: each pixel a 2 x 2 block, the key colour left out.
        RefPtr<Image> doubled = RefPtr<Image>::adopt(new Image(picture->GetWidth() * kScale, picture->GetHeight() * kScale, 3));
        // Each target pixel reads source pixel (x/2, y/2), so doubled pixel (5, 3) comes from
        // source (2, 1).
        for (int y = 0; y < doubled->GetHeight(); ++y)
            for (int x = 0; x < doubled->GetWidth(); ++x)
                std::memcpy(doubled->GetData() + static_cast<size_t>(y) * doubled->GetRowByte() + x * 3,
                            picture->GetData() + static_cast<size_t>(y / kScale) * picture->GetRowByte() + (x / kScale) * 3,
                            3);
        // The picture starts 6 pixels from the left and is centred vertically: a 16-pixel-high
        // picture doubles to 32 and sits at y 4.
        win::DrawButtonPicture(dc, *doubled, 0, doubled->GetWidth(), 6 + shift, (kH - doubled->GetHeight()) / 2 + shift,
                               look == Look::Disabled);
    }
    // The label box starts at x 42, right of the picture, and ends 4 pixels short of the right
    // edge.
    CRect text(42 + shift, shift, kW - 4 + shift, kH + shift);
    dc.SetBkMode(TRANSPARENT);
    // A disabled label first draws a highlight copy one pixel down and to the right, then grey
    // text over it, which gives the embossed look.
    if (look == Look::Disabled) {
        CRect shadow = text;
        shadow.OffsetRect(1, 1);
        dc.SetTextColor(GetSysColor(COLOR_BTNHIGHLIGHT));
        dc.DrawText(label, &shadow, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    }
    dc.SetTextColor(GetSysColor(look == Look::Disabled ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
    dc.DrawText(label, &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    if (look == Look::Focus) {
        CRect focus = all;
        focus.DeflateRect(4, 4);
        dc.DrawFocusRect(&focus);
    }
    return image;
}

}  // namespace

void AddStitchBarResources(win::ResourceModule& module)
{
    win::WindowClass frameClass;
    frameClass.name = kFrameClass;
    frameClass.backgroundColor = -1;
    win::WindowSystem::Get().RegisterClass(frameClass);

    using win::ControlKind;
    using win::ControlTemplate;
    win::DialogTemplate bar;
    bar.id = 103;
    bar.size = SIZE{120, 420};
    bar.style = WS_CHILD;
    // The three push buttons are each 96 by 40, the size MakeButtonPicture draws, and
    // SizeToContent sizes them to those pictures.
    bar.controls = {
        ControlTemplate(CStitchBar::kLoad, ControlKind::PushButton, RECT{12, 16, 108, 56}, "Load"),
        ControlTemplate(CStitchBar::kStitch, ControlKind::PushButton, RECT{12, 64, 108, 104}, "Stitch"),
        ControlTemplate(CStitchBar::kBlend, ControlKind::PushButton, RECT{12, 112, 108, 152}, "Blend"),
        ControlTemplate(CStitchBar::kSlider, ControlKind::Slider, RECT{12, 160, 108, 184}),
        ControlTemplate(CStitchBar::kRatio, ControlKind::Static, RECT{12, 190, 108, 206}, ""),
        ControlTemplate(CStitchBar::kWidth, ControlKind::Static, RECT{12, 210, 108, 226}, ""),
        ControlTemplate(CStitchBar::kHeight, ControlKind::Static, RECT{12, 230, 108, 246}, ""),
        ControlTemplate(CStitchBar::kSettings, ControlKind::OwnerDrawButton, RECT{12, 256, 108, 280}, "Settings"),
        ControlTemplate(CStitchBar::kSummary, ControlKind::Static, RECT{12, 288, 108, 400}, ""),
        // Last, so that it lies under the others; it paints nothing itself:
        // the bar fills and outlines it with its own background.
        ControlTemplate(CStitchBar::kFrame, ControlKind::Custom, RECT{4, 4, 116, 412}, "", 0, 0, kFrameClass),
    };
    module.AddDialog(std::move(bar));

    // Each set lists its four ids in the order Up, Down, Focus, Disabled, which matches the looks
    // array below and the argument order of LoadBitmaps in InitControls.
    const struct {
        const UINT* ids;
        AppPicture picture;
        const char* label;
        COLORREF face;
    } sets[] = {{kLoadPics, AppPicture::LoadImages, "Load", RGB(214, 230, 214)},
                {kStitchPics, AppPicture::Stitch, "Stitch", RGB(214, 214, 238)},
                {kBlendPics, AppPicture::Blend, "Blend", RGB(238, 224, 208)}};
    for (const auto& set : sets) {
        const Look looks[4] = {Look::Up, Look::Down, Look::Focus, Look::Disabled};
        for (int k = 0; k < 4; ++k) {
            Image* picture = MakeButtonPicture(set.picture, set.label, set.face, looks[k]);
            module.AddBitmap(set.ids[k], picture);
            ReleaseImage(picture);
        }
    }
    // The running Stitch button has only the Up look; LoadStitchPictures loads this single bitmap
    // for every state.
    Image* running = MakeButtonPicture(AppPicture::StopStitching, "Stop", RGB(244, 214, 150), Look::Up);
    module.AddBitmap(kStitchRunning, running);
    ReleaseImage(running);

    // The stitch driver's loop question.
    module.AddString(40019, "It seems that the first and the last images have overlap\n(the panorama is a loop). Please confirm.");
    // These strings are keyed by control id. By the MFC convention, the text before the newline is
    // the status prompt and the text after it is the tooltip.
    module.AddString(CStitchBar::kLoad, "Load images to Pellicot\nLoad images");
    module.AddString(CStitchBar::kStitch, "Stitch images in Pellicot\nStitch images");
    module.AddString(CStitchBar::kBlend, "Blend images to make final panorama\nBlend images");
    module.AddString(CStitchBar::kSettings, "Change stitching options\nStitch settings");
}

CStitchBar::CStitchBar()
{
    // Without a manager, the ratio keeps its 0.75 default; either way the slider follows the
    // ratio.
    if (SuperManager* manager = GetSuperManager()) m_ratio = manager->GetOutputScale();
    m_sliderPos = RatioToSlider(m_ratio);
}

float CStitchBar::SliderToRatio(int pos)
{
    // Below 25 the scale is linear from 0.1 to 1.0, so position 10 gives 0.1 + 10 × 0.036 = 0.46.
    // From 25 up, each step adds 0.04, so 35 gives 1.4 and 50 gives 2.0.
    if (pos < kOneToOne) return 0.1f + pos * 0.9f / kOneToOne;
    return 1.0f + static_cast<float>(pos - kOneToOne) / kOneToOne;
}

int CStitchBar::RatioToSlider(float ratio)
{
    // This is the inverse, rounded to the nearest step: ratio 0.75 gives 0.65 × 25 / 0.9 = 18.06,
    // so position 18, and ratio 1.4 gives 35. It does no clamping, so ratios above 2.0 give
    // positions above 50.
    const float p = ratio >= 1.0f ? kOneToOne + (ratio - 1.0f) * kOneToOne : (ratio - 0.1f) * kOneToOne / 0.9f;
    return static_cast<int>(p + 0.5f);
}

void CStitchBar::InitControls()
{
    if (m_hWnd) {
        // The && stops at the first control that fails to subclass. m_controlsReady then stays
        // false, and SetLabel, LoadStitchPictures and OnUpdateCmdUI return early from then on.
        m_controlsReady = m_slider.SubclassDlgItem(kSlider, this) && m_ratioLabel.SubclassDlgItem(kRatio, this) &&
                          m_widthLabel.SubclassDlgItem(kWidth, this) && m_heightLabel.SubclassDlgItem(kHeight, this) &&
                          m_summaryLabel.SubclassDlgItem(kSummary, this);
        if (m_controlsReady) {
            m_slider.SetRange(0, kSliderMax, FALSE);
            m_slider.SetPageSize(1);
            m_slider.SetTicFreq(5);
            SetWindowText("");
            m_ratioLabel.SetColor(kRatioColour);
            m_widthLabel.SetColor(kSizeColour);
            m_heightLabel.SetColor(kSizeColour);
            m_summaryLabel.SetColor(kSizeColour);
            // Each bitmap button is attached to its dialog control, given the pictures drawn into
            // the resources and sized to them; the result of subclassing m_settings is not
            // checked.
            m_load.AutoLoad(kLoad, this);
            m_load.LoadBitmaps(kLoadPics[0], kLoadPics[1], kLoadPics[2], kLoadPics[3]);
            m_load.SizeToContent();
            m_stitch.AutoLoad(kStitch, this);
            LoadStitchPictures();
            m_stitch.SizeToContent();
            m_blend.AutoLoad(kBlend, this);
            m_blend.LoadBitmaps(kBlendPics[0], kBlendPics[1], kBlendPics[2], kBlendPics[3]);
            m_blend.SizeToContent();
            m_settings.SubclassDlgItem(kSettings, this);
        } else {
            Logger::log("ERROR CStitchBar::InitControls: dialog 103 lacks the bar's controls", 1);
        }
    }
    // These run even without controls, so that the stored texts and the size flag are filled in.
    ShowRatio();
    ShowOutputSize();
    UpdateSettingsText();
    m_sliderPos = RatioToSlider(m_ratio);
    if (m_controlsReady) m_slider.SetPos(m_sliderPos);
    // The enabling the idle updates keep, from the start.
    OnUpdateCmdUI(nullptr, FALSE);
}

void CStitchBar::LoadStitchPictures()
{
    if (!m_controlsReady) return;
    // An idle bar gets the four Stitch pictures; a running bar shows the Stop picture in every
    // state.
    if (m_idle) m_stitch.LoadBitmaps(kStitchPics[0], kStitchPics[1], kStitchPics[2], kStitchPics[3]);
    else m_stitch.LoadBitmaps(kStitchRunning);
    m_stitch.Invalidate();
}

bool CStitchBar::CanStartStitch()
{
    SuperManager* manager = GetSuperManager();
    // A worker still running (a stopped run's last pair or matching) keeps
    // its records until its report: no new run meanwhile.
    return manager && manager->CanStitch() && !manager->IsWorkerActive();
}

bool CStitchBar::CanBlend()
{
    SuperManager* manager = GetSuperManager();
    if (!manager || manager->IsBusy()) return false;
    ImageGroup* group = manager->GetImageGroup(false);
    // Blending needs a manager that is not busy and an image group with at least two merged
    // images.
    return group && group->GetNumbMergedImages() >= 2;
}

bool CStitchBar::CanChangeSettings()
{
    SuperManager* manager = GetSuperManager();
    // Settings are also blocked while a pair window is open.
    return manager && !manager->IsBusy() && !manager->GetPairWindow();
}

void CStitchBar::OnStitch()
{
    SuperManager* manager = GetSuperManager();
    if (!manager) return;
    // The button toggles. Starting sets m_idle to 0 and swaps in the Stop picture before
    // DoStitching. Stopping only swaps the picture back and changes kFlagStopped in the manager's
    // flags; it calls nothing on the run itself.
    if (m_idle) {
        // Photographs still arriving: the run starts once they are all in.
        if (manager->FramesAreArriving()) {
            manager->StitchWhenFramesAreIn();
            return;
        }
        // When a start is refused, nothing changes and m_idle stays 1.
        if (!CanStartStitch() || !StitchPrecondition()) return;
        m_idle = 0;
        LoadStitchPictures();
        manager->ModifyFlags(kFlagStopped, 0);
        manager->DoStitching();
    } else {
        m_idle = 1;
        LoadStitchPictures();
        manager->ModifyFlags(0, kFlagStopped);
    }
}

void CStitchBar::SetStitchRunning(bool idle)
{
    // For idle false with m_idle 1, true differs from false, so OnStitch runs. The start can still
    // be refused, leaving m_idle at 1.
    if ((m_idle != 0) != idle) OnStitch();
}

void CStitchBar::OnBlend()
{
    SuperManager* manager = GetSuperManager();
    if (!manager) return;
    // The manager's output scale takes the bar's ratio before blending, so the panorama is made at
    // the size the labels show.
    manager->SetOutputScale(m_ratio);
    manager->ModifyFlags(0, kFlagBlendStage);
    // The crop follows a finished blend; an elastic blend still running
    // crops when it ends, and a blend that did not happen crops nothing.
    if (manager->BlendPanorama() && !manager->IsWorkerActive()) manager->ToggleFrontViewCrop();
}

void CStitchBar::OnLoad()
{
    SuperManager* manager = GetSuperManager();
    if (!manager) return;
    // The tray is shown before the browser.
    manager->ShowImageTray();
    manager->ShowImageBrowser(0, true);
}

void CStitchBar::OnSettings()
{
    if (SuperManager* manager = GetSuperManager()) manager->ShowStitchSettings(true);
}

void CStitchBar::SetLabel(ColorLabel& label, const std::string& text, bool show)
{
    if (!m_controlsReady) return;
    // The label is hidden and its text replaced, and it is shown again only when show is true;
    // with show false it stays hidden but holds the new text.
    label.ShowWindow(SW_HIDE);
    label.SetWindowText(text.c_str());
    if (show) label.ShowWindow(SW_SHOW);
}

void CStitchBar::SetRatio(float ratio)
{
    m_ratio = ratio;
    m_sliderPos = RatioToSlider(m_ratio);
    if (m_controlsReady) m_slider.SetPos(m_sliderPos);
    ShowRatio();
    ShowOutputSize();
}

void CStitchBar::ShowRatio()
{
    char text[32];
    // For example, ratio 0.75 gives "R: 75%".
    std::snprintf(text, sizeof text, "R: %d%%", RoundHalfUp(m_ratio * 100.0f));
    m_ratioText = text;
    SetLabel(m_ratioLabel, m_ratioText, true);
}

void CStitchBar::ShowOutputSize()
{
    SuperManager* manager = GetSuperManager();
    int width = 0, height = 0;
    // The manager's scale is set to the bar's ratio only long enough to read the panorama size,
    // then restored, so the manager's own scale is unchanged. With no manager the size is 0 by 0.
    const float scale = manager ? manager->GetOutputScale() : 0.0f;
    if (manager) {
        // The panorama's size at the bar's ratio.
        manager->SetOutputScale(m_ratio);
        manager->GetPanoramaSize(&width, &height);
        manager->SetOutputScale(scale);
    }
    // When the size is not valid, the previous width and height texts are kept but their labels
    // are hidden.
    m_sizeShown = width >= 1 && height > 0;
    if (m_sizeShown) {
        char text[32];
        std::snprintf(text, sizeof text, "w: %d", width);
        m_widthText = text;
        std::snprintf(text, sizeof text, "h: %d", height);
        m_heightText = text;
    }
    SetLabel(m_widthLabel, m_widthText, m_sizeShown);
    SetLabel(m_heightLabel, m_heightText, m_sizeShown);
}

void CStitchBar::LimitOutputSize()
{
    SuperManager* manager = GetSuperManager();
    int width = 0, height = 0;
    if (manager) {
        const float scale = manager->GetOutputScale();
        manager->SetOutputScale(m_ratio);
        manager->GetPanoramaSize(&width, &height);
        manager->SetOutputScale(scale);
    }
    // This only ever shrinks the ratio. A width of 20000 at ratio 1.0 gives 1.0 × 10000 / 20000 =
    // 0.5; a width at or under the limit leaves the ratio as it is.
    if (width > kWidthLimit) m_ratio *= kWidthLimit / static_cast<float>(width);
    // SetRatio moves the slider to the rounded position and refreshes the ratio and size labels.
    SetRatio(m_ratio);
}

void CStitchBar::UpdateSettingsText()
{
    SuperManager* manager = GetSuperManager();
    std::string text;
    if (manager) {
        const StitchSettings* settings = manager->GetStitchSettings();
        // The camera summary comes first; the runtime distortion line is added only when there is
        // no camera info.
        if (CamInfo* info = manager->GetCamInfo()) {
            char summary[256] = {};
            info->GetSummaryText(summary, sizeof summary);
            text += summary;
        } else if (settings->runtimeDistortion) {
            text += "RuntimeDC:Y\n";
        }
        char line[32];
        // Focal types 0 to 4 each add one line, and any other value adds none. For example, type 2
        // with focal length 28.5 gives "F: 29".
        switch (settings->focalType) {
        case 0: text += "F: same\n"; break;
        case 1: text += "F: diff\n"; break;
        case 2:
            std::snprintf(line, sizeof line, "F: %d\n", RoundHalfUp(settings->focalLength));
            text += line;
            break;
        case 3: text += "F: Exif\n"; break;
        case 4:
            std::snprintf(line, sizeof line, "F: Exif %d\n", RoundHalfUp(settings->focalLength));
            text += line;
            break;
        default: break;
        }
        text += manager->IsElasticBlend() ? "Blend: Elastic\n" : "Blend: Fixed\n";
    }
    m_settingsText = text;
    SetLabel(m_summaryLabel, m_settingsText, true);
}

void CStitchBar::OnSliderMoved(int pos)
{
    // Out-of-range positions are clamped, so 60 becomes 50 and gives ratio 2.0.
    m_sliderPos = std::max(0, std::min(kSliderMax, pos));
    m_ratio = SliderToRatio(m_sliderPos);
    ShowRatio();
    ShowOutputSize();
    UpdateSettingsText();
}

void CStitchBar::OnHScroll(UINT code, UINT pos, CWnd* scrollCtrl)
{
    // Only scrolls from the slider count. Thumb tracking uses the position the message carries,
    // and the end of tracking reads the control's own position.
    if (!scrollCtrl || scrollCtrl->GetDlgCtrlID() != static_cast<int>(kSlider)) return;
    if (code == TB_THUMBTRACK) OnSliderMoved(static_cast<int>(pos));
    else if (code == TB_ENDTRACK) OnSliderMoved(m_slider.GetPos());
}

BOOL CStitchBar::OnCommand(WPARAM wParam, LPARAM lParam)
{
    switch (LOWORD(wParam)) {
    case kLoad: OnLoad(); return TRUE;
    case kStitch: OnStitch(); return TRUE;
    // Blend and Settings are checked again when the command arrives, even with their buttons
    // enabled. These ids always return TRUE so that the command stops here.
    case kBlend: if (CanBlend()) OnBlend(); return TRUE;
    case kSettings: if (CanChangeSettings()) OnSettings(); return TRUE;
    default: return CDialogBar::OnCommand(wParam, lParam);
    }
}

void CStitchBar::OnUpdateCmdUI(CFrameWnd*, BOOL)
{
    if (!m_controlsReady) return;
    SuperManager* manager = GetSuperManager();
    // Stop stays available while a run goes; a new run waits for the worker.
    m_stitch.EnableWindow(manager && (m_idle ? CanStartStitch() : TRUE));
    m_load.EnableWindow(TRUE);
    const bool blend = CanBlend();
    m_blend.EnableWindow(blend);
    // The slider is enabled only when blending is possible.
    m_slider.EnableWindow(blend);
    m_settings.EnableWindow(CanChangeSettings());
}

BOOL CStitchBar::OnEraseBkgnd(CDC* dc)
{
    if (!dc) return FALSE;
    CRect client;
    GetClientRect(&client);
    // The whole client area gets the button face first. The frame is then outlined, and the grey
    // fill starts 8 pixels below its top and stops 2 pixels short of its right side.
    dc->FillSolidRect(client.left, client.top, client.Width(), client.Height(), GetSysColor(COLOR_BTNFACE));
    if (CWnd* frame = GetDlgItem(kFrame)) {
        RECT r;
        frame->GetWindowRect(&r);
        ScreenToClient(&r);
        dc->Draw3dRect(&r, GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT));
        r.top += 8;
        r.right -= 2;
        dc->FillSolidRect(r.left, r.top, r.right - r.left, r.bottom - r.top, kFrameFill);
    }
    // Returning TRUE tells Windows that the background has been erased.
    return TRUE;
}

void CStitchBar::OnDrawItem(int id, LPDRAWITEMSTRUCT dis)
{
    // Only the Settings button is drawn here; every other owner-drawn item goes to the base class.
    if (id == static_cast<int>(kSettings) && dis) DrawSettingsButton(dis);
    else CDialogBar::OnDrawItem(id, dis);
}

void CStitchBar::DrawSettingsButton(const DRAWITEMSTRUCT* item)
{
    CDC* dc = item->hDC;
    if (!dc) return;
    CRect r = item->rcItem;
    const bool selected = (item->itemState & ODS_SELECTED) != 0;
    // The push-button frame, pushed while selected.
    dc->Draw3dRect(&r, GetSysColor(selected ? COLOR_BTNSHADOW : COLOR_BTNHIGHLIGHT),
                   GetSysColor(selected ? COLOR_BTNHIGHLIGHT : COLOR_3DDKSHADOW));
    CRect face = r;
    face.DeflateRect(2, 2);
    COLORREF fill, ink;
    int shift = 0;
    const bool disabled = (item->itemState & ODS_DISABLED) != 0;
    // The order of the checks decides the look: selected first, then focus, then disabled, then
    // normal. A selected button also moves its text 2 pixels.
    if (selected) {
        fill = RGB(150, 153, 150);
        ink = RGB(0, 0, 150);
        shift = 2;
    } else if (item->itemState & ODS_FOCUS) {
        fill = RGB(150, 160, 150);
        ink = RGB(255, 0, 0);
    } else if (disabled) {
        fill = RGB(191, 191, 191);
        ink = RGB(128, 128, 128);
    } else {
        fill = RGB(210, 215, 210);
        ink = RGB(0, 0, 255);
    }
    dc->FillSolidRect(face.left, face.top, face.Width(), face.Height(), fill);
    char text[64] = {};
    // The label is read from the button itself, at most 63 characters.
    if (CWnd* button = GetDlgItem(kSettings)) button->GetWindowText(text, sizeof text);
    dc->SetBkMode(TRANSPARENT);
    const UINT format = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
    // Disabled text gets a white copy one pixel down and to the right beneath the grey.
    if (disabled) {
        CRect shadow = r;
        shadow.OffsetRect(1, 1);
        dc->SetTextColor(RGB(255, 255, 255));
        dc->DrawText(text, &shadow, format);
    }
    CRect place = r;
    place.OffsetRect(shift, shift);
    dc->SetTextColor(ink);
    dc->DrawText(text, &place, format);
}
