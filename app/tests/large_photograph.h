// The large photograph the program-level tests start the program on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

// A photograph of 24000 x 12000 pixels as a JPEG (about 90 MB; its decode
// and its window's first composition take seconds each), made once by
// cjpeg from rows streamed to it and kept in the build folder for later
// runs. Empty when it could not be made.
inline std::string LargePhotograph()
{
    constexpr int kWidth = 24000, kHeight = 12000;
    const std::filesystem::path folder = std::filesystem::path(FENDRAKE_BINARY_DIR) / "testcache";
    const std::filesystem::path photo = folder / "startup-24000x12000.jpg";
    if (std::filesystem::exists(photo)) return photo.string();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const std::string part = photo.string() + "." + std::to_string(getpid());
    FILE* encoder = popen(("cjpeg -quality 90 > '" + part + "'").c_str(), "w");
    if (!encoder) return {};
    std::fprintf(encoder, "P6\n%d %d\n255\n", kWidth, kHeight);
    std::vector<unsigned char> row(static_cast<size_t>(kWidth) * 3);
    uint32_t noise = 1;
    for (int y = 0; y < kHeight; ++y) {
        // Smooth gradients under a little noise, as a photograph's texture.
        for (int x = 0; x < kWidth; ++x) {
            noise = noise * 1103515245u + 12345u;
            const int n = static_cast<int>(noise >> 28);
            row[3 * x] = static_cast<unsigned char>(x * 255 / kWidth + n);
            row[3 * x + 1] = static_cast<unsigned char>(y * 255 / kHeight + n);
            row[3 * x + 2] = static_cast<unsigned char>((x + y) / 64 * 37 + n);
        }
        if (std::fwrite(row.data(), 1, row.size(), encoder) != row.size()) break;
    }
    if (pclose(encoder) != 0) {
        std::filesystem::remove(part, error);
        return {};
    }
    std::filesystem::rename(part, photo, error);
    return error ? std::string() : photo.string();
}
