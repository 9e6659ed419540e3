// The class library's common file dialog over the prompter: the program
// builds one with its default extension, file name, flags and filter
// ("Name|*.ext||" pairs), may set the title and the initial folder through
// m_ofn, runs DoModal and reads the chosen path.
#pragma once

#include "platform/win/window/win_defs.h"

#include <string>
#include <vector>

class CWnd;

namespace win {

// Whether a file name (no folder in it) has an extension: a '.' that is
// neither its first nor its last character.
bool HasExtension(const std::string& name);
// `path` with "." + `ext` after it when its name part (after the last '/'
// or '\\') has no extension, as a save dialog completes a typed name: "tour",
// "tour." and "c:\\my.tours\\tour" get ".htm", "tour.html" stays; an empty
// `ext` leaves the path as it is.
std::string WithDefaultExtension(const std::string& path, const std::string& ext);

// One entry of a filter text ("Name|*.a;*.b|Name|*.c||").
struct FilterEntry {
    std::string name;
    std::vector<std::string> patterns;
};
std::vector<FilterEntry> ParseFilter(const std::string& filter);
// The extension a save dialog gives a name typed without one: the filter's
// when it names exactly one ("*.tif"), else the default extension (without
// its dot).
std::string ExtensionForFilter(const FilterEntry* entry, const std::string& defaultExt);
// The same for the entry `filterIndex` (1-based) of a filter text.
std::string ExtensionForFilter(const std::string& filter, int filterIndex, const std::string& defaultExt);

}  // namespace win

constexpr DWORD OFN_READONLY = 0x1;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x2;
constexpr DWORD OFN_HIDEREADONLY = 0x4;
constexpr DWORD OFN_NOCHANGEDIR = 0x8;
constexpr DWORD OFN_ALLOWMULTISELECT = 0x200;
constexpr DWORD OFN_PATHMUSTEXIST = 0x800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x1000;

class CFileDialog {
public:
    CFileDialog(BOOL openFileDialog, const char* defaultExt = nullptr, const char* fileName = nullptr,
                DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, const char* filter = nullptr,
                CWnd* parent = nullptr);
    virtual ~CFileDialog() = default;

    // IDOK with a chosen path, IDCANCEL otherwise. With a default extension,
    // a name answered without one gets the chosen type's extension (the
    // default one when the type names none).
    virtual INT_PTR DoModal();

    // Keeps the chooser in `folder`: it cannot be left, and an answer from
    // elsewhere counts as a cancel.
    void LockFolder(const std::string& folder) { m_lockedFolder = folder; }

    // The chosen path, its name part and its extension (after the last '.').
    std::string GetPathName() const { return m_path; }
    std::string GetFileName() const;
    std::string GetFileExt() const;

    // The fields of the platform's record that the program sets.
    struct OpenFileName {
        const char* lpstrTitle = nullptr;
        const char* lpstrInitialDir = nullptr;
        DWORD Flags = 0;
        DWORD nFilterIndex = 1;
    } m_ofn;

private:
    bool m_open;
    std::string m_defaultExt;
    std::string m_fileName;
    std::string m_filter;
    std::string m_path;
    std::string m_lockedFolder;
    HWND m_owner = nullptr;
};
