/*
 * Keeps the common camera-information library in step with the program folder's copy or the web
 * one by comparing list files. A source list and the destination list are loaded, and each source
 * entry goes through checkUpdateFile on the destination list. Only then is the source list put
 * over the common one, so a failed file ends the update before the list changes and the next run
 * tries again. Web files are downloaded into the download folder first and then moved over the
 * common copies. CreateLibList rebuilds the program folder's list from a scan of its files.
 */
#include "app/camera/share_library.h"

#include "app/camera/cam_info.h"
#include "app/camera/cam_info_file.h"
#include "app/camera/program_folder.h"
#include "core/logger.h"
#include "core/safe_save.h"
#include "platform/utilkit/log_base.h"
#include "platform/win/services/file_system.h"
#include "platform/win/window/message_box.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Every library file must carry this ending; CleanEntryName and the folder scan in CreateLibList
// both test for it.
constexpr const char* kEnding = ".camInfo_";
// Two short lines per library file: a list of this size names thousands.
constexpr size_t kMaxListBytes = 1 << 20;

std::string Join(const std::string& folder, const std::string& name) { return folder + "\\" + name; }

std::string ListPath(const std::string& folder) { return Join(folder, CamInfoLib::kListName); }

// Drops a trailing '\n', then a '\r', so a name read from a list with either line end comes out
// bare.
void StripLineEnd(std::string& line)
{
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

bool FileExists(const std::string& path) { return GetFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A download that failed may leave part of a file behind; it must not be
// taken for the real one by the next update.
int Download(const std::string& address, const std::string& path)
{
    if (LogBase::downloadFile(address.c_str(), path.c_str()) == 0) return 0;
    DeleteFile(path.c_str());
    return -1;
}

// Restores the layer's current folder when the scan ends, however it ends.
class CurrentFolderKeeper {
public:
    CurrentFolderKeeper()
    {
        char buffer[4096] = {};
        // A path too long for the buffer returns the size it needs, which is not below sizeof
        // buffer, so nothing is kept and nothing is restored; a failed call returns 0 and leaves
        // the zeroed buffer, which has the same effect.
        if (GetCurrentDirectory(sizeof buffer, buffer) < sizeof buffer) m_previous = buffer;
    }
    ~CurrentFolderKeeper()
    {
        if (!m_previous.empty()) SetCurrentDirectory(m_previous.c_str());
    }
    CurrentFolderKeeper(const CurrentFolderKeeper&) = delete;
    CurrentFolderKeeper& operator=(const CurrentFolderKeeper&) = delete;

private:
    std::string m_previous;
};

}  // namespace

// ---- One list -----------------------------------------------------------

int CamInfoLibList::getListVersion(const std::string& folder)
{
    const std::string path = ListPath(folder);
    Logger::log("getListVersion: filePath=%s", 4, path.c_str());
    std::vector<std::string> lines;
    // -1 when the list cannot be read; an empty list reads as version 0.
    if (!ReadBoundedLines(path, kMaxListBytes, "CamInfoLibList::getListVersion", lines)) return -1;
    // Only the integer part counts: a first line of "3.7" gives 3, and text that is not a number
    // gives 0.
    return lines.empty() ? 0 : static_cast<int>(std::atof(lines[0].c_str()));
}

int CamInfoLibList::loadListFile(int listKind)
{
    // State is reset first, so a failed load leaves version -1 and no entries.
    kind = listKind;
    version = -1;
    entries.clear();
    switch (kind) {
    case kProgram: folder = CamInfoLib::GetAppLibFolder(); break;
    case kWeb: folder = CamInfoLib::GetDownloadFolder(); break;
    default: folder = CamInfoLib::GetCommonLibFolder(); break;
    }
    const std::string path = ListPath(folder);
    if (kind == kWeb) {
        const std::string base = CamInfoLib::GetWebBase();
        // Without a configured base nothing is downloaded and the load fails with -1.
        if (base.empty() || Download(base + CamInfoLib::kListName, path) != 0) return -1;
    }
    // A downloaded list is someone else's file: it is read within limits.
    std::vector<std::string> lines;
    if (!ReadBoundedLines(path, kMaxListBytes, "CamInfoLibList::loadListFile", lines)) return -2;
    version = lines.empty() ? 0 : static_cast<int32_t>(std::atof(lines[0].c_str()));
    for (size_t i = 1; i + 1 < lines.size(); i += 2) {
        std::string name = lines[i];
        StripLineEnd(name);
        entries.push_back({name, static_cast<float>(std::atof(lines[i + 1].c_str()))});
    }
    return 0;
}

bool CamInfoLibList::CleanEntryName(std::string& name)
{
    if (!name.empty() && name.back() == '\r') name.pop_back();
    const std::string ending = kEnding;
    // A name must be longer than the ending, so ".camInfo_" alone is refused.
    if (name.size() <= ending.size() || name.compare(name.size() - ending.size(), ending.size(), ending) != 0)
        return false;
    // Colons, slashes and backslashes would let a list entry name a path outside the library
    // folder.
    if (name.find_first_of("\\/:") != std::string::npos) return false;
    return name.find("..") == std::string::npos;
}

int CamInfoLibList::checkUpdateFile(const CamInfoLibEntry& entry, const CamInfoLibList& source) const
{
    std::string name = entry.name;
    // The name is checked before any path is built from it; the log shows the name as listed.
    if (!CleanEntryName(name)) {
        Logger::log("ERROR CamInfoLibList::checkUpdateFile: refused list entry '%s'", 1, entry.name.c_str());
        return 2;
    }
    const bool web = source.kind == kWeb;
    const std::string dstPath = Join(folder, name);
    for (const CamInfoLibEntry& mine : entries) {
        std::string listed = mine.name;
        // Destination names are compared with their carriage return dropped, as the source name
        // was.
        if (!listed.empty() && listed.back() == '\r') listed.pop_back();
        if (listed != name) continue;
        // The first matching entry decides: an equal or newer destination version leaves the file
        // alone.
        if (!(mine.version < entry.version)) return 2;
        Logger::log("CamInfoLibList::checkUpdateFile: %s\n   dstFile.version (%d) < srcFile.version (%d): update", 4,
                    name.c_str(), static_cast<int>(mine.version), static_cast<int>(entry.version));
        if (web) {
            // The download lands in the source list's folder, which is the download folder for a
            // web list, and is then moved over the common copy.
            const std::string downloaded = Join(source.folder, name);
            if (Download(CamInfoLib::GetWebBase() + name, downloaded) != 0) return 3;
            // The new copy replaces the old one; a read-only or locked old copy
            // stays and the update counts as failed.
            const bool replaced = (!FileExists(dstPath) || DeleteFile(dstPath.c_str())) &&
                                  MoveFile(downloaded.c_str(), dstPath.c_str());
            if (!replaced) {
                DeleteFile(downloaded.c_str());
                Logger::log("ERROR CamInfoLibList::checkUpdateFile: cannot replace %s", 1, dstPath.c_str());
                return 3;
            }
            return 0;
        }
        if (!CopyFile(Join(source.folder, name).c_str(), dstPath.c_str(), FALSE)) {
            Logger::log("ERROR CamInfoLibList::checkUpdateFile: cannot copy over %s", 1, dstPath.c_str());
            return 3;
        }
        return 0;
    }
    Logger::log("CamInfoLibList::checkUpdateFile: %s\n   DST_NO_EXIST: %s", 4, name.c_str(),
                web ? " download" : " copy");
    // Taken before any copy, so a later failure can tell a file that was already there from one
    // that never arrived.
    const bool existed = FileExists(dstPath);
    if (web) {
        if (existed) return 1;  // kept as it is, as a copy would be
        return Download(CamInfoLib::GetWebBase() + name, dstPath) == 0 ? 1 : 3;
    }
    // TRUE makes the copy fail when the destination exists, so an unlisted file already there is
    // never overwritten.
    if (!CopyFile(Join(source.folder, name).c_str(), dstPath.c_str(), TRUE)) {
        Logger::log("   CamInfoLib::checkUpdateFile: failed CopyFile()???", 4);
        // A file already at the destination is kept and counts as new; a
        // file that did not arrive must be fetched again next time.
        if (!existed) return 3;
    }
    return 1;
}

bool CamInfoLibList::copyListFile(const std::string& dstFolder) const
{
    const std::string from = ListPath(folder), to = ListPath(dstFolder);
    if (kind == kWeb) {
        // MoveFile fails when the destination exists, so the old list is deleted first; the
        // downloaded list then leaves the download folder.
        if (FileExists(to) && !DeleteFile(to.c_str())) return false;
        return MoveFile(from.c_str(), to.c_str()) != FALSE;
    }
    return CopyFile(from.c_str(), to.c_str(), FALSE) != FALSE;
}

// ---- The library --------------------------------------------------------

std::string CamInfoLib::GetAppLibFolder() { return ProgramFolder() + "\\CameraInfoShareLib"; }

std::string CamInfoLib::GetCommonLibFolder() { return CamInfoShareLibFolder(); }

std::string CamInfoLib::GetDownloadFolder()
{
    std::string folder;
    LogBase::GetCommonAppDataDir("\\Quorvane\\log", folder);
    return folder;
}

std::string CamInfoLib::GetWebBase()
{
    const char* base = std::getenv("FENDRAKE_CAMINFO_WEB");
    return base ? base : "";
}

int CamInfoLib::UpdateAppDirLib(bool fromWeb)
{
    const std::string common = GetCommonLibFolder();
    // -1 when the common library has no readable list, which makes any readable source list newer.
    const int dstVersion = CamInfoLibList::getListVersion(common);
    if (!fromWeb) {
        const int appVersion = CamInfoLibList::getListVersion(GetAppLibFolder());
        Logger::log("CamInfoLib::UpdateAppDirLib: appVersion=%d dstVersion=%d", 4, appVersion, dstVersion);
        if (appVersion < 0) {
            Logger::log("CamInfoLib::UpdateAppDirLib: src share lib list file does not exist!", 4);
            return -1;
        }
        // With a program list of 5, a common list of 5 means no update; a common list of 4, or a
        // missing one (-1), means the files are compared.
        if (appVersion <= dstVersion) {
            Logger::log("CamInfoLib::UpdateAppDirLib: no need to update", 4);
            return 0;
        }
    }
    CamInfoLibList source;
    if (source.loadListFile(fromWeb ? CamInfoLibList::kWeb : CamInfoLibList::kProgram) != 0) {
        Logger::log("CamInfoLib::UpdateAppDirLib: failed loadListFile(): isWebUpdate=%d", 4, fromWeb ? 1 : 0);
        return -1;
    }
    // A web update is judged by the version of the list just downloaded.
    if (fromWeb && source.version <= dstVersion) {
        AfxMessageBox("No update: camInfo lib is up-to-date", MB_OK);
        return 0;
    }
    CamInfoLibList destination;
    // With no readable common list, the whole program library is copied instead of being compared
    // file by file.
    if (destination.loadListFile(CamInfoLibList::kCommon) != 0) {
        if (fromWeb) {
            Logger::log("CamInfoLib::UpdateAppDirLib: dst list does not exist: should be with WEB type???", 4);
            return 0;
        }
        if (!CopyFolderTree(GetAppLibFolder().c_str(), common.c_str())) {
            // A list copied beside missing files would stop every retry.
            DeleteFile(ListPath(common).c_str());
            Logger::log("ERROR CamInfoLib::UpdateAppDirLib: the library could not be copied to %s", 1,
                        common.c_str());
            return -1;
        }
        Logger::log("CamInfoLib::UpdateAppDirLib: all copied to dst", 4);
        return 2;
    }
    int numNew = 0, numUpdate = 0;
    // Unchanged or refused entries (2) are not counted; a failed file (3) returns before the list
    // is replaced.
    for (const CamInfoLibEntry& entry : source.entries) {
        switch (destination.checkUpdateFile(entry, source)) {
        case 0: ++numUpdate; break;
        case 1: ++numNew; break;
        case 3: return -1;
        default: break;
        }
    }
    Logger::log("CamInfoLib::UpdateAppDirLib: numNew=%d numUpdate=%d", 4, numNew, numUpdate);
    // A list that cannot be put over is only logged; the result still reports the files that were
    // moved.
    if (!source.copyListFile(common)) {
        Logger::log("CamInfoLib::UpdateAppDirLib: failed copyListFile???", 4);
    }
    if (fromWeb) {
        if (numNew == 0 && numUpdate == 0) {
            AfxMessageBox("No update: camInfo lib is up-to-date", MB_OK);
        } else {
            char text[100];
            std::snprintf(text, sizeof text, "Updated: %d new / %d update", numNew, numUpdate);
            AfxMessageBox(text, MB_OK);
        }
    }
    return numNew == 0 && numUpdate == 0 ? 0 : 1;
}

int CamInfoLib::CreateLibList()
{
    const std::string folder = GetAppLibFolder(), list = ListPath(folder);
    // -1 when there is no list and 0 for an empty one; both start the new list at version 1.
    const int current = CamInfoLibList::getListVersion(folder);
    Logger::log("CamInfoLib::CreateLibList: current listVersion=%d", 4, current);
    int newVersion = 1;
    if (current > 0) {
        // A current version of 4 is renamed to CameraInfoShareLibList_v4, and the new list gets 5.
        const std::string renamed = list + "_v" + std::to_string(current);
        if (!MoveFile(list.c_str(), renamed.c_str())) {
            Logger::log("Could not rename '%s'", 4, list.c_str());
            return -2;
        }
        Logger::log("File renamed to '%s'", 4, renamed.c_str());
        newVersion = current + 1;
    }
    Logger::log("CamInfoLib::CreateLibList: new listVersion=%d", 4, newVersion);
    // Only Commit's result decides whether the new list counts as written.
    SafeSave save(win::ResolvePath(list));
    if (!save.Begin()) {
        Logger::log("Could not open file to write: '%s'", 4, list.c_str());
        return -3;
    }
    FILE* out = save.Stream();
    std::fprintf(out, "%d\n", newVersion);
    int count = 0;
    {
        // The scan finds files by relative name, so the current folder is moved to the library and
        // put back when this block ends, before Commit.
        CurrentFolderKeeper keeper;
        if (!SetCurrentDirectory(folder.c_str())) {
            AfxMessageBox(("Cannot get folder:\n" + folder).c_str(), MB_OK);
        } else {
            WIN32_FIND_DATA data;
            HANDLE find = FindFirstFile("*.*", &data);
            if (find == INVALID_HANDLE_VALUE) {
                AfxMessageBox(("Empty folder:\n" + folder).c_str(), MB_OK);
            } else {
                const std::string ending = kEnding;
                do {
                    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
                    const std::string name = data.cFileName;
                    // The length test keeps the compare inside the name: the ending is nine
                    // characters long.
                    if (name.size() < 9 || name.compare(name.size() - ending.size(), ending.size(), ending) != 0)
                        continue;
                    CamInfo record;
                    record.ReadFile(name.c_str(), nullptr);
                    // The version is written with "%f", so 1.5 appears as 1.500000, which
                    // loadListFile reads back with atof.
                    std::fprintf(out, "%s\n%f\n", name.c_str(), static_cast<double>(record.version));
                    ++count;
                } while (FindNextFile(find, &data));
                FindClose(find);
            }
        }
    }
    if (!save.Commit()) {
        Logger::log("Could not write file: '%s'", 4, list.c_str());
        return -3;
    }
    return count;
}

// Any nonzero mode selects the web update.
int UpdateAppDirLib(int mode) { return CamInfoLib::UpdateAppDirLib(mode != 0); }
