/*
 * Runs the folder side of the image browser: a form with an image-type combo, a tree of drives and
 * folders, a Load Selections button and view checkboxes, which drives a CImgBoard through m_board.
 * The tree is built and refreshed by moving the process's current directory into each folder with
 * SetCurrentDirectory and listing it there, so every tree routine depends on that shared state and
 * changes it. InitTree picks the start folder and builds the drive list opened along it. Expanding
 * an item, or calling RefreshTree, brings its children in step with the disk. Selecting an item
 * stores its path in m_folderPath and has the board reread; GetFileFilter turns that path and the
 * chosen type into a search pattern.
 */
#include "app/shell/dir_tree.h"

#include "app/shell/fendrake_app.h"
#include "app/shell/img_board.h"
#include "core/logger.h"
#include "platform/win/controls/controls.h"
#include "platform/win/dialogs/dialog_keys.h"
#include "platform/win/window/win_defs_menus.h"
#include "platform/win/services/file_system.h"
#include "platform/win/frames/win_app.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

struct ImageType {
    const char* text;
    bool worldMap;
};

// The combo's items in order; the pattern is the text from "*." on.
constexpr ImageType kImageTypes[CDirTree::kImageTypeCount] = {
    {"( JPEG Files ) : *.jpg", false}, {"( Quorvane Worldmap ):*.jpg", true}, {"( Bitmap Files ) : *.bmp", false},
    {"( GIF Files):*.gif", false},     {"( Tiff Files ) : *.tif", false},     {"( All Files ) : *.*", false},
};

// Indexes into the folder icon strip: frame 0 is closed, frame 1 open.
constexpr int kClosedFolder = 0;
constexpr int kOpenFolder = 1;

// An item text of a drive ends in "(X:)" and has four characters or more.
bool IsDriveText(const std::string& text)
{
    const size_t n = text.size();
    return n >= 4 && text[n - 4] == '(' && std::isalpha(static_cast<unsigned char>(text[n - 3])) &&
           text[n - 2] == ':' && text[n - 1] == ')';
}

bool IsWorldMapItem(const std::string& text)
{
    // The word needs at least one character before it, as in the combo's "( " prefix; a text that
    // starts with the word is not a match.
    const size_t at = text.find("Quorvane");
    return at != std::string::npos && at >= 1;
}

// Layer folder of a drive or folder path ("C:" names the drive's root).
std::string EnterablePath(const std::string& path)
{
    // In Windows, "C:" alone names the drive's current directory, so a backslash is added to reach
    // the root: "C:" becomes "C:\", while "C:\pics" stays unchanged.
    return !path.empty() && path.back() == ':' ? path + "\\" : path;
}

}  // namespace

CDirTree::CDirTree() : CFormView(kDialogId) {}

CDirTree::~CDirTree() = default;

const char* CDirTree::ImageTypeText(int type)
{
    // Returns nullptr for any index outside the six types.
    return type >= 0 && type < kImageTypeCount ? kImageTypes[type].text : nullptr;
}

std::string CDirTree::DriveItemText(char letter)
{
    // Lower-case letters are folded, so 'a' and 'A' give the same item.
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    char tail[8];
    std::snprintf(tail, sizeof tail, "(%c:)", letter);
    // A: is named without asking the system about the drive at all.
    if (letter == 'A') return std::string("Floppy Disk ") + tail;
    const char root[4] = {letter, ':', '\\', '\0'};
    const UINT kind = GetDriveType(root);
    std::string text;
    switch (kind) {
    case DRIVE_REMOVABLE: text = "Removable Disk"; break;
    case DRIVE_REMOTE: text = "Network Disk"; break;
    case DRIVE_CDROM: text = "CD-ROM"; break;
    case DRIVE_RAMDISK: text = "RAM Disk"; break;
    default: break;
    }
    char label[MAX_PATH] = {};
    // The volume label is read for all but removable drives and appended after a dash. A CD-ROM
    // labelled DISC gives "CD-ROM-DISC (D:)", and a fixed drive with no label gives just "(C:)".
    if (kind != DRIVE_REMOVABLE &&
        GetVolumeInformation(root, label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0) && label[0])
        text += std::string("-") + label;
    if (!text.empty()) text += ' ';
    return text + tail;
}

// Rewrites a '/'-rooted path into drive form. It picks the drive whose root, from win::DriveRoot,
// is the longest prefix ending at a component boundary; any other path is returned unchanged. With
// D's root at "/mnt/d", "/mnt/d/pics" becomes "D:\pics" while "/mnt/dx" does not match. A root of
// "/" matches every path with length 0, so any longer matching root wins over it.
std::string CDirTree::WindowsFormOf(const std::string& path)
{
    if (path.empty() || path[0] != '/') return path;
    char best = 0;
    size_t bestLength = 0;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        std::string root = win::DriveRoot(letter);
        if (root.empty()) continue;
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        const bool isPrefix = root == "/" || (path.compare(0, root.size(), root) == 0 &&
                                              (path.size() == root.size() || path[root.size()] == '/'));
        const size_t length = root == "/" ? 0 : root.size();
        // The strict '>' keeps the earliest letter on a tie.
        if (isPrefix && (!best || length > bestLength)) {
            best = letter;
            bestLength = length;
        }
    }
    if (!best) return path;
    std::string rest = path.substr(bestLength);
    for (char& c : rest)
        if (c == '/') c = '\\';
    // A path equal to the root leaves rest empty, so it becomes that drive's root, for example
    // "D:\".
    if (rest.empty() || rest[0] != '\\') rest.insert(rest.begin(), '\\');
    return std::string{best, ':'} + rest;
}

CTreeCtrl* CDirTree::GetTree() const
{
    return static_cast<CTreeCtrl*>(GetDlgItem(kTree));
}

CComboBox* CDirTree::GetCombo() const
{
    return static_cast<CComboBox*>(GetDlgItem(kTypeCombo));
}

uint8_t CDirTree::GetComboSelection() const
{
    CComboBox* combo = GetCombo();
    const int selection = combo ? combo->GetCurSel() : -1;
    // No combo, or no selection, reads as type 0.
    return static_cast<uint8_t>(selection < 0 ? 0 : selection);
}

void CDirTree::OnInitialUpdate()
{
    CComboBox* combo = GetCombo();
    // Items are added only to an empty combo, so a second initial update does not double the list.
    if (combo && combo->GetCount() == 0)
        for (const ImageType& type : kImageTypes) combo->AddString(type.text);
    CFormView::OnInitialUpdate();
    SetScrollSizes(MM_TEXT, SIZE{1, 1});  // the form never scrolls
}

// ---- Start folder and tree ---------------------------------------------------

void CDirTree::InitTree(const char* startFolder)
{
    CWinApp* app = AfxGetApp();
    // The start folder is, in order of preference, the first recent-file entry, the given folder,
    // then the program directory.
    m_folderPath = app ? app->GetProfileString("Recent File List", "File1", "") : std::string();
    if (m_folderPath.empty()) m_folderPath = startFolder && *startFolder ? startFolder : CFendrakeApp::GetProgramDir();
    m_folderPath = WindowsFormOf(m_folderPath);
    // A file path becomes its folder; a folder whose name holds a '.' stays
    // itself.
    const DWORD attributes = GetFileAttributes(m_folderPath.c_str());
    // Only an existing non-folder is cut back, so "C:\a\b.kzp" becomes "C:\a" while a folder named
    // "C:\x.y" stays as it is.
    if (m_folderPath.find('.') != std::string::npos && attributes != INVALID_FILE_ATTRIBUTES &&
        !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        const size_t cut = m_folderPath.find_last_of("\\/");
        if (cut != std::string::npos) m_folderPath.erase(cut);
    }

    CTreeCtrl* tree = GetTree();
    if (!tree) {
        Logger::log("ERROR CDirTree::InitTree the folder tree control is missing", 1);
        return;
    }
    tree->DeleteAllItems();
    // The image list is created once and reused by later calls; white in the strip becomes
    // transparent.
    if (m_icons.GetImageCount() == 0 && !m_icons.Create(kFolderIcons, 16, 1, RGB(255, 255, 255)))
        Logger::log("ERROR CDirTree::InitTree the folder icons (bitmap %u) are missing", 1, kFolderIcons);
    tree->SetImageList(&m_icons, TVSIL_NORMAL);
    HTREEITEM root = tree->InsertItem("My Computer", kClosedFolder, kOpenFolder);
    // Drives are added before the root is expanded, so the root opens onto them.
    AddDrives(root);
    tree->Expand(root, TVE_EXPAND);
    RestoreControls();
}

void CDirTree::RestoreControls()
{
    // Puts the controls back from m_imageType and m_viewFlags, tells the board the view mode, then
    // rereads the folder. The name box is usable only in thumbnail mode.
    if (CComboBox* combo = GetCombo()) combo->SetCurSel(m_imageType);
    CheckDlgButton(kNameCheck, (m_viewFlags & kViewNames) ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(kThumbnailCheck, (m_viewFlags & kViewThumbnails) ? BST_CHECKED : BST_UNCHECKED);
    if (CWnd* name = GetDlgItem(kNameCheck)) name->EnableWindow((m_viewFlags & kViewThumbnails) != 0);
    if (m_board) {
        m_board->SetListMode((m_viewFlags & kViewThumbnails) == 0);
        m_board->SetShowNames((m_viewFlags & kViewNames) != 0);
    }
    ReadFolder();
}

void CDirTree::ReadFolder()
{
    if (m_board) m_board->ReadFolder();
}

void CDirTree::AddDrives(HTREEITEM root)
{
    CTreeCtrl* tree = GetTree();
    if (!tree) return;
    const DWORD mask = GetLogicalDrives();
    const char startLetter = m_folderPath.empty() ? '\0' : m_folderPath[0];
    // Bit k of the mask stands for drive 'A' + k, so bit 2 is C:.
    for (int k = 0; k < 26; ++k) {
        if (!(mask & (1u << k))) continue;
        const char letter = static_cast<char>('A' + k);
        HTREEITEM drive = tree->InsertItem(DriveItemText(letter).c_str(), kClosedFolder, kOpenFolder, root);
        const char rootPath[4] = {letter, ':', '\\', '\0'};
        // The start drive is built along the start folder and left expanded. Other drives get one
        // level of folders, enough to show their expand buttons. A drive that cannot be entered
        // keeps no children.
        if (letter == startLetter) {
            if (!SetCurrentDirectory(rootPath)) continue;
            // The rest of the start folder after "X:\".
            const char* rest = m_folderPath.size() > 3 ? m_folderPath.c_str() + 3 : "";
            AddFolderPath(drive, rest, 1);
            tree->SortChildren(drive);
            tree->Expand(drive, TVE_EXPAND);
        } else if (SetCurrentDirectory(rootPath)) {
            AddSubfolders(drive, 0);
            tree->SortChildren(drive);
        }
    }
}

void CDirTree::AddSubfolders(HTREEITEM parent, int depth)
{
    AddFolderPath(parent, "", depth);
}

// Needs the current directory to be parent's folder, and leaves it there. remaining is the start
// path still to follow: its first component is opened and expanded with depth 1, while other
// children get depth - 1 levels below them, so depth 0 inserts plain leaves. From a drive with
// "trips\pics", "trips" is followed and its children listed, and each sibling of "trips" gets its
// subfolders.
void CDirTree::AddFolderPath(HTREEITEM parent, const char* remaining, int depth)
{
    CTreeCtrl* tree = GetTree();
    if (!tree) return;
    BeginWaitCursor();
    if (!remaining) remaining = "";
    const char* separator = std::strpbrk(remaining, "\\/");
    const std::string component = separator ? std::string(remaining, separator) : std::string(remaining);
    const char* rest = separator ? separator + 1 : "";

    // The entries are listed first: entering a folder moves the layer's
    // current folder, which a listing in progress must not see.
    const std::vector<std::string> folders = ListFolders();
    for (const std::string& name : folders) {
        HTREEITEM child = tree->InsertItem(name.c_str(), kClosedFolder, kOpenFolder, parent);
        if (!SetCurrentDirectory(name.c_str())) continue;  // a folder that cannot be entered stays a leaf
        // The name must match exactly, case included.
        if (!component.empty() && name == component) {
            // The child's folder is saved and restored around the walk, so the ".." below climbs
            // from it back to parent's folder.
            char saved[MAX_PATH * 4] = {};
            GetCurrentDirectory(sizeof saved, saved);
            AddFolderPath(child, rest, 1);
            tree->SortChildren(child);
            tree->Expand(child, TVE_EXPAND);
            SetCurrentDirectory(saved);
        } else if (depth > 0) {
            AddFolderPath(child, "", depth - 1);
            tree->SortChildren(child);
        }
        // Runs only for folders that were entered, so the current directory is parent's folder
        // again for the next name.
        SetCurrentDirectory("..");
    }
    EndWaitCursor();
}

std::vector<std::string> CDirTree::ListFolders()
{
    // Lists the current directory's subfolders in the order the system returns them. Names
    // starting with '.' are skipped, which drops "." and ".." along with any other dotted name.
    std::vector<std::string> folders;
    WIN32_FIND_DATA data{};
    HANDLE find = FindFirstFile("*.*", &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && data.cFileName[0] != '.')
                folders.emplace_back(data.cFileName);
        } while (FindNextFile(find, &data));
        FindClose(find);
    }
    return folders;
}

// Needs item's folder to be the current directory. Removes children no longer on disk, inserts new
// ones, and sorts only when something was inserted.
void CDirTree::SyncChildren(HTREEITEM item)
{
    CTreeCtrl* tree = GetTree();
    if (!tree) return;
    const std::vector<std::string> folders = ListFolders();
    std::vector<std::string> shown;
    for (HTREEITEM c = tree->GetChildItem(item); c;) {
        // The next sibling is fetched first because deleting c makes its handle unusable.
        const HTREEITEM next = tree->GetNextSiblingItem(c);
        const std::string text = tree->GetItemText(c);
        if (std::find(folders.begin(), folders.end(), text) == folders.end()) tree->DeleteItem(c);
        else shown.push_back(text);
        c = next;
    }
    bool added = false;
    for (const std::string& name : folders) {
        if (std::find(shown.begin(), shown.end(), name) != shown.end()) continue;
        tree->InsertItem(name.c_str(), kClosedFolder, kOpenFolder, item);
        added = true;
    }
    if (added) tree->SortChildren(item);
}

void CDirTree::OnItemExpanded(HTREEITEM item)
{
    CTreeCtrl* tree = GetTree();
    if (!tree || !item) return;
    // The folder as it is now: a folder made after the tree was read shows,
    // a folder removed goes.
    if (EnterItem(item)) SyncChildren(item);
    // One level below each child, so that the folders holding folders show
    // their expand buttons, and those that no longer do none.
    for (HTREEITEM c = tree->GetChildItem(item); c; c = tree->GetNextSiblingItem(c))
        if (EnterItem(c)) SyncChildren(c);
}

bool CDirTree::RefreshTree()
{
    CTreeCtrl* tree = GetTree();
    if (!tree) return false;
    // The first visible item and the selected line are noted before the refresh, since deletions
    // may remove either of them.
    const HTREEITEM firstShown = tree->GetNextItem(nullptr, TVGN_FIRSTVISIBLE);
    // The selected item and its parents, nearest first.
    std::vector<HTREEITEM> selectedLine;
    for (HTREEITEM s = tree->GetSelectedItem(); s; s = tree->GetParentItem(s)) selectedLine.push_back(s);
    BeginWaitCursor();
    // Each top-level item is refreshed. The root's empty path makes EnterItem fail, so for the
    // root only its shown children are walked.
    for (HTREEITEM root = tree->GetRootItem(); root; root = tree->GetNextSiblingItem(root)) RefreshShown(root);
    EndWaitCursor();
    bool moved = false;
    // Deleting the selected item leaves the tree without a selection, and
    // tells nobody.
    if (!selectedLine.empty() && !tree->GetSelectedItem()) {
        const auto kept = std::find_if(selectedLine.begin(), selectedLine.end(),
                                       [this](HTREEITEM s) { return ItemExists(s); });
        if (kept != selectedLine.end()) moved = tree->SelectItem(*kept) != FALSE;  // the board reads it
    }
    if (firstShown && ItemExists(firstShown)) tree->SelectSetFirstVisible(firstShown);
    return moved;
}

void CDirTree::RefreshShown(HTREEITEM item)
{
    CTreeCtrl* tree = GetTree();
    if (EnterItem(item)) SyncChildren(item);
    // Below a collapsed item one level is enough: it decides the button.
    if (!(tree->GetItemState(item, TVIS_EXPANDED) & TVIS_EXPANDED)) return;
    for (HTREEITEM c = tree->GetChildItem(item); c; c = tree->GetNextSiblingItem(c)) RefreshShown(c);
}

// Probes the handle with a GetItem call that asks for nothing but the handle; a false result is
// taken to mean the item is gone.
bool CDirTree::ItemExists(HTREEITEM item) const
{
    CTreeCtrl* tree = GetTree();
    TVITEM probe;
    probe.mask = TVIF_HANDLE;
    probe.hItem = item;
    return tree && tree->GetItem(&probe);
}

bool CDirTree::EnterItem(HTREEITEM item) const
{
    // False for the root, whose path is empty, and for a folder that cannot be entered.
    const std::string path = GetItemPath(item);
    return !path.empty() && SetCurrentDirectory(EnterablePath(path).c_str());
}

// Joins item names upward until it reaches a drive item. "pics" under "trips" under "CD-ROM (D:)"
// gives "D:\trips\pics", and the drive item itself gives "D:" without the backslash.
std::string CDirTree::GetItemPath(HTREEITEM item) const
{
    CTreeCtrl* tree = GetTree();
    if (!tree || !item) return std::string();
    std::string text = tree->GetItemText(item);
    if (IsDriveText(text)) return std::string{text[text.size() - 3], ':'};
    std::string path = text;
    for (HTREEITEM up = tree->GetParentItem(item); up; up = tree->GetParentItem(up)) {
        text = tree->GetItemText(up);
        if (IsDriveText(text)) return std::string{text[text.size() - 3], ':', '\\'} + path;
        // A parent text that already ends in '\' is joined without adding another.
        path = (!text.empty() && text.back() == '\\') ? text + path : text + "\\" + path;
    }
    return std::string();  // no drive above: the root
}

bool CDirTree::GetFileFilter(std::string& pattern) const
{
    CComboBox* combo = GetCombo();
    const int selection = combo ? combo->GetCurSel() : -1;
    // With nothing selected, the text comes from the stored type instead.
    std::string text = selection >= 0 ? std::string() : std::string(kImageTypes[m_imageType].text);
    if (selection >= 0) combo->GetLBText(selection, text);
    const size_t star = text.find("*.");
    // For "( Bitmap Files ) : *.bmp" and the folder "C:\pics", the pattern is "C:\pics\*.bmp". A
    // text without "*." falls back to "*.*".
    pattern = m_folderPath + "\\" + (star == std::string::npos ? std::string("*.*") : text.substr(star));
    return IsWorldMapItem(text);
}

bool CDirTree::SelectImageType(int type)
{
    CComboBox* combo = GetCombo();
    // Returns false, with nothing reread, for a missing combo, an index outside the table, or the
    // type already selected.
    if (!combo || type < 0 || type >= kImageTypeCount || combo->GetCurSel() == type) return false;
    combo->SetCurSel(type);
    m_imageType = static_cast<uint8_t>(type);
    ReadFolder();
    return true;
}

// ---- Notifications --------------------------------------------------------------

void CDirTree::OnTypeChanged()
{
    CComboBox* combo = GetCombo();
    const int selection = combo ? combo->GetCurSel() : -1;
    if (selection < 0) return;
    m_imageType = static_cast<uint8_t>(selection);
    ReadFolder();
}

void CDirTree::OnThumbnailClicked()
{
    const bool thumbnails = IsDlgButtonChecked(kThumbnailCheck) == BST_CHECKED;
    m_viewFlags = static_cast<uint8_t>(thumbnails ? (m_viewFlags | kViewThumbnails) : (m_viewFlags & ~kViewThumbnails));
    if (CWnd* name = GetDlgItem(kNameCheck)) name->EnableWindow(thumbnails);
    // Turning thumbnails off forces names on, since list mode has only names to show, and the name
    // box stays disabled until thumbnails return.
    if (!thumbnails) {
        CheckDlgButton(kNameCheck, BST_CHECKED);
        m_viewFlags |= kViewNames;
        if (m_board) m_board->SetShowNames(true);
    }
    if (m_board) m_board->SetListMode(!thumbnails);
}

void CDirTree::OnNameClicked()
{
    const bool names = IsDlgButtonChecked(kNameCheck) == BST_CHECKED;
    m_viewFlags = static_cast<uint8_t>(names ? (m_viewFlags | kViewNames) : (m_viewFlags & ~kViewNames));
    if (m_board) m_board->SetShowNames(names);
}

void CDirTree::OnHelp()
{
    if (auto* app = dynamic_cast<CFendrakeApp*>(AfxGetApp())) app->ShowHelpTopic("Trelmond.htm#Load_Images");
}

BOOL CDirTree::PreTranslateMessage(MSG* msg)
{
    if (!msg || !m_hWnd) return FALSE;
    // Tab from the tree, or Shift+Tab from Load Selections, jumps to the board's file list, which
    // lives in the board's own window. Ctrl+Tab is left to the base class. Returning TRUE swallows
    // the key.
    if (m_board && msg->message == WM_KEYDOWN && msg->wParam == VK_TAB && !(msg->lParam & kKeyControlHeld)) {
        const bool backward = (msg->lParam & kKeyShiftHeld) != 0;
        CWnd* from = GetDlgItem(backward ? kLoadSelections : kTree);
        if (from && msg->hwnd == from->m_hWnd) {
            m_board->FocusFileList();
            return TRUE;
        }
    }
    return CFormView::PreTranslateMessage(msg);
}

void CDirTree::OnSetFocus(CWnd* oldWnd)
{
    // Focus given to the form passes on to the tree while the tree is visible.
    CFormView::OnSetFocus(oldWnd);
    CTreeCtrl* tree = GetTree();
    if (tree && tree->IsWindowVisible()) tree->SetFocus();
}

// The reverse of the jump in PreTranslateMessage: forward lands on Load Selections, backward on
// the tree, and only on a control that is visible and enabled.
void CDirTree::FocusAfterFileList(bool backward)
{
    CWnd* next = GetDlgItem(backward ? kTree : kLoadSelections);
    if (next && next->IsWindowVisible() && next->IsWindowEnabled()) win::FocusDialogControl(next->m_hWnd);
}

void CDirTree::OnLoadSelections()
{
    if (m_board) m_board->LoadSelections(nullptr);
}

void CDirTree::OnTreeExpanded(NMHDR* header, LRESULT* result)
{
    const auto* nm = reinterpret_cast<const NMTREEVIEW*>(header);
    // Collapsing is ignored; only an expansion brings children up to date.
    if (nm && (nm->action & TVE_EXPAND) && !(nm->action & TVE_COLLAPSE)) OnItemExpanded(nm->itemNew.hItem);
    if (result) *result = 0;
}

void CDirTree::OnTreeSelChanged(NMHDR* header, LRESULT* result)
{
    const auto* nm = reinterpret_cast<const NMTREEVIEW*>(header);
    if (nm) {
        // Selecting the root gives an empty path.
        m_folderPath = GetItemPath(nm->itemNew.hItem);
        ReadFolder();
    }
    if (result) *result = 0;
}

// ---- Layout -----------------------------------------------------------------------

void CDirTree::OnSize(UINT type, int cx, int cy)
{
    // Lays out from the combo's position: its left edge is the margin m and its height h is the
    // row height. The combo spans the width, and the help, thumbnail and name boxes sit in the
    // bottom row. Load Selections goes one row above with 2 pixels between, and the tree fills
    // from 4 pixels below the combo to 4 above that button. With cx 180 and m 5, width is 170.
    CWnd::OnSize(type, cx, cy);
    CWnd* combo = GetDlgItem(kTypeCombo);
    if (!combo) return;
    CRect r;
    combo->GetWindowRect(&r);
    ScreenToClient(&r);
    const int m = r.left, h = r.Height(), width = cx - 2 * m;
    combo->MoveWindow(m, r.top, width, h);
    CRect box;
    if (CWnd* help = GetDlgItem(kHelp)) {
        help->GetWindowRect(&box);
        help->MoveWindow(m, cy - h, box.Width(), box.Height());
    }
    // The thumbnail box starts h + 5 past the margin and the name box 15 pixels after it. If the
    // thumbnail box is missing, the name box is placed from that same start.
    int thumbnailRight = m + h + 5;
    if (CWnd* thumbnail = GetDlgItem(kThumbnailCheck)) {
        thumbnail->GetWindowRect(&box);
        thumbnail->MoveWindow(m + h + 5, cy - h, box.Width(), box.Height());
        thumbnailRight = m + h + 5 + box.Width();
    }
    if (CWnd* name = GetDlgItem(kNameCheck)) {
        name->GetWindowRect(&box);
        name->MoveWindow(thumbnailRight + 15, cy - h, box.Width(), box.Height());
    }
    const int loadTop = cy - 2 * h - 2;
    if (CWnd* load = GetDlgItem(kLoadSelections)) load->MoveWindow(m, loadTop, width, h);
    if (CWnd* tree = GetDlgItem(kTree)) tree->MoveWindow(m, r.bottom + 4, width, loadTop - 4 - (r.bottom + 4));
}

const win::MessageMap* CDirTree::GetMessageMap() const
{
    // Built once and chained to the form's map, so messages not listed here reach CFormView.
    static const win::MessageMap map(
        CFormView::GetMessageMap(),
        {
            win::on::Control(CBN_SELCHANGE, kTypeCombo, &CDirTree::OnTypeChanged),
            win::on::Control(BN_CLICKED, kThumbnailCheck, &CDirTree::OnThumbnailClicked),
            win::on::Control(BN_CLICKED, kNameCheck, &CDirTree::OnNameClicked),
            win::on::Control(BN_CLICKED, kHelp, &CDirTree::OnHelp),
            win::on::Control(BN_CLICKED, kLoadSelections, &CDirTree::OnLoadSelections),
            win::on::Notify(TVN_ITEMEXPANDED, kTree, &CDirTree::OnTreeExpanded),
            win::on::Notify(TVN_SELCHANGED, kTree, &CDirTree::OnTreeSelChanged),
        });
    return &map;
}
