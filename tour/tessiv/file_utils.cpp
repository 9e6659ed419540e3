/*
 * Path strings and folder walks for publishing a tour. ClearFolder and CopyFolder walk a folder by
 * making it the current directory, listing "*.*" and recursing on the relative names they find. A
 * CurrentDirectoryGuard puts the caller's directory back on every return, so callers never see the
 * walk move it. CopyFolder and CopyTextFile report failures in message boxes as well as through
 * their result. RelativeFolder and RelativeFilePath build relative paths by plain string matching,
 * and the skin helpers build media folder and style file names from skin index 0 or 1.
 */
#include "tour/tessiv/file_utils.h"

#include "platform/win/services/file_system.h"
#include "platform/win/window/wnd.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A link in the file system (the platform's folders have none): removed as
// the link itself, never entered.
bool IsLink(const char* name)
{
    std::error_code ec;
    // An error while asking counts as not a link, so the entry is then handled as a plain file or
    // folder.
    return std::filesystem::is_symlink(win::ResolvePath(name), ec);
}

// Removes the link entry itself, not what it points to; false when nothing was removed or an error
// occurred.
bool RemoveLink(const char* name)
{
    std::error_code ec;
    return std::filesystem::remove(win::ResolvePath(name), ec);
}

void ShowMessage(const std::string& text) { AfxMessageBox(text.c_str(), MB_OK); }

// Restores the current directory when the walk ends.
class CurrentDirectoryGuard {
public:
    CurrentDirectoryGuard()
    {
        // Asked with no buffer, GetCurrentDirectory gives the length including the terminating
        // zero; the string is sized to that, filled, then cut at the first zero so m_folder holds
        // only the path.
        const DWORD size = GetCurrentDirectory(0, nullptr);
        m_folder.resize(size);
        GetCurrentDirectory(size, m_folder.data());
        m_folder.resize(std::strlen(m_folder.c_str()));
    }
    ~CurrentDirectoryGuard() { SetCurrentDirectory(m_folder.c_str()); }
    CurrentDirectoryGuard(const CurrentDirectoryGuard&) = delete;
    CurrentDirectoryGuard& operator=(const CurrentDirectoryGuard&) = delete;
    const std::string& folder() const { return m_folder; }

private:
    std::string m_folder;
};

// Counts separators from index `from` to the end; 0 when `from` is at or past the end, so callers
// may pass one past the last character.
size_t CountSeparators(const std::string& s, size_t from)
{
    return from >= s.size() ? 0 : static_cast<size_t>(std::count_if(s.begin() + from, s.end(), IsSeparator));
}

std::string Repeat(const char* piece, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// A folder path without trailing separators ("c:\\a\\" is "c:\\a").
std::string WithoutTrailingSeparators(const char* path)
{
    // At least one character is always kept, so a lone "\\" stays as it is.
    std::string p = path;
    while (p.size() > 1 && IsSeparator(p.back())) p.pop_back();
    return p;
}

}  // namespace

// Returns what follows the last separator: "a\\b.txt" gives "b.txt", a path without a separator
// comes back whole, one ending in a separator gives an empty name, and null gives null.
const char* FileNamePart(const char* path)
{
    if (!path) return nullptr;
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (IsSeparator(*p)) name = p + 1;
    return name;
}

// Splits at the last separator: "c:\\a\\b.txt" gives folder "c:\\a" and name "b.txt". It returns
// false, leaving both outputs untouched, for null, for no separator, or when the last separator is
// the first character.
bool SplitPath(const char* path, std::string& folder, std::string& name)
{
    if (!path) return false;
    const char* last = nullptr;
    for (const char* p = path; *p; ++p)
        if (IsSeparator(*p)) last = p;
    if (!last || last == path) return false;
    folder.assign(path, last);
    name.assign(last + 1);
    return true;
}

// Empties `folder` and, unless `keep` is set, removes it; subfolders recurse with keep false, so
// they are removed in turn. A null folder, or one that cannot be entered, returns true. With
// `keep` the result says whether every entry went; without it, only whether the folder itself was
// removed.
bool ClearFolder(const char* folder, bool keep)
{
    if (!folder) return true;
    bool walked = true;
    {
        // The guard lives in this inner block so the caller's directory is back before the folder
        // is removed under its own name, which is resolved from where the caller stands.
        CurrentDirectoryGuard current;
        if (!SetCurrentDirectory(folder)) return true;
        WIN32_FIND_DATA entry;
        HANDLE find = FindFirstFile("*.*", &entry);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const char* name = entry.cFileName;
                const bool isFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
                // Any folder whose name begins with '.' is skipped, which keeps the walk out of
                // "." and "..".
                if (isFolder && name[0] == '.') continue;
                if (IsLink(name)) {
                    if (!RemoveLink(name)) walked = false;
                    continue;
                }
                // A subfolder that fails stops the walk, and so does a file whose attributes
                // cannot be reset; a file that will not delete only marks the failure and the walk
                // goes on.
                if (isFolder) {
                    if (!ClearFolder(name, false)) {
                        walked = false;
                        break;
                    }
                } else {
                    // A read-only file cannot be deleted, so its attributes are reset first.
                    if (!SetFileAttributes(name, FILE_ATTRIBUTE_NORMAL)) {
                        walked = false;
                        break;
                    }
                    if (!DeleteFile(name)) walked = false;
                }
            } while (FindNextFile(find, &entry));
            FindClose(find);
        }
    }
    if (keep) return walked;
    if (!SetFileAttributes(folder, FILE_ATTRIBUTE_NORMAL)) return false;
    return RemoveDirectory(folder) != FALSE;
}

// Copies the tree under `source` into `destination`, whose top level is not created here; existing
// files are kept because CopyFile is told to fail on them. Subfolders recurse with their relative
// name, since the walk already stands inside `source`.
bool CopyFolder(const char* source, const char* destination)
{
    if (!source || !destination) return false;
    // The destination is named from where the caller stands, before the walk
    // moves the current directory into the source.
    const std::string target = win::ResolvePath(destination);
    CurrentDirectoryGuard current;
    if (!SetCurrentDirectory(source)) {
        ShowMessage(std::string("Cannot get folder:\n") + source);
        return false;
    }
    WIN32_FIND_DATA entry;
    HANDLE find = FindFirstFile("*.*", &entry);
    // A source folder whose search finds nothing fails with a message.
    if (find == INVALID_HANDLE_VALUE) {
        ShowMessage(std::string("Empty folder:\n") + source);
        return false;
    }
    // A runtime file that did not arrive would leave a tour that publishes
    // but does not run: every failure counts, except a file already there,
    // which is kept on purpose.
    bool copied = true;
    do {
        const char* name = entry.cFileName;
        const std::string to = target + "\\" + name;
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            // Folders starting with '.' and folder links are skipped; a subfolder missing at the
            // target is created before the recursion copies into it.
            if (name[0] == '.' || IsLink(name)) continue;
            if (GetFileAttributes(to.c_str()) == INVALID_FILE_ATTRIBUTES) CreateDirectory(to.c_str(), nullptr);
            if (!CopyFolder(name, to.c_str())) copied = false;
        } else if (!CopyFile(name, to.c_str(), TRUE) && GetLastError() != ERROR_FILE_EXISTS) {
            ShowMessage(std::string("Cannot copy file:\n") + win::ResolvePath(to.c_str()));
            copied = false;
        }
    } while (FindNextFile(find, &entry));
    FindClose(find);
    return copied;
}

// Copies all of `path` to `output` in chunks of up to 499 bytes; with a null output the file is
// only opened and read through. Only a failed open returns false.
bool CopyTextFile(const char* path, FILE* output)
{
    FILE* input = path ? win::OpenFile(path, "r") : nullptr;
    if (!input) {
        ShowMessage(std::string("Cannot open file:\n") + (path ? path : ""));
        return false;
    }
    char piece[500];
    size_t n = 0;
    while ((n = std::fread(piece, 1, 499, input)) > 0)
        if (output) std::fwrite(piece, 1, n, output);
    std::fclose(input);
    return true;
}

// Builds the way from `basePath` to `targetPath`, comparing case-insensitively but copying the
// target's own spelling; trailing separators are ignored, and equal folders give an empty string.
// Different first characters, read as different drives, give false.
bool RelativeFolder(const char* basePath, const char* targetPath, std::string& out)
{
    if (!basePath || !targetPath) return false;
    const std::string base = WithoutTrailingSeparators(basePath);
    const std::string target = WithoutTrailingSeparators(targetPath);
    std::string lowerBase = base, lowerTarget = target;
    for (char& c : lowerBase) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : lowerTarget) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lowerBase == lowerTarget) {
        out.clear();
        return true;
    }
    if (lowerBase.empty() || lowerTarget.empty() || lowerBase[0] != lowerTarget[0]) return false;

    // The common beginning, and its last separator.
    size_t common = 0;
    size_t lastSeparator = std::string::npos;
    while (common < lowerBase.size() && common < lowerTarget.size() && lowerBase[common] == lowerTarget[common]) {
        if (IsSeparator(lowerBase[common])) lastSeparator = common;
        ++common;
    }
    if (common == 0) return false;

    // Below: base "c:\\a" and target "c:\\a\\b\\c" match for 4 characters, where the target has a
    // separator, giving "b\\c".
    if (common == base.size() && common < target.size() && IsSeparator(target[common])) {
        out = target.substr(common + 1);  // below the base
    } else if (common == target.size() && common < base.size() && IsSeparator(base[common])) {
        // Above: base "c:\\a\\b\\c" and target "c:\\a" give common 4; the single separator in
        // "b\\c" makes up 2, so out is "../..", one step for each folder level.
        const size_t up = 1 + CountSeparators(base, common + 1);  // above the base
        out = Repeat("../", up - 1) + "..";
    } else if (lastSeparator != std::string::npos) {
        // Beside: "c:\\a\\b" and "c:\\a\\c" share "c:\\a\\" (common 5, last separator 4); nothing
        // in the base follows, so up is 1 and out is "../c". Base "c:\\a" and target "c:\\ab" also
        // land here, matching 4 characters with no separator after them, giving "../ab".
        const size_t up = 1 + CountSeparators(base, common);  // beside
        out = Repeat("../", up) + target.substr(lastSeparator + 1);
    } else {
        return false;  // no shared folder
    }
    return true;
}

// Joins the relative folder to the file name with "\\": "c:\\t\\img\\p.jpg" from base "c:\\t"
// gives "img\\p.jpg", and a file in the base itself gives its bare name.
bool RelativeFilePath(const char* file, const char* base, std::string& out)
{
    std::string folder, name, relative;
    if (!SplitPath(file, folder, name)) return false;
    if (!RelativeFolder(base, folder.c_str(), relative)) return false;
    out = relative.empty() ? name : relative + "\\" + name;
    return true;
}

const char* SkinName(int skin)
{
    // Only skins 0 and 1 have a name; any other index gives null, which the builders below turn
    // into an empty piece.
    static constexpr const char* kSkins[] = {"porcelain", "marble"};
    return skin >= 0 && skin < 2 ? kSkins[skin] : nullptr;
}

std::string MediaFolderName(int skin)
{
    const char* name = SkinName(skin);
    return std::string("QuorvaneTour_media_") + (name ? name : "");
}

namespace {

std::string SkinFolder(const char* programFolder, const char* templateFolder, int skin)
{
    // Joins program folder, template folder, the fixed media folder and the skin name with "\\"; a
    // null piece becomes empty and its separators stay.
    const char* name = SkinName(skin);
    return std::string(programFolder ? programFolder : "") + "\\" + (templateFolder ? templateFolder : "") + "\\" +
           "QuorvaneTour_media" + "\\" + (name ? name : "");
}

}  // namespace

std::string SkinMediaFolder(const char* programFolder, const char* templateFolder, int skin)
{
    return SkinFolder(programFolder, templateFolder, skin) + "\\s0";
}

std::string SkinStyleFile(const char* programFolder, const char* templateFolder, int skin)
{
    const char* name = SkinName(skin);
    return SkinFolder(programFolder, templateFolder, skin) + "\\" + (name ? name : "") + ".txt";
}
