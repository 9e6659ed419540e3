/*
 * Formats the version text from fixed constants and builds crash-dump name prefixes around it.
 */
#include "app/camera/program_version.h"

#include <cstdio>

namespace {

constexpr float kMajorVersion = 1.8f;
constexpr int kBuildNumber = 0;

}  // namespace

void MakeVersionText(std::string& out)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f.%d.%d", static_cast<double>(kMajorVersion), kBuildNumber / 36,
                  kBuildNumber % 36);
    out = text;
}

void MakeDumpName(const char* prefix, std::string& out)
{
    std::string version;
    MakeVersionText(version);
    out = std::string(prefix ? prefix : "") + "_" + version + "_";
}
