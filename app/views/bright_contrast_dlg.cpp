/*
 * Links a brightness, contrast and gamma dialog to one target at a time: either a DataViewer or an
 * ImageFrame's colour control. Per-channel values are kept in four-slot arrays. Each setter copies
 * them from the target and shows them on the sliders through the position mappings. A finished
 * slider move goes back through SliderMoved and Send: to the viewer as a notification, or to the
 * frame's colour control followed by a remap. ShowSliders also caches the positions, so
 * GetSliderPos works before the window exists.
 */
#include "app/views/bright_contrast_dlg.h"

#include "platform/imgcore/color_ctrl.h"
#include "platform/win/controls/controls.h"
#include "platform/win/window/resources.h"
#include "projectgraph/framegrp/image_frame.h"
#include "worldmap/data_viewer.h"

#include <bit>
#include <cstdint>
#include <cstdio>

// Slider positions run from 0 to 100, with 50 as neutral. Brightness spans -50..50 and contrast
// 0..2, while gamma is reversed: position 0 is gamma 2 and position 100 is gamma 0.
int BrightnessFromPosition(int position) { return position - 50; }
float ContrastFromPosition(int position) { return static_cast<float>(position) / 50.0f; }
float GammaFromPosition(int position) { return static_cast<float>(100 - position) / 50.0f; }
int PositionFromBrightness(int brightness) { return brightness + 50; }
// Both inverse mappings truncate. For example, contrast 1.23 gives 61.5, which becomes position
// 61, and reading position 61 back gives 1.22.
int PositionFromContrast(float contrast) { return static_cast<int>(50.0f * contrast); }
int PositionFromGamma(float gamma) { return static_cast<int>(100.0f - 50.0f * gamma); }

namespace {

// The slot order in this array is brightness, contrast, gamma. Both m_positions and SliderMoved
// depend on it.
constexpr UINT kSliders[3] = {CBrightContrastDlg::kBrightnessSlider, CBrightContrastDlg::kContrastSlider,
                              CBrightContrastDlg::kGammaSlider};

int SliderSlot(UINT slider)
{
    for (int i = 0; i < 3; ++i)
        if (kSliders[i] == slider) return i;
    // Any id that is not one of the three sliders returns -1, which every caller treats as
    // "ignore".
    return -1;
}

}  // namespace

void CBrightContrastDlg::RadioFromChannelIndex(int index)
{
    // Last changed channel 0, 1, 2 are red, green, blue; anything else all.
    m_channel = index >= 0 && index <= 2 ? index + 1 : 0;
    // Without a window only m_channel changes, and the radio is checked once the dialog exists.
    if (m_hWnd) CheckRadioButton(kRadioRgb, kRadioRgb + 3, kRadioRgb + static_cast<UINT>(m_channel));
}

void CBrightContrastDlg::SetDataViewer(DataViewer* viewer)
{
    // Only one target is held at a time, so selecting a viewer drops any frame.
    m_frame = nullptr;
    m_viewer = viewer;
    if (!viewer) {
        // With no viewer, Reset restores neutral values on the dialog alone; Send finds no target
        // and does nothing.
        Reset();
        ShowName("None");
        return;
    }
    for (int c = 0; c < 4; ++c) {
        m_gamma[c] = viewer->GetGamma(c);
        m_contrast[c] = viewer->GetContrast(c);
        m_brightness[c] = viewer->GetBrightness(c);
    }
    char name[256] = {};
    name[1] = static_cast<char>(255);  // the buffer's capacity, read as an unsigned byte
    viewer->Notify(18, nullptr, reinterpret_cast<std::uintptr_t>(name));
    // The terminator is forced in case the filled buffer is not terminated.
    name[255] = '\0';
    ShowName(name);
    // Starting at 3 means that if the viewer leaves the value untouched, the RGB radio is chosen.
    int channel = 3;
    viewer->Notify(20, nullptr, reinterpret_cast<std::uintptr_t>(&channel));
    RadioFromChannelIndex(channel);
    ShowSliders();
}

void CBrightContrastDlg::SetImageFrame(ImageFrame* frame, int position)
{
    m_viewer = nullptr;
    m_frame = frame;
    // A null frame only shows "None"; unlike SetDataViewer, it keeps the previous values.
    if (!frame) {
        ShowName("None");
        return;
    }
    const ColorCtrl* colors = frame->GetColorCtrl();
    for (int c = 0; c < 4; ++c) {
        m_gamma[c] = colors->GetGamma(c);
        m_contrast[c] = colors->GetContrast(c);
        m_brightness[c] = colors->GetBrightness(c);
    }
    char name[64];
    std::snprintf(name, sizeof name, "Pellicot: # %d", position);
    ShowName(name);
    RadioFromChannelIndex(colors->GetLastUpdatedChannel());
    ShowSliders();
}

void CBrightContrastDlg::ReleaseTarget(const void* target)
{
    // Only the current target is released; any other pointer, or null, leaves the dialog as it is.
    if (!target) return;
    if (target != static_cast<const void*>(m_viewer) && target != static_cast<const void*>(m_frame)) return;
    m_viewer = nullptr;
    m_frame = nullptr;
    ShowName("None");
}

void CBrightContrastDlg::ShowName(const char* name)
{
    if (m_hWnd) SetDlgItemText(kWindowName, name);
}

void CBrightContrastDlg::ShowSliders()
{
    // Positions are cached before the window check, so GetSliderPos can report them while the
    // dialog is closed.
    const int c = ChannelIndex();
    m_positions[0] = PositionFromBrightness(m_brightness[c]);
    m_positions[1] = PositionFromContrast(m_contrast[c]);
    m_positions[2] = PositionFromGamma(m_gamma[c]);
    if (!m_hWnd) return;
    for (int i = 0; i < 3; ++i)
        if (auto* slider = dynamic_cast<CSliderCtrl*>(GetDlgItem(kSliders[i]))) slider->SetPos(m_positions[i]);
}

int CBrightContrastDlg::GetSliderPos(UINT slider) const
{
    const int slot = SliderSlot(slider);
    if (slot < 0) return -1;
    if (m_hWnd)
        if (auto* control = dynamic_cast<CSliderCtrl*>(GetDlgItem(slider))) return control->GetPos();
    return m_positions[slot];
}

void CBrightContrastDlg::Send(int event, float value)
{
    if (m_viewer) {
        // The viewer receives the float's bit pattern as the notification value.
        m_viewer->Notify(event, nullptr, std::bit_cast<uint32_t>(value));
        return;
    }
    if (!m_frame) return;
    ColorCtrl* colors = m_frame->GetColorCtrl();
    bool changed = false;
    // Each event range maps to one setter, and the channel is the event minus the range's base:
    // 2–5 gamma, 6–9 contrast, 10–13 brightness, with 14 resetting all.
    if (event >= 2 && event <= 5) changed = colors->SetGamma(value, event - 2);
    else if (event >= 6 && event <= 9) changed = colors->SetContrast(value, event - 6);
    else if (event >= 10 && event <= 13) changed = colors->SetBrightness(static_cast<char>(static_cast<int>(value)), event - 10);
    else if (event == 14) changed = colors->ResetBCG();
    // The frame's colour table is rebuilt and its images remapped only when the setter reports a
    // change.
    if (changed) {
        m_frame->ResetAotoColorTab();
        m_frame->RemapImages();
    }
}

void CBrightContrastDlg::SliderMoved(UINT slider, int position)
{
    const int slot = SliderSlot(slider);
    // Moves are dropped while no target is held.
    if (slot < 0 || (!m_viewer && !m_frame)) return;
    m_positions[slot] = position;
    const int c = ChannelIndex();
    // Radio RGB, Red, Green, Blue -> colour-control index 3, 0, 1, 2; the
    // event is the slider's base plus that index.
    if (slot == 0) {
        m_brightness[c] = BrightnessFromPosition(position);
        Send(10 + c, static_cast<float>(m_brightness[c]));
    } else if (slot == 1) {
        m_contrast[c] = ContrastFromPosition(position);
        // For example, the Red radio with the contrast slider at 75 stores 1.5 and sends event 6 +
        // c.
        Send(6 + c, m_contrast[c]);
    } else {
        m_gamma[c] = GammaFromPosition(position);
        Send(2 + c, m_gamma[c]);
    }
}

void CBrightContrastDlg::SelectChannel(int radio)
{
    // Radio indices 0..3 are RGB, Red, Green and Blue; anything else is ignored.
    if (radio < 0 || radio > 3) return;
    m_channel = radio;
    // Switching the channel only shows that channel's stored values; nothing is sent.
    ShowSliders();
}

void CBrightContrastDlg::Reset()
{
    for (int c = 0; c < 4; ++c) {
        m_gamma[c] = 1.0f;
        m_contrast[c] = 1.0f;
        m_brightness[c] = 0;
    }
    RadioFromChannelIndex(3);
    ShowSliders();
    // Event 14 asks the target to reset its own values, to match the neutral values set above.
    Send(14, 0.0f);
}

BOOL CBrightContrastDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    for (UINT id : kSliders)
        if (auto* slider = dynamic_cast<CSliderCtrl*>(GetDlgItem(id))) {
            // Each slider starts at position 50, which matches brightness 0, contrast 1 and gamma
            // 1.
            slider->SetRange(0, 100);
            slider->SetTicFreq(5);
            slider->SetPageSize(1);
            slider->SetPos(50);
        }
    // The dialog opens on the RGB radio with no target named.
    CheckRadioButton(kRadioRgb, kRadioRgb + 3, kRadioRgb);
    SetDlgItemText(kWindowName, "None");
    return TRUE;
}

void CBrightContrastDlg::OnHScroll(UINT code, UINT, CWnd* scrollCtrl)
{
    // Only the end of a drag or a key move counts.
    if (code != TB_ENDTRACK || !scrollCtrl) return;
    auto* slider = dynamic_cast<CSliderCtrl*>(scrollCtrl);
    if (!slider) return;
    // The control id picks the slot, and the position is read after the drag has ended.
    SliderMoved(static_cast<UINT>(slider->GetDlgCtrlID()), slider->GetPos());
}

BOOL CBrightContrastDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const UINT id = LOWORD(wParam);
    // The four radio ids are consecutive, so subtracting kRadioRgb gives radio 0..3.
    if (id >= kRadioRgb && id <= kRadioRgb + 3) {
        SelectChannel(static_cast<int>(id - kRadioRgb));
        return TRUE;
    }
    if (id == kResetButton) {
        Reset();
        return TRUE;
    }
    // Other commands, such as Close (IDCANCEL), go to the base handler.
    return CDialog::OnCommand(wParam, lParam);
}

void AddBrightContrastDialog(win::ResourceModule& module)
{
    using win::ControlKind;
    using win::ControlTemplate;
    win::DialogTemplate dialog;
    dialog.id = CBrightContrastDlg::kTemplateId;
    dialog.caption = "Brightness/Contrast";
    dialog.size = SIZE{300, 230};
    dialog.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    // Labels use id 0xFFFF because nothing refers to them. WS_GROUP on the first radio makes the
    // four radios one group; on screen the sliders run gamma, contrast, brightness.
    dialog.controls = {
        ControlTemplate(0xFFFF, ControlKind::Static, RECT{10, 10, 106, 26}, "Window Name:"),
        ControlTemplate(CBrightContrastDlg::kWindowName, ControlKind::Static, RECT{110, 10, 290, 26}, "None"),
        ControlTemplate(CBrightContrastDlg::kRadioRgb, ControlKind::RadioButton, RECT{10, 34, 70, 50}, "RGB", WS_GROUP),
        ControlTemplate(CBrightContrastDlg::kRadioRgb + 1, ControlKind::RadioButton, RECT{75, 34, 135, 50}, "Red"),
        ControlTemplate(CBrightContrastDlg::kRadioRgb + 2, ControlKind::RadioButton, RECT{140, 34, 200, 50}, "Green"),
        ControlTemplate(CBrightContrastDlg::kRadioRgb + 3, ControlKind::RadioButton, RECT{205, 34, 265, 50}, "Blue"),
        ControlTemplate(0xFFFF, ControlKind::Static, RECT{10, 64, 80, 80}, "Gamma"),
        ControlTemplate(CBrightContrastDlg::kGammaSlider, ControlKind::Slider, RECT{85, 58, 290, 86}, "", WS_GROUP),
        ControlTemplate(0xFFFF, ControlKind::Static, RECT{10, 100, 80, 116}, "Contrast"),
        ControlTemplate(CBrightContrastDlg::kContrastSlider, ControlKind::Slider, RECT{85, 94, 290, 122}, "", WS_GROUP),
        ControlTemplate(0xFFFF, ControlKind::Static, RECT{10, 136, 80, 152}, "Brightness"),
        ControlTemplate(CBrightContrastDlg::kBrightnessSlider, ControlKind::Slider, RECT{85, 130, 290, 158}, "", WS_GROUP),
        ControlTemplate(CBrightContrastDlg::kResetButton, ControlKind::PushButton, RECT{40, 190, 120, 214}, "Reset", WS_GROUP),
        ControlTemplate(IDCANCEL, ControlKind::PushButton, RECT{170, 190, 250, 214}, "Close"),
    };
    // The template is moved into the module, and the local is not used afterwards.
    module.AddDialog(std::move(dialog));
}
