/*
 * Implements the file-name helpers the file dialog relies on, and the dialog class itself. DoModal
 * copies the constructor's arguments and the program's m_ofn settings into a request, hands it to
 * the installed prompter, and turns the answer into a path. A cancelled or empty answer, or one
 * outside a locked folder, gives IDCANCEL and leaves m_path as it was. On success the chosen
 * filter index goes back into m_ofn, and a missing extension is filled from that filter or from
 * the default extension. GetFileName and GetFileExt split m_path at its last separator and its
 * last dot.
 */
#include "platform/win/dialogs/file_dialog.h"

#include "platform/win/window/prompter.h"
#include "platform/win/window/window_system.h"
#include "platform/win/window/wnd.h"

namespace win {

bool HasExtension(const std::string& name)
{
    // rfind takes the last dot, so "a.b.c" counts by its final "c". dot > 0 keeps a leading-dot
    // name such as ".profile" from counting, and dot + 1 < size rejects a trailing dot.
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && dot > 0 && dot + 1 < name.size();
}

std::string WithDefaultExtension(const std::string& path, const std::string& ext)
{
    const size_t slash = path.find_last_of("/\\");
    const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    // Only the name part is checked, so a dot in a folder name does not count. A path ending in a
    // separator has nameAt equal to its size; it names no file and comes back unchanged.
    if (ext.empty() || nameAt == path.size() || HasExtension(path.substr(nameAt))) return path;
    // The path is never empty here, because an empty path has nameAt == 0 == size and returned
    // above. A typed trailing dot is dropped before the extension is added, so "tour." becomes
    // "tour.htm" and not "tour..htm".
    const std::string stem = path.back() == '.' ? path.substr(0, path.size() - 1) : path;
    return stem + "." + ext;
}

std::vector<FilterEntry> ParseFilter(const std::string& filter)
{
    std::vector<std::string> parts;
    std::string part;
    // Splits at every '|' and keeps empty pieces between bars, so "A|*.a||" gives "A", "*.a" and
    // "". Only a trailing empty piece is left off.
    for (char c : filter) {
        if (c == '|') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    std::vector<FilterEntry> entries;
    // Pieces are taken as name/list pairs. An odd piece left at the end, such as the empty one
    // after "||", is ignored.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].empty() && parts[i + 1].empty()) break;  // the closing "||"
        FilterEntry entry;
        entry.name = parts[i];
        size_t from = 0;
        const std::string& list = parts[i + 1];
        // from <= size lets the last pattern, which has no ';' after it, be taken, and to > from
        // skips empty pieces. Example: "*.a;;*.b" gives "*.a" and "*.b".
        while (from <= list.size()) {
            size_t to = list.find(';', from);
            if (to == std::string::npos) to = list.size();
            if (to > from) entry.patterns.push_back(list.substr(from, to - from));
            from = to + 1;
        }
        entries.push_back(entry);
    }
    return entries;
}

std::string ExtensionForFilter(const FilterEntry* entry, const std::string& defaultExt)
{
    if (entry && entry->patterns.size() == 1) {
        const std::string& p = entry->patterns.front();
        // Only one pattern of the form "*.ext" with no further wildcard names an extension.
        // "*.tif" gives "tif", while "*.*", "*.t?f" or a two-pattern list fall back to the
        // default.
        if (p.size() > 2 && p.compare(0, 2, "*.") == 0 && p.find_first_of("*?", 2) == std::string::npos)
            return p.substr(2);
    }
    // The default may come with or without its dot: ".htm" and "htm" both give "htm".
    return !defaultExt.empty() && defaultExt[0] == '.' ? defaultExt.substr(1) : defaultExt;
}

std::string ExtensionForFilter(const std::string& filter, int filterIndex, const std::string& defaultExt)
{
    const std::vector<FilterEntry> entries = ParseFilter(filter);
    // A filterIndex of 0 or below counts as the first entry. An index past the last entry passes
    // null, so the default extension is used.
    const size_t index = static_cast<size_t>(filterIndex < 1 ? 0 : filterIndex - 1);
    return ExtensionForFilter(index < entries.size() ? &entries[index] : nullptr, defaultExt);
}

}  // namespace win

// Null arguments become empty strings, and the owner is the parent's top-level window, not the
// parent itself.
CFileDialog::CFileDialog(BOOL openFileDialog, const char* defaultExt, const char* fileName, DWORD flags,
                         const char* filter, CWnd* parent)
    : m_open(openFileDialog != FALSE), m_defaultExt(defaultExt ? defaultExt : ""),
      m_fileName(fileName ? fileName : ""), m_filter(filter ? filter : ""),
      m_owner(parent ? win::WindowSystem::Get().TopLevelOf(parent->m_hWnd) : nullptr)
{
    m_ofn.Flags = flags;
}

INT_PTR CFileDialog::DoModal()
{
    win::FileDialogRequest request;
    request.open = m_open;
    // Without a title set in m_ofn, the title follows the dialog kind.
    request.title = m_ofn.lpstrTitle ? m_ofn.lpstrTitle : (m_open ? "Open" : "Save As");
    request.filter = m_filter;
    request.filterIndex = static_cast<int>(m_ofn.nFilterIndex);
    request.initialDir = m_ofn.lpstrInitialDir ? m_ofn.lpstrInitialDir : "";
    request.fileName = m_fileName;
    request.defaultExt = m_defaultExt;
    request.flags = m_ofn.Flags;
    request.lockedFolder = m_lockedFolder;
    request.owner = m_owner;
    const win::FileDialogAnswer answer = win::GetPrompter().FileDialog(request);
    if (!answer.ok || answer.paths.empty() || answer.paths.front().empty()) return IDCANCEL;
    // The lock is checked here again on the first path, so an answer outside the folder counts as
    // a cancel whichever prompter gave it. Only that first path is kept.
    if (!win::InLockedFolder(request, answer.paths.front())) return IDCANCEL;
    m_path = answer.paths.front();
    // The filter the user ended on is written back, so a later DoModal on the same object starts
    // with it.
    m_ofn.nFilterIndex = static_cast<DWORD>(answer.filterIndex);
    // A name typed without an extension gets the chosen type's.
    if (!m_defaultExt.empty())
        m_path = win::WithDefaultExtension(m_path, win::ExtensionForFilter(m_filter, answer.filterIndex, m_defaultExt));
    return IDOK;
}

std::string CFileDialog::GetFileName() const
{
    const size_t slash = m_path.find_last_of("/\\");
    return slash == std::string::npos ? m_path : m_path.substr(slash + 1);
}

std::string CFileDialog::GetFileExt() const
{
    const std::string name = GetFileName();
    const size_t dot = name.rfind('.');
    // A name without a dot, or with a trailing dot, gives an empty extension. Dots in folder names
    // are not seen, because only the name part is searched.
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}
