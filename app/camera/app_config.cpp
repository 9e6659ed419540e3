/*
 * Reads and writes a configuration made of lines that each start with a bracketed key.
 * ReadConfigLines copies each line into a writable, null-terminated buffer, because ReadLine and
 * Tokens split text in place by writing '\0' into it. ReadLine separates the key and hands the
 * rest to a reader for that key; unknown keys are ignored. The focal length and blend width are
 * range-checked, and a bad value is logged and the old value kept. WriteConfigLines emits the same
 * keys in the form the readers accept.
 */
#include "app/camera/app_config.h"

#include "app/camera/cam_info_file.h"
#include "core/logger.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Values outside these ranges would flow into tangents and pixel widths.
constexpr float kMinFocal = 3.0f;
constexpr float kMaxFocal = 150.0f;
constexpr int kMinBlendWidth = 0;
constexpr int kMaxBlendWidth = 50;

// The tokens after the key, delimited by blanks and line ends.
class Tokens {
public:
    explicit Tokens(char* rest) : m_at(rest) {}
    // Skips leading blanks and newlines, then ends the token by overwriting the delimiter after
    // it. For example, "  60.0 1\n" yields "60.0", then "1", then null.
    const char* Next()
    {
        if (!m_at) return nullptr;
        m_at += std::strspn(m_at, kDelimiters);
        if (!*m_at) return nullptr;
        char* token = m_at;
        m_at += std::strcspn(m_at, kDelimiters);
        // At the string's end the pointer stays on '\0', so the next call returns null instead of
        // reading past the buffer.
        if (*m_at) *m_at++ = '\0';
        return token;
    }

private:
    static constexpr const char* kDelimiters = " \n";
    char* m_at;
};

void ReadCamInfoFile(char* rest, AppConfig& config)
{
    // The path keeps its inner blanks; one blank before it goes.
    if (*rest == ' ') ++rest;
    // A rest that is empty or only a newline leaves an empty path, and the stored name is then
    // left unchanged.
    rest[std::strcspn(rest, "\n")] = '\0';
    if (*rest) config.SetCamInfoFile(rest);
}

void ReadFocal(Tokens& tokens, AppConfig& config)
{
    const char* focal = tokens.Next();
    if (!focal) return;
    tokens.Next();  // the mode written after it is not read back
    const float value = static_cast<float>(std::atof(focal));
    if (value >= kMinFocal && value <= kMaxFocal)
        config.focalLength = value;
    else
        Logger::log("ERROR SuperManager::LoadConfigFile: focal length %s out of range, %f kept", 1, focal,
                    static_cast<double>(config.focalLength));
    // Whatever the file says, the images' Exif data decide first.
    config.focalMode = 3;
}

void ReadBlend(Tokens& tokens, AppConfig& config)
{
    const char* balance = tokens.Next();
    if (!balance) return;
    // Only a first letter 'y' turns balancing on. If the width token is missing, the old
    // blendWidth stays.
    config.autoBalance = balance[0] == 'y' ? 1 : 0;
    const char* width = tokens.Next();
    if (!width) return;
    const int value = std::atoi(width);
    if (value >= kMinBlendWidth && value <= kMaxBlendWidth)
        config.blendWidth = value;
    else
        Logger::log("ERROR SuperManager::LoadConfigFile: blend width %s out of range, %d kept", 1, width,
                    config.blendWidth);
}

void ReadLine(char* line, AppConfig& config)
{
    char* key = line + std::strspn(line, " ");
    const size_t keyLength = std::strcspn(key, " ");
    if (keyLength == 0) return;
    // A key followed directly by the line end is no key.
    if (key[keyLength] != ' ') return;
    key[keyLength] = '\0';
    // Only the single blank after the key is skipped here; any further blanks are skipped by
    // Tokens, or kept in a CamInfoFile path.
    char* rest = key + keyLength + 1;
    if (std::strcmp(key, "[CamInfoFile]") == 0) {
        ReadCamInfoFile(rest, config);
        return;
    }
    Tokens tokens(rest);
    if (std::strcmp(key, "[CameraType]") == 0) {
        // Any first letter other than 'd' gives type 1, and the writer emits "d" for every value
        // except 1.
        if (const char* type = tokens.Next()) config.cameraType = type[0] == 'd' ? 0 : 1;
    } else if (std::strcmp(key, "[Focal]") == 0) {
        ReadFocal(tokens, config);
    } else if (std::strcmp(key, "[Blend]") == 0) {
        ReadBlend(tokens, config);
    } else if (std::strcmp(key, "[BlendMethod]") == 0) {
        if (const char* method = tokens.Next()) config.blendMethod = std::atoi(method);
    } else if (std::strcmp(key, "[ScrSaverHint]") == 0) {
        if (const char* hint = tokens.Next()) config.screenSaverHint = hint[0] == 'y' ? 1 : 0;
    }
}

}  // namespace

// Returns whether the stored name changed. A null or empty name clears it, and that counts as a
// change only if a name was set.
bool AppConfig::SetCamInfoFile(const char* name)
{
    if (!name || !*name) {
        if (camInfoFile.empty()) return false;
        camInfoFile.clear();
        return true;
    }
    if (camInfoFile == name) return false;
    camInfoFile = name;
    return true;
}

void ReadConfigLines(const std::vector<std::string>& lines, AppConfig& config)
{
    for (const std::string& text : lines) {
        std::vector<char> line(text.begin(), text.end());
        line.push_back('\0');
        ReadLine(line.data(), config);
    }
}

void WriteConfigLines(FILE* file, const AppConfig& config)
{
    if (!config.camInfoFile.empty()) {
        std::fputs("[CamInfoFile] ", file);
        std::fputs(config.camInfoFile.c_str(), file);
        std::fputs("\n", file);
    }
    // A cameraType other than 0 or 1 is written as "d" and reads back as 0.
    std::fputs(config.cameraType == 1 ? "[CameraType] f\n" : "[CameraType] d\n", file);
    std::fprintf(file, "[Focal] %f %d\n", static_cast<double>(config.focalLength), config.focalMode);
    std::fprintf(file, "[Blend] %c %d\n", config.autoBalance ? 'y' : 'n', config.blendWidth);
    std::fprintf(file, "[BlendMethod] %d\n", config.blendMethod);
    // Only the first token after the key is read back, so the trailing 1 has no effect.
    std::fprintf(file, "[ScrSaverHint] %c %d\n", config.screenSaverHint ? 'y' : 'n', 1);
}
