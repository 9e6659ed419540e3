/*
 * Computes and shows how many photographs a full panorama needs. ComputePhotoCount takes the 35-mm
 * aperture for the orientation, narrows half of it by the overlap, turns that into an angular step
 * and divides the circle by it. The dialog keeps the focal text, overlap and orientation in
 * members, recomputes the result text after each edit or choice, and rewrites the coloured label.
 */
#include "app/shell/photo_count_dialog.h"

#include "platform/utilkit/fl2_apperture.h"
#include "platform/win/dialogs/data_exchange.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

int ComputePhotoCount(int focalLength, int overlapPercent, int orientation)
{
    // Valid overlaps run from 0 to 99.
    if (overlapPercent >= 100 || overlapPercent < 0) return -1;
    const float f = static_cast<float>(std::max(focalLength, 10));
    // The aperture is a full angle in radians; half of it is used as a tangent.
    const float aperture = orientation == 0 ? FL2Apperture::FL2ApperturePortrait_35mm(f)
                                            : FL2Apperture::FL2AppertureLandscape_35mm(f, 0.75f);
    const float half = aperture / 2;
    const double t = (1.0 - overlapPercent / 100.0) * half;
    // The factor is 360/pi: twice the arctangent, in degrees. Example with an aperture of 1.0:
    // half 0.5, overlap 40 gives t 0.3, atan 0.2915, step 33.40 degrees.
    const float step = static_cast<float>(std::atan(t)) * 114.59157f;
    // Adding 0.5 rounds to the nearest count: 360 / 33.40 = 10.78 gives 11.
    return static_cast<int>(360.0 / step + 0.5);
}

PhotoCountDialog::PhotoCountDialog(CWnd* parent) : CDialog(kTemplateId, parent)
{
    // The result is ready from the defaults before the label exists; ShowResult later displays it.
    Recompute();
}

BOOL PhotoCountDialog::OnInitDialog()
{
    // The items exist before CDialog::OnInitDialog runs the data exchange that puts m_focal in the
    // combo. The blank fifth item is handled in OnFocalSelected.
    if (auto* combo = dynamic_cast<CComboBox*>(GetDlgItem(kFocalCombo)))
        for (const char* item : {"18", "24", "35", "38", "  "}) combo->AddString(item);
    CDialog::OnInitDialog();
    m_label.SubclassDlgItem(kResultStatic, this);
    m_label.SetColor(RGB(200, 60, 5));
    ShowResult();
    return TRUE;
}

void PhotoCountDialog::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_CBString(dx, kFocalCombo, m_focal);
    DDX_Text(dx, kOverlapEdit, m_overlap);
    DDX_Radio(dx, kPortrait, m_orientation);
}

void PhotoCountDialog::Recompute()
{
    const int count = ComputePhotoCount(std::atoi(m_focal.c_str()), m_overlap, m_orientation);
    m_result = count < 0 ? "-" : std::to_string(count);
}

void PhotoCountDialog::ShowResult()
{
    // Before the label is subclassed only the text in m_result changes.
    if (!::IsWindow(m_label.m_hWnd)) return;
    // Hidden and shown again, so that the label repaints its background.
    m_label.ShowWindow(SW_HIDE);
    m_label.SetWindowText(m_result.c_str());
    m_label.ShowWindow(SW_SHOW);
}

void PhotoCountDialog::OnReadAndRecompute()
{
    UpdateData(TRUE);
    Recompute();
    ShowResult();
}

void PhotoCountDialog::OnPortrait()
{
    m_orientation = 0;
    Recompute();
    ShowResult();
}

void PhotoCountDialog::OnLandscape()
{
    m_orientation = 1;
    Recompute();
    ShowResult();
}

void PhotoCountDialog::OnFocalSelected()
{
    auto* combo = dynamic_cast<CComboBox*>(GetDlgItem(kFocalCombo));
    if (!combo) return;
    static const int kFocals[] = {18, 24, 35, 38};
    const int item = combo->GetCurSel();
    // An index outside the list keeps the current focal length.
    int focal = std::atoi(m_focal.c_str());
    if (item >= 0 && item < 4) {
        focal = kFocals[item];
    } else if (item == 4) {
        std::string text;
        combo->GetLBText(4, text);
        // The blank item falls back to 35 and selects the "35" entry; other text is read as a
        // number.
        if (!text.empty() && text[0] == ' ') {
            focal = 35;
            combo->SetCurSel(2);
        } else {
            focal = static_cast<int>(std::atof(text.c_str()));
        }
    }
    m_focal = std::to_string(focal);
    Recompute();
    ShowResult();
}

const win::MessageMap* PhotoCountDialog::GetMessageMap() const
{
    // The result is recomputed on the Compute button and whenever the overlap edit or the focal
    // combo loses the focus, after reading the controls.
    static const win::MessageMap map(CDialog::GetMessageMap(),
                                     {
                                         win::on::Control(BN_CLICKED, kComputeButton, &PhotoCountDialog::OnReadAndRecompute),
                                         win::on::Control(EN_KILLFOCUS, kOverlapEdit, &PhotoCountDialog::OnReadAndRecompute),
                                         win::on::Control(CBN_KILLFOCUS, kFocalCombo, &PhotoCountDialog::OnReadAndRecompute),
                                         win::on::Control(BN_CLICKED, kPortrait, &PhotoCountDialog::OnPortrait),
                                         win::on::Control(BN_CLICKED, kLandscape, &PhotoCountDialog::OnLandscape),
                                         win::on::Control(CBN_SELCHANGE, kFocalCombo, &PhotoCountDialog::OnFocalSelected),
                                     });
    return &map;
}
