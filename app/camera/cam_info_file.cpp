/*
 * Reads and writes camera-information files and manages the camera-info folders. LoadFile sends a
 * ".txt" name to ReadLegacyFile in the program's folder, and other names to ReadFromFolder and
 * ReadFile in the camera-info or share-library folder. Both readers take bounded, text-only lines
 * from ReadCamInfoLines and parse them into a copy of the record, which replaces the record only
 * when at least one key was recognised. Writing goes through OpenCamInfoForWrite in the
 * camera-info folder; WriteCamInfo and CamInfo::Save emit the key lines the reader takes, then
 * commit. The tree helpers walk folders under a guard that restores the current folder.
 */
#include "app/camera/cam_info_file.h"

#include "app/camera/cam_info.h"
#include "app/camera/distortion_record.h"
#include "app/camera/program_folder.h"
#include "platform/imgcore/exif_info.h"
#include "platform/utilkit/fl2_apperture.h"
#include "platform/utilkit/log_base.h"
#include "core/logger.h"
#include "core/safe_save.h"
#include "core/text_file.h"
#include "platform/win/services/file_system.h"
#include "platform/win/window/message_box.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr size_t kDistortionOffset = 13;  // strlen("[distortion] ")
constexpr size_t kColorOffset = 21;       // strlen("[color registration] ")

// A camera-information file is a few hundred bytes of short lines; a file
// named by a project from someone else may be anything, an endless device
// included, so the reading stops well before that.
constexpr TextFileLimits kCamInfoLimits{64 * 1024, 4096, false};

std::string CommonAppDataFolder(const char* subPath)
{
    std::string folder;
    // Returns whatever GetCommonAppDataDir left in `folder`, which starts out empty.
    LogBase::GetCommonAppDataDir(subPath, folder);
    return folder;
}

// ---- Lines --------------------------------------------------------------

void DropLineEnd(std::string& text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
}

// The value after "]": the rest of the line without its line end.
std::string RestOfLine(const std::string& line, size_t keyEnd)
{
    // keyEnd+1 may equal the line's size for a line ending at "]", which gives an empty value, not
    // an exception.
    std::string rest = line.substr(keyEnd + 1);
    DropLineEnd(rest);
    return rest;
}

std::string SkipBlanks(const std::string& text)
{
    // Only spaces are skipped; a value made only of blanks becomes empty.
    const size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

// The writer puts one blank between key and value; only that one goes.
std::string DropSeparator(const std::string& text) { return !text.empty() && text[0] == ' ' ? text.substr(1) : text; }

void Describe(std::string* description, const char* label, const std::string& value, const char* unit = "")
{
    if (description) *description += std::string(label) + value + unit + "\n";
}

// Up to `count` numbers separated by blanks; how many were read.
int ParseNumbers(const std::string& text, int count, float* values)
{
    // Fields are split on spaces only, so a tab stays inside a field. atof turns a non-number into
    // 0 and it still counts, so "1 x 3" reads three values: 1, 0 and 3.
    int read = 0;
    size_t at = 0;
    while (read < count) {
        at = text.find_first_not_of(' ', at);
        if (at == std::string::npos) break;
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        values[read++] = static_cast<float>(std::atof(text.substr(at, end - at).c_str()));
        at = end;
    }
    return read;
}

// The numbers of a row: the text `offset` bytes into the line (a line too
// short for it is a row without numbers); a legacy row is unscrambled first.
std::string RowText(const std::string& line, size_t offset, bool legacy)
{
    // A line shorter than the offset gives no numbers, so the row is read as empty and left
    // unflagged.
    if (line.size() < offset) return std::string();
    std::string text = line.substr(offset);
    if (legacy) {
        // The line end comes off before unscrambling so that its bytes are not mixed into the row;
        // anything left afterwards goes in DropLineEnd.
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (!text.empty() && text.back() == '\r') text.pop_back();
        UnscrambleRow(text.data(), text.size());
    }
    DropLineEnd(text);
    return text;
}

void ReadDistortionRow(CamInfo& info, const std::string& line, bool legacy, std::string* description)
{
    float values[4] = {};
    const int read = ParseNumbers(RowText(line, kDistortionOffset, legacy), 4, values);
    for (int i = 0; i < read; ++i) info.distortion[i] = values[i];
    // Entries that were not read stay 0 in `values`, so the sum covers only what was read.
    const float sum = values[0] + values[1] + values[2] + values[3];
    // A row summing to almost nothing is no correction at all.
    const bool absent = sum <= 0.1f;
    // Scales the four factors to sum to 1: "0.1 0.2 0.3 0.6" sums to 1.2 and becomes about 0.083
    // 0.167 0.25 0.5. A short row is still copied in part but is neither scaled nor flagged.
    if (!absent && read == 4 && sum != 1.0f) {
        const float scale = 1.0f / sum;
        for (float& v : info.distortion) v *= scale;
    }
    info.hasDistortion = (read == 4 && !absent) ? 1 : 0;
    Describe(description, "Distortion Correction: ", info.hasDistortion ? "Yes" : "No");
}

void ReadColorRow(CamInfo& info, const std::string& line, bool legacy, std::string* description)
{
    float values[6] = {};
    const int read = ParseNumbers(RowText(line, kColorOffset, legacy), 6, values);
    // Fewer than six numbers are stored but left unflagged, so GetColorRegistration answers null.
    for (int i = 0; i < read; ++i) info.colorRegistration[i] = values[i];
    info.hasColorRegistration = read == 6 ? 1 : 0;
    Describe(description, "Chromatic Aberration Correction: ", info.hasColorRegistration ? "Yes" : "No");
}

// ---- Reading ------------------------------------------------------------

// A name is looked up in the camera-info folders only as a plain file name:
// a name from a project or a settings file that holds a folder ("../",
// an absolute path, a device) would read some other file.
bool IsNameInFolder(const char* name)
{
    const std::string text = name;
    return !text.empty() && text != "." && text != ".." && text.find_first_of("/\\") == std::string::npos;
}

// Bytes no text editor writes: a file holding them is no camera information.
bool IsText(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        for (const char c : line) {
            const auto b = static_cast<unsigned char>(c);
            // Tab, CR and LF are the only control bytes allowed, and DEL is refused as well.
            if ((b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == 0x7F) return false;
        }
    return true;
}

// The lines of a camera-information file; false (one ERROR line) for a file
// that cannot be read within the limits, an empty one, one that is not
// text, and one cut short (every writer ends its last line).
bool ReadCamInfoLines(const std::string& path, const char* method, std::vector<std::string>& lines)
{
    const std::string reader = std::string("CamInfo::") + method;
    if (!ReadBoundedLines(path, kCamInfoLimits.maxBytes, reader.c_str(), lines)) return false;
    const char* fault = nullptr;
    // Lines keep their line ends, which the last check reads. The checks run in order: empty, not
    // text, last line unterminated.
    if (lines.empty())
        fault = "is empty";
    else if (!IsText(lines))
        fault = "is not a text file";
    else if (lines.back().back() != '\n')
        fault = "is cut short: its last line has no line end";
    if (!fault) return true;
    Logger::log("ERROR %s: %s %s", 1, reader.c_str(), path.c_str(), fault);
    // The lines are cleared so that a caller never sees part of a refused file.
    lines.clear();
    return false;
}

// One line of the current form into the record; true when it held a key of
// the form.
bool ReadKeyLine(CamInfo& info, const std::string& line, std::string* description)
{
    // The key is everything before the first "]", so a key must start at the line's first byte;
    // with leading blanks the key is unknown and the line is ignored.
    const size_t close = line.find(']');
    if (close == std::string::npos) return false;
    const std::string key = line.substr(0, close);
    const std::string rest = RestOfLine(line, close);
    if (key == "[Version") {
        info.version = static_cast<float>(std::atof(rest.c_str()));
        Describe(description, "Version: ", SkipBlanks(rest));
    } else if (key == "[DateCreated") {
        Describe(description, "Date Created: ", SkipBlanks(rest));
    } else if (key == "[CalMethod") {
        // Only the tool's own name gives 1. Any other value, including the "Runtime" the writer
        // uses, gives 2.
        info.calMethod = SkipBlanks(rest) == "Optarvo" ? 1 : 2;
    } else if (key == "[Comment") {
        info.SetComment(DropSeparator(rest).c_str());
        Describe(description, "Comment: ", DropSeparator(rest));
    } else if (key == "[ExternalLens") {
        const std::string lens = SkipBlanks(rest);
        // "No" clears the lens; any other value, even an empty one, marks an external lens.
        if (lens == "No") {
            info.externalLens = 0;
            info.externalLensName.clear();
        } else {
            info.SetExternalLens(lens.c_str());
        }
        Describe(description, "External Lens: ", lens);
    } else if (key == "[exifCameraMake") {
        info.SetExifMake(SkipBlanks(rest).c_str());
        Describe(description, "Camera Make: ", SkipBlanks(rest));
    } else if (key == "[exifCameraModel") {
        info.SetExifModel(SkipBlanks(rest).c_str());
        Describe(description, "Camera Model: ", SkipBlanks(rest));
    } else if (key == "[exifImageWd2Ht") {
        // This key and exifCfSrc add no description line.
        info.exifWd2Ht = static_cast<float>(std::atof(rest.c_str()));
    } else if (key == "[exifFocalLength") {
        info.exifFocalLength = static_cast<float>(std::atof(rest.c_str()));
        Describe(description, "Exif Focal Length: ", SkipBlanks(rest), "mm");
    } else if (key == "[exifCropFactor") {
        info.exifCropFactor = static_cast<float>(std::atof(rest.c_str()));
        Describe(description, "Exif Crop Factor: ", SkipBlanks(rest));
    } else if (key == "[exifCfSrc") {
        // atof followed by the cast truncates, so "2.9" gives 2.
        info.exifCfSrc = static_cast<int32_t>(std::atof(rest.c_str()));
    } else if (key == "[distortion") {
        // The row is parsed from the whole line at its fixed offset, not from `rest`.
        ReadDistortionRow(info, line, false, description);
    } else if (key == "[color registration") {
        ReadColorRow(info, line, false, description);
    } else if (key == "[focal length") {
        // For "[focal length] 35.000000 mm", the value is cut before "mm" to " 35.000000 " and
        // leading blanks are skipped. Trailing blanks are trimmed only for the description. A
        // value of 0 still marks the length as calibrated.
        const std::string value = SkipBlanks(rest.substr(0, rest.find("mm")));
        info.SetFocalLength(static_cast<float>(std::atof(value.c_str())));
        Describe(description, "Focal Length: ", value.substr(0, value.find_last_not_of(' ') + 1), "mm");
    } else {
        return false;
    }
    return true;
}

enum class LegacyLine { Key, Other, OtherVersion };

// One line of the legacy form into the record. A "[version" line of any
// version but the wizard's own ends the reading there, keeping the lines
// read before it.
LegacyLine ReadLegacyLine(CamInfo& info, const std::string& line, std::string* description)
{
    // Matched by prefix before the "]" search, so a "[version" line counts whether or not it has a
    // closing bracket.
    if (line.compare(0, 8, "[version") == 0) {
        const size_t close = line.find(']');
        // Without a "]", the value starts right after the eight characters of "[version".
        const std::string rest = SkipBlanks(RestOfLine(line, close == std::string::npos ? 7 : close));
        // Only the first word is compared, so text after the version is allowed and shown in the
        // description.
        if (rest.substr(0, rest.find(' ')) != "1.0.0") return LegacyLine::OtherVersion;
        Describe(description, "Version: ", rest);
        return LegacyLine::Key;
    }
    const size_t close = line.find(']');
    if (close == std::string::npos) return LegacyLine::Other;
    const std::string key = line.substr(0, close);
    const std::string rest = RestOfLine(line, close);
    if (key == "[camera") {
        Describe(description, "Camera: ", SkipBlanks(rest));
    } else if (key == "[wide angle lens") {
        Describe(description, "Wide Angle Lens: ", SkipBlanks(rest));
    } else if (key == "[focal length") {
        const std::string value = SkipBlanks(rest.substr(0, rest.find("mm")));
        // The legacy value is converted by FL_legacyTo35mm before it is stored.
        info.SetFocalLength(FL_legacyTo35mm(static_cast<float>(std::atof(value.c_str()))));
        Describe(description, "Focal Length: ", value, "mm");
    } else if (key == "[distortion") {
        ReadDistortionRow(info, line, true, description);
    } else if (key == "[color registration") {
        ReadColorRow(info, line, true, description);
    } else {
        return LegacyLine::Other;
    }
    return LegacyLine::Key;
}

// ---- Writing ------------------------------------------------------------

// Texts from users and Exif data may hold line breaks, which the reader
// would take as new keys: they are written as blanks.
void WriteText(FILE* file, const char* key, const char* text)
{
    std::string value = text ? text : "";
    for (char& c : value)
        if (c == '\r' || c == '\n') c = ' ';
    std::fputs(key, file);
    std::fputs(value.c_str(), file);
    std::fputs("\n", file);
}

void WriteHeader(FILE* file, bool madeByTool, const char* comment, const char* externalLens)
{
    char time[100] = {};
    LogBase::makeTimeString(time, sizeof time, true);
    WriteText(file, "[DateCreated] ", time);
    // Writes the line the reader maps to calMethod 1 or 2.
    std::fputs(madeByTool ? "[CalMethod] Optarvo\n" : "[CalMethod] Runtime\n", file);
    if (comment) WriteText(file, "[Comment] ", comment);
    // A null lens writes "No", which the reader turns back into no external lens.
    if (externalLens)
        WriteText(file, "[ExternalLens] ", externalLens);
    else
        std::fputs("[ExternalLens] No\n", file);
}

// Shorter side over longer side; 0 for an image without a size.
float SideRatio(int width, int height)
{
    // Examples: 4000×3000 and 3000×4000 both give 0.75, and 0×0 gives 0.
    const int longer = width <= height ? height : width;
    if (longer <= 0) return 0.0f;
    return width <= height ? static_cast<float>(width) / static_cast<float>(height)
                           : static_cast<float>(height) / static_cast<float>(width);
}

void WriteExif(FILE* file, const char* make, const char* model, float ratio, float focal, float cropFactor,
               int cropFactorSource)
{
    WriteText(file, "[exifCameraMake] ", make);
    // A null model leaves out its key, so the reader keeps the model the record already had.
    if (model) WriteText(file, "[exifCameraModel] ", model);
    std::fprintf(file, "[exifImageWd2Ht] %f\n", static_cast<double>(ratio));
    std::fprintf(file, "[exifFocalLength] %f\n", static_cast<double>(focal));
    std::fprintf(file, "[exifCropFactor] %f\n", static_cast<double>(cropFactor));
    std::fprintf(file, "[exifCfSrc] %d\n", cropFactorSource);
}

void WriteRows(FILE* file, const DistortionRecord& correction, bool withDistortion, bool withColor)
{
    if (withDistortion)
        std::fprintf(file, "[distortion] %f %f %f %f\n", static_cast<double>(correction.a),
                     static_cast<double>(correction.b), static_cast<double>(correction.c),
                     static_cast<double>(correction.d));
    if (withColor) {
        const float* c = correction.colourRegistration;
        std::fprintf(file, "[color registration] %f %f %f %f %f %f\n", static_cast<double>(c[0]),
                     static_cast<double>(c[1]), static_cast<double>(c[2]), static_cast<double>(c[3]),
                     static_cast<double>(c[4]), static_cast<double>(c[5]));
    }
}

void SwapBits04(char* text, size_t length)
{
    // Exchanges bits 0 and 4 of each byte; applying it twice restores the byte.
    for (size_t i = 0; i < length; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        const unsigned bit0 = b & 0x01u, bit4 = (b >> 4) & 0x01u;
        text[i] = static_cast<char>((b & ~0x11u) | (bit0 << 4) | bit4);
    }
}

void SwapTriples(char* text, size_t length)
{
    // Swaps the first and third byte of each complete triple and leaves a tail of one or two bytes
    // alone; applying it twice restores the text.
    for (size_t i = 0; i < length / 3; ++i) std::swap(text[3 * i], text[3 * i + 2]);
}

void SwapPairs(char* text, size_t length)
{
    // Swaps neighbours within each complete pair; an odd last byte stays where it is.
    for (size_t i = 0; i < length / 2; ++i) std::swap(text[2 * i], text[2 * i + 1]);
}

// ---- Folders ------------------------------------------------------------

std::string CurrentDirectory()
{
    char buffer[4096] = {};
    // GetCurrentDirectory returns the needed size when the buffer is too small and 0 on failure;
    // both cases fall back to win::CurrentFolder.
    const DWORD n = GetCurrentDirectory(sizeof buffer, buffer);
    return n > 0 && n < sizeof buffer ? std::string(buffer, n) : win::CurrentFolder();
}

// The current folder is this layer's own, so a tree walk may change it; it
// is put back however the walk ends.
class CurrentFolderGuard {
public:
    CurrentFolderGuard() : m_saved(CurrentDirectory()) {}
    // Runs on every return, the early ones included; the result of restoring is ignored.
    ~CurrentFolderGuard() { SetCurrentDirectory(m_saved.c_str()); }
    CurrentFolderGuard(const CurrentFolderGuard&) = delete;
    CurrentFolderGuard& operator=(const CurrentFolderGuard&) = delete;

private:
    std::string m_saved;
};

bool IsDotName(const char* name) { return name[0] == '.'; }
bool IsFolder(const WIN32_FIND_DATA& data) { return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
std::string Join(const std::string& folder, const char* name) { return folder + "\\" + name; }

bool DeleteTree(const std::string& folder, bool keepFolder)
{
    bool ok = true;
    {
        // The guard lives in this inner block so that the current folder is restored before
        // RemoveDirectory, since Windows cannot remove a folder that is a process's current
        // directory.
        CurrentFolderGuard guard;
        if (!SetCurrentDirectory(folder.c_str())) {
            // Nothing to delete where there is no folder; one that exists but
            // cannot be entered is a failure.
            return GetFileAttributes(folder.c_str()) == INVALID_FILE_ATTRIBUTES;
        }
        WIN32_FIND_DATA data{};
        // "*.*" is resolved against the folder just entered. The recursion passes full paths
        // because each level changes the current folder.
        HANDLE find = FindFirstFile("*.*", &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                if (IsFolder(data)) {
                    // Skips every folder whose name starts with ".", which covers "." and "..".
                    if (IsDotName(data.cFileName)) continue;
                    ok = DeleteTree(Join(folder, data.cFileName), false);
                } else {
                    const std::string path = Join(folder, data.cFileName);
                    // Clearing the attributes first lets read-only files be deleted.
                    ok = SetFileAttributes(path.c_str(), FILE_ATTRIBUTE_NORMAL) && DeleteFile(path.c_str());
                }
            } while (ok && FindNextFile(find, &data));
            FindClose(find);
        }
    }
    if (!ok) {
        Logger::log("ERROR DeleteFolderTree: cannot remove everything in %s", 1, folder.c_str());
        return false;
    }
    if (keepFolder) return true;
    // The folder's own attributes are cleared the same way before it is removed.
    SetFileAttributes(folder.c_str(), FILE_ATTRIBUTE_NORMAL);
    return RemoveDirectory(folder.c_str()) != FALSE;
}

bool CopyTree(const std::string& source, const std::string& destination, bool topLevel)
{
    CurrentFolderGuard guard;
    // A source that cannot be entered is reported in a message box at any depth, and the caller
    // sees false.
    if (!SetCurrentDirectory(source.c_str())) {
        AfxMessageBox(("Cannot get folder:\n" + source).c_str(), MB_OK);
        return false;
    }
    WIN32_FIND_DATA data{};
    HANDLE find = FindFirstFile("*.*", &data);
    bool any = false;
    bool ok = true;
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const char* name = data.cFileName;
            // "." and ".." are skipped before counting, so a folder holding only those counts as
            // empty.
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            any = true;
            if (IsFolder(data)) {
                // Other folders whose names start with "." count as content but are not copied.
                if (IsDotName(name)) continue;
                const std::string target = Join(destination, name);
                if (GetFileAttributes(target.c_str()) == INVALID_FILE_ATTRIBUTES)
                    CreateDirectory(target.c_str(), nullptr);
                if (!CopyTree(Join(source, name), target, false)) ok = false;
            } else {
                const std::string target = Join(destination, name);
                // An existing file is kept, never overwritten.
                if (GetFileAttributes(target.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
                // With TRUE, CopyFile fails rather than overwrite. The walk goes on after a
                // failure, and the result reports it.
                if (!CopyFile(Join(source, name).c_str(), target.c_str(), TRUE)) {
                    Logger::log("ERROR CopyFolderTree: cannot copy %s to %s", 1, name, target.c_str());
                    ok = false;
                }
            }
        } while (FindNextFile(find, &data));
        FindClose(find);
    }
    // Only an empty top folder is an error; an empty subfolder simply gives an empty copy.
    if (!any && topLevel) {
        AfxMessageBox(("Empty folder:\n" + source).c_str(), MB_OK);
        return false;
    }
    return ok;
}

}  // namespace

// ---- Folders and lines ------------------------------------------------------

std::string CamInfoFolder() { return CommonAppDataFolder("\\Quorvane\\CameraInfo"); }
std::string CamInfoShareLibFolder() { return CommonAppDataFolder("\\Quorvane\\CameraInfoShareLib"); }
std::string LegacyCamInfoFolder() { return ProgramFolder() + "\\CameraInfo\\"; }

bool ReadBoundedLines(const std::string& path, size_t maxBytes, const char* reader, std::vector<std::string>& lines)
{
    // Takes the camera-information limits and overrides only the byte limit.
    TextFileLimits limits = kCamInfoLimits;
    limits.maxBytes = maxBytes;
    // The path goes through win::ResolvePath before reading; any status but Ok logs one line and
    // returns false.
    const TextFileStatus status = ReadTextFile(win::ResolvePath(path), limits, lines);
    if (status == TextFileStatus::Ok) return true;
    Logger::log("ERROR %s: %s %s", 1, reader, path.c_str(), TextFileStatusText(status));
    return false;
}

// Scrambles with pairs, then triples, then bits. UnscrambleRow runs the same self-inverse steps in
// reverse order, so unscrambling a scrambled row gives it back.
void ScrambleRow(char* text, size_t length)
{
    SwapPairs(text, length);
    SwapTriples(text, length);
    SwapBits04(text, length);
}

void UnscrambleRow(char* text, size_t length)
{
    SwapBits04(text, length);
    SwapTriples(text, length);
    SwapPairs(text, length);
}

bool DeleteFolderTree(const char* folder, bool keepFolder)
{
    // A null or empty folder is refused before any folder is entered.
    if (!folder || !*folder) return false;
    return DeleteTree(folder, keepFolder);
}

bool CopyFolderTree(const char* source, const char* destination)
{
    if (!source || !destination) return false;
    return CopyTree(source, destination, true);
}

// ---- Writers ----------------------------------------------------------------

bool WriteCamInfo(FILE* file, bool madeByTool, const char* comment, const char* externalLens, const ExifInfo* exif,
                  const DistortionRecord* correction, bool withDistortion, bool withColor, float focalLength,
                  float version)
{
    if (!file) return false;
    // A negative version leaves out the version key.
    if (version >= 0.0f) std::fprintf(file, "[Version] %.1f\n", static_cast<double>(version));
    WriteHeader(file, madeByTool, comment, externalLens);
    if (exif && exif->GetMake()) {
        // The correction block's Exif focal length takes precedence over the image's.
        const float focal = correction ? correction->exifFocalLength : exif->m_focalLength;
        WriteExif(file, exif->GetMake(), exif->GetModel(), SideRatio(exif->m_width, exif->m_height), focal,
                  exif->m_cropFactor, exif->m_cropFactorSource);
    }
    if (correction) WriteRows(file, *correction, withDistortion, withColor);
    // A length of 0 or below writes no key, so the file reads back as uncalibrated.
    if (focalLength > 0.0f) std::fprintf(file, "[focal length] %f mm\n", static_cast<double>(focalLength));
    return true;
}

std::unique_ptr<SafeSave> OpenCamInfoForWrite(const char* fileName)
{
    if (!fileName || !*fileName) return nullptr;
    // Always writes into the camera-info folder, whichever folder the name was read from.
    const std::string path = Join(CamInfoFolder(), fileName);
    auto save = std::make_unique<SafeSave>(win::ResolvePath(path));
    if (!save->Begin()) {
        const std::string message = "Can't open file for saving: " + path;
        AfxMessageBox(message.c_str(), MB_OK);
        return nullptr;
    }
    return save;
}

bool SaveCamInfo(const char* fileName, bool madeByTool, const char* comment, const char* externalLens,
                 const ExifInfo* exif, const DistortionRecord* correction, bool withDistortion, bool withColor,
                 float focalLength, float version)
{
    std::unique_ptr<SafeSave> save = OpenCamInfoForWrite(fileName);
    if (!save) return false;
    const bool ok = WriteCamInfo(save->Stream(), madeByTool, comment, externalLens, exif, correction, withDistortion,
                                 withColor, focalLength, version);
    // Commits only when the writing succeeded; on failure the SafeSave is dropped without Commit.
    return ok && save->Commit();
}

bool CamInfo::Save() const
{
    // A record with no name has no file to rewrite.
    if (name.empty()) return false;
    std::unique_ptr<SafeSave> save = OpenCamInfoForWrite(name.c_str());
    if (!save) return false;
    FILE* file = save->Stream();
    // calMethod 1 writes the tool line, while 0 and 2 write "Runtime", which reads back as 2.
    WriteHeader(file, calMethod == 1, GetComment(), externalLens ? externalLensName.c_str() : nullptr);
    if (!exifMake.empty())
        WriteExif(file, exifMake.c_str(), GetExifModel(), exifWd2Ht, exifFocalLength, exifCropFactor, exifCfSrc);
    DistortionRecord correction;
    // Both flags are passed on, so a record with only colour registration writes only that row.
    if (GetCorrectionParams(&correction)) WriteRows(file, correction, hasDistortion, hasColorRegistration);
    // Only a calibrated focal length is written: a "0 mm" key would read back
    // as a calibration.
    if (hasFocalLength) std::fprintf(file, "[focal length] %f mm\n", static_cast<double>(focalLength));
    return save->Commit();
}

// ---- Readers ----------------------------------------------------------------

bool CamInfo::LoadFile(const char* fileName, std::string* description)
{
    // Reset comes first, so a failure leaves an empty record that still carries the name.
    Reset();
    if (!fileName || !*fileName) return false;
    SetName(fileName);
    bool ok = IsNameInFolder(fileName);
    const size_t n = std::strlen(fileName);
    // "a.txt" goes to the legacy folder, a name ending in "nfo_" to the share library, and
    // anything else to the own folder. Names shorter than 4 characters compare against "" and go
    // to the own folder.
    const char* tail = n >= 4 ? fileName + n - 4 : "";
    if (!ok)
        Logger::log("ERROR CamInfo::LoadFile: \"%s\" is no file name of the camera-info folders", 1, fileName);
    else if (std::strcmp(tail, ".txt") == 0)
        ok = ReadLegacyFile(fileName, description);
    else
        ok = ReadFromFolder(fileName, std::strcmp(tail, "nfo_") == 0, description);
    if (ok)
        ComputeKind();
    else
        kind = 0;
    return ok;
}

bool CamInfo::ReadFromFolder(const char* fileName, bool fromShareLibrary, std::string* description)
{
    if (!fileName) return false;
    const std::string folder = fromShareLibrary ? CamInfoShareLibFolder() : CamInfoFolder();
    return ReadFile(Join(folder, fileName).c_str(), description);
}

bool CamInfo::ReadFile(const char* path, std::string* description)
{
    if (!path) return false;
    std::vector<std::string> lines;
    if (!ReadCamInfoLines(path, "ReadFile", lines)) return false;
    // Read into a copy, so that a file that turns out not to be camera
    // information changes nothing.
    CamInfo read = *this;
    // These three are cleared so that only this file can set them; other fields keep their earlier
    // values unless a key in the file replaces them.
    read.calMethod = 0;
    read.hasDistortion = 0;
    read.hasColorRegistration = 0;
    std::string described;
    int keys = 0;
    for (const std::string& line : lines)
        if (ReadKeyLine(read, line, &described)) ++keys;
    // A file with no recognised key leaves the record as it was.
    if (keys == 0) {
        Logger::log("ERROR CamInfo::ReadFile: %s holds no camera information", 1, path);
        return false;
    }
    *this = std::move(read);
    if (description) *description += described;
    return true;
}

bool CamInfo::ReadLegacyFile(const char* fileName, std::string* description)
{
    if (!fileName) return false;
    const std::string path = LegacyCamInfoFolder() + fileName;
    std::vector<std::string> lines;
    if (!ReadCamInfoLines(path, "ReadLegacyFile", lines)) return false;
    // Unlike ReadFile, this reader keeps the flags from before.
    CamInfo read = *this;
    std::string described;
    int keys = 0;
    for (const std::string& line : lines) {
        const LegacyLine kind = ReadLegacyLine(read, line, &described);
        // A different version stops the reading; the keys read before it still count.
        if (kind == LegacyLine::OtherVersion) break;
        if (kind == LegacyLine::Key) ++keys;
    }
    if (keys == 0) {
        Logger::log("ERROR CamInfo::ReadLegacyFile: %s holds no camera information", 1, path.c_str());
        return false;
    }
    *this = std::move(read);
    if (description) *description += described;
    return true;
}
