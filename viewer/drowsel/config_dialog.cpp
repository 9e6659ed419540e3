/*
 * Runs the saver's configuration dialog and its two helpers: a modeless help window that owns
 * itself and a modal about box. OnInitDialog reads speed, field of view, period and picture name
 * from the profile, prepares the system menu and sliders, then lets the base dialog push the
 * values into the controls through DoDataExchange. Browse and Add to Album change the path field,
 * keep the last album in m_album and call ForgetHandOver, after which OnOK may also write the
 * picture name. OnOK pulls the values back, checks the period and writes them before closing.
 */
#include "viewer/drowsel/config_dialog.h"

#include "viewer/drowsel/album_files.h"
#include "viewer/drowsel/drowsel_resources.h"
#include "viewer/drowsel/drowsel_wnd.h"

#include "core/logger.h"
#include "platform/win/controls/controls.h"
#include "platform/win/dialogs/data_exchange.h"
#include "platform/win/dialogs/file_dialog.h"
#include "platform/win/services/profile.h"
#include "platform/win/window/prompter.h"
#include "platform/win/services/shell.h"
#include "platform/win/menus/system_menu.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

using namespace drowsel;

namespace {

// True when the name ends in ".txt" in any letter case, which marks an album: "List.TXT" passes,
// while ".tx" is shorter than four characters and fails.
bool IsAlbumName(const std::string& name)
{
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".txt";
}

// A missing or empty entry, or one that does not start with a number, gives the default. strtol
// stops at the first non-digit, so "12abc" reads as 12, and the result is clamped to plus or minus
// one billion before it is narrowed to int.
int ConfigInt(const char* entry, int defaultValue)
{
    const auto value = win::Profile::Get().ReadString(kConfigSection, entry);
    if (!value || value->empty()) return defaultValue;
    char* end = nullptr;
    const long v = std::strtol(value->c_str(), &end, 10);
    return end == value->c_str() ? defaultValue : static_cast<int>(std::clamp(v, -1000000000L, 1000000000L));
}

// A failed write is only logged, so OnOK still closes the dialog after it.
void WriteConfig(const char* entry, const std::string& value)
{
    if (!win::Profile::Get().WriteString(kConfigSection, entry, value))
        Logger::log("ERROR CDrowselConfigDlg::OnOK cannot write \"%s\" to the profile", 1, entry);
}

}  // namespace

// ---- help and about -----------------------------------------------------------

CDrowselHelpDlg::CDrowselHelpDlg() : CDialog(IDD_CONFIG_HELP) {}

// The object comes from new in OnHelpButton, so this delete is what frees it once the window is
// gone.
void CDrowselHelpDlg::PostNcDestroy()
{
    delete this;
}

// OK and Cancel destroy the modeless window rather than ending a modal loop, which leads to
// PostNcDestroy.
void CDrowselHelpDlg::OnOK()
{
    DestroyWindow();
}

void CDrowselHelpDlg::OnCancel()
{
    DestroyWindow();
}

CDrowselAboutDlg::CDrowselAboutDlg(CWnd* parent) : CDialog(IDD_ABOUTBOX, parent) {}

// Adds the home-link button to the base dialog's handlers; the map is built on the first call and
// shared by every about box.
const win::MessageMap* CDrowselAboutDlg::GetMessageMap() const
{
    static const win::MessageMap map(CDialog::GetMessageMap(),
                                     {win::on::Control(BN_CLICKED, IDC_HOME_LINK, &CDrowselAboutDlg::OnHomeLink)});
    return &map;
}

void CDrowselAboutDlg::OnHomeLink()
{
    // Opens the home page through the shell's "open" verb, with the about box as owner.
    ShellExecute(m_hWnd, "open", HomePage(), nullptr, nullptr, SW_SHOWNORMAL);
}

// ---- configuration ------------------------------------------------------------

CDrowselConfigDlg::CDrowselConfigDlg(const std::string& handedOver, CWnd* parent)
    : CDialog(IDD_CONFIG, parent), m_path(handedOver), mayWrite(handedOver.empty()), m_handedOver(handedOver)
{
}

// Closes a help window that is still open; the IsWindow check skips a handle whose window the user
// already closed.
CDrowselConfigDlg::~CDrowselConfigDlg()
{
    if (m_help && ::IsWindow(m_help)) ::DestroyWindow(m_help);
}

const win::MessageMap* CDrowselConfigDlg::GetMessageMap() const
{
    static const win::MessageMap map(CDialog::GetMessageMap(),
                                     {
                                         win::on::Control(BN_CLICKED, IDC_BROWSE, &CDrowselConfigDlg::OnBrowse),
                                         win::on::Control(BN_CLICKED, IDC_ADD_TO_ALBUM, &CDrowselConfigDlg::OnAddToAlbum),
                                         win::on::Control(BN_CLICKED, IDC_HELP_BUTTON, &CDrowselConfigDlg::OnHelpButton),
                                         win::on::Message(WM_SYSCOMMAND, &CDrowselConfigDlg::OnSysCommand),
                                     });
    return &map;
}

// The base OnInitDialog is called only after the profile values and slider ranges are in place,
// since it is what fills the controls.
BOOL CDrowselConfigDlg::OnInitDialog()
{
    // The dialog's own defaults differ from the saver's: a period of 5.
    m_speed = std::clamp(ConfigInt("Speed", 1), -200, 200);
    // Speed and height are clamped to the slider ranges set below; the period is only checked by
    // DDV when OK is pressed.
    m_height = std::clamp(ConfigInt("FieldOfView", 70), 50, 90);
    m_period = ConfigInt("Period", 5);
    const std::string profileName = win::Profile::Get().ReadString(kConfigSection, "ImageName").value_or("");
    // With a hand-over, the path field keeps the handed-over panorama and the profile's name
    // serves only as the starting album; without one, the profile's name fills the field.
    if (!m_handedOver.empty()) {
        if (IsAlbumName(profileName)) m_album = profileName;
    } else {
        m_path = profileName;
        if (IsAlbumName(profileName)) m_album = profileName;
    }
    // The about item added here is caught by OnSysCommand through IDM_ABOUTBOX.
    if (CMenu* menu = GetSystemMenu(m_hWnd, FALSE)) {
        menu->AppendMenu(MF_SEPARATOR);
        menu->AppendMenu(MF_STRING, IDM_ABOUTBOX, "&About Saver...");
    }
    if (auto* speed = win::WindowAs<CSliderCtrl>(::GetDlgItem(m_hWnd, IDC_SPEED))) {
        speed->SetRange(-200, 200);
        speed->SetTicFreq(20);
    }
    if (auto* height = win::WindowAs<CSliderCtrl>(::GetDlgItem(m_hWnd, IDC_HEIGHT))) {
        height->SetRange(50, 90);
        height->SetTicFreq(5);
    }
    // The ranges are set first so the exchanged positions fall inside them.
    CDialog::OnInitDialog();  // moves the values into the controls
    // The label and the enabled controls follow the values now in the controls.
    ShowHeight();
    EnableForPath();
    return TRUE;
}

// Runs both ways; when saving, a period outside 1..10000 fails DDV and UpdateData returns FALSE,
// which stops OnOK.
void CDrowselConfigDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Text(dx, IDC_IMAGE_PATH, m_path);
    DDX_Text(dx, IDC_PERIOD, m_period);
    DDV_MinMaxInt(dx, m_period, 1, 10000);
    DDX_Slider(dx, IDC_SPEED, m_speed);
    DDX_Slider(dx, IDC_HEIGHT, m_height);
}

void CDrowselConfigDlg::ShowHeight()
{
    // Reads the thumb's live position rather than m_height, so the label follows a drag; 70 shows
    // as "70%".
    const int height = static_cast<int>(::SendMessage(::GetDlgItem(m_hWnd, IDC_HEIGHT), TBM_GETPOS, 0, 0));
    char text[16];
    std::snprintf(text, sizeof text, "%2d%%", height);
    SetDlgItemText(IDC_HEIGHT_VALUE, text);
}

void CDrowselConfigDlg::OnHScroll(UINT code, UINT pos, CWnd* scrollCtrl)
{
    // Only the height slider has a label; scrolls of the speed slider pass straight to the base.
    if (scrollCtrl && scrollCtrl->GetDlgCtrlID() == static_cast<int>(IDC_HEIGHT)) ShowHeight();
    CDialog::OnHScroll(code, pos, scrollCtrl);
}

void CDrowselConfigDlg::EnableForPath()
{
    // Uses the field's current text rather than m_path; an empty field disables both controls,
    // "a.jpg" enables only Add to Album, "a.txt" only the period.
    const std::string path = GetDlgItemText(IDC_IMAGE_PATH);
    const bool album = IsAlbumName(path);
    ::EnableWindow(::GetDlgItem(m_hWnd, IDC_ADD_TO_ALBUM), !path.empty() && !album);
    ::EnableWindow(::GetDlgItem(m_hWnd, IDC_PERIOD), album);
}

void CDrowselConfigDlg::ForgetHandOver()
{
    // EmptyHandOver runs at most once, since the name is cleared after it; from then on OnOK may
    // write "ImageName".
    if (!m_handedOver.empty()) {
        EmptyHandOver();
        m_handedOver.clear();
    }
    mayWrite = true;
}

void CDrowselConfigDlg::OnBrowse()
{
    win::FileDialogRequest request;
    request.open = true;
    request.title = "Browse Drowsel Album File or Panorama File";
    request.filter = "Album/Panorama Files (*.txt,*tif,*jpg)|*.txt;*.tif;*.jpg|Album Files (*.txt)|*.txt|"
                     "Panorama Files (*.tif, *.jpg)|*.tif;*.jpg|TIFF Image Files (*.tif)|*.tif|"
                     "JPEG Image Files (*.jpg)|*.jpg||";
    const win::FileDialogAnswer answer = win::GetPrompter().FileDialog(request);
    if (!answer.ok || answer.paths.empty()) return;
    // An album being replaced is kept in m_album so Add to Album still starts from it.
    const std::string previous = GetDlgItemText(IDC_IMAGE_PATH);
    if (IsAlbumName(previous)) m_album = previous;
    SetDlgItemText(IDC_IMAGE_PATH, answer.paths.front().c_str());
    EnableForPath();
    ForgetHandOver();
}

void CDrowselConfigDlg::OnAddToAlbum()
{
    const std::string picture = GetDlgItemText(IDC_IMAGE_PATH);
    // Only a picture path can be added; the button is normally disabled otherwise, and this guard
    // covers a stale state.
    if (picture.empty() || IsAlbumName(picture)) return;
    win::FileDialogRequest request;
    request.open = true;
    request.title = "Browse Drowsel Album File";
    request.filter = "Album File (*.txt)|*.txt||";
    request.defaultExt = "txt";
    // The file dialog opens on the last album and its folder.
    request.fileName = m_album;
    request.initialDir = AlbumFolder(m_album);
    const win::FileDialogAnswer answer = win::GetPrompter().FileDialog(request);
    if (!answer.ok || answer.paths.empty()) return;
    std::string album = answer.paths.front();
    // A name typed without an extension gets ".txt", so IsAlbumName accepts it afterwards.
    album = win::WithDefaultExtension(album, "txt");
    // On failure the field keeps the picture and nothing else changes.
    if (!AddToAlbum(album, picture)) return;
    m_album = album;
    // The field now names an album, so the buttons are set as EnableForPath would set them for it.
    SetDlgItemText(IDC_IMAGE_PATH, album.c_str());
    ::EnableWindow(::GetDlgItem(m_hWnd, IDC_ADD_TO_ALBUM), FALSE);
    ::EnableWindow(::GetDlgItem(m_hWnd, IDC_PERIOD), TRUE);
    ForgetHandOver();
}

void CDrowselConfigDlg::OnHelpButton()
{
    // A second press shows the open window instead of making another.
    if (m_help && ::IsWindow(m_help)) {
        ::ShowWindow(m_help, SW_SHOW);
        return;
    }
    auto* help = new CDrowselHelpDlg();
    // With no window created, PostNcDestroy cannot free the object, so it is deleted here.
    if (!help->Create(IDD_CONFIG_HELP, this)) {
        delete help;
        Logger::log("ERROR CDrowselConfigDlg::OnHelpButton cannot open the help dialog", 1);
        return;
    }
    // Only the handle is kept, since the object owns itself; HelpDialog maps it back while the
    // window lives.
    m_help = help->m_hWnd;
}

CDrowselHelpDlg* CDrowselConfigDlg::HelpDialog() const
{
    return m_help && ::IsWindow(m_help) ? win::WindowAs<CDrowselHelpDlg>(m_help) : nullptr;
}

LRESULT CDrowselConfigDlg::OnSysCommand(WPARAM wParam, LPARAM lParam)
{
    // The low four bits of a system command belong to the system and are masked off before
    // comparing.
    if ((wParam & 0xFFF0) == IDM_ABOUTBOX) {
        CDrowselAboutDlg about(this);
        about.DoModal();
        return 0;
    }
    // Closing through the system menu or title bar takes the Cancel path, so nothing is written.
    if ((wParam & 0xFFF0) == SC_CLOSE) {
        OnCancel();
        return 0;
    }
    (void)lParam;
    return Default();
}

void CDrowselConfigDlg::OnOK()
{
    // A failed exchange, such as a period out of range, leaves the dialog open with nothing
    // written.
    if (!UpdateData(TRUE)) return;
    // Speed, height and period are the user's whatever was handed over; the
    // picture is written only when none was.
    WriteConfig("Speed", std::to_string(m_speed));
    WriteConfig("FieldOfView", std::to_string(m_height));
    WriteConfig("Period", std::to_string(m_period));
    if (mayWrite) WriteConfig("ImageName", m_path);
    EndDialog(IDOK);
}
