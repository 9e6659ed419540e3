/*
 * Builds the blender's program path and command line, then reads its blended TIFF back into the
 * world map and deletes the temporary files. ReadRaster supplies the RGBA raster, sized to the map
 * rectangle, whose alpha marks covered samples. WmTiff then loads the colours into the map, and
 * the loop nudges covered samples whose first byte is 0 up to 1. Cleanup runs whether or not the
 * read succeeded.
 */
#include "platform/mergekit/enblend.h"

#include "core/logger.h"
#include "core/program_folder_files.h"
#include "platform/swelder/swelder_options.h"
#include "platform/utilkit/log_base.h"
#include "worldmap/wm_tiff.h"
#include "worldmap/world_map.h"

#include <tiffio.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>

namespace {

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

// Alpha of the output, row by row from the top; empty when unreadable or of
// another size than the map.
std::unique_ptr<uint32_t[]> ReadRaster(const std::string& path, uint32_t width, uint32_t height)
{
    // The TiffCloser deleter closes the file on every return path below.
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(path.c_str(), "r"));
    if (!tif) return nullptr;
    uint32_t w = 0, h = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
    // Rejecting a size mismatch keeps the per-row indexing in copyWmDelTempFiles inside the
    // raster.
    if (w != width || h != height) return nullptr;
    // The product is taken in size_t so large sizes do not wrap in 32 bits, and nothrow turns a
    // failed allocation into an empty result instead of an exception.
    std::unique_ptr<uint32_t[]> raster(new (std::nothrow) uint32_t[static_cast<size_t>(w) * h]);
    // ORIENTATION_TOPLEFT makes raster row 0 the top, matching map row 0.
    if (!raster || !TIFFReadRGBAImageOriented(tif.get(), w, h, raster.get(), ORIENTATION_TOPLEFT, 0)) return nullptr;
    return raster;
}

void RemoveFile(const std::string& path)
{
    std::error_code ec;
    // The error_code overload makes a missing or locked file a silent no-op.
    std::filesystem::remove(LogBase::ToNativePath(path.c_str()), ec);
}

}  // namespace

std::string Enblend::getEnblendExeFile()
{
    return LogBase::GetAppDir0() + programfolder::kSwelder;
}

std::string Enblend::getEnblendPrms(int count, bool loop, const std::string& outName,
                                    const std::vector<std::string>& chipNames, const std::string& shmName, int shmSize)
{
    // The trailing space separates the options from the optional "--wrap " and "-o".
    std::string out = "--shmname " + shmName + " --shmsize " + std::to_string(shmSize) + " ";
    if (loop) out += "--wrap ";
    out += "-o \"" + outName + "\"";
    // A negative count passes no chips, and a count above the list size is capped; count 5 with 3
    // names gives 3.
    const size_t n = count < 0 ? 0 : std::min(static_cast<size_t>(count), chipNames.size());
    for (size_t i = 0; i < n; ++i) out += " \"" + chipNames[i] + "\"";
    return out;
}

void Enblend::copyWmDelTempFiles(int count, WorldMap* map, const std::string& outName,
                                 const std::vector<std::string>& chipNames)
{
    if (map) {
        const std::string path = LogBase::ToNativePath(outName.c_str());
        // The stored block is the map rectangle (inclusive bounds).
        const RECT* rect = map->GetMapRect();
        // The bounds are inclusive, so left 0 and right 99 give width 100.
        const int width = rect->right - rect->left + 1, height = rect->bottom - rect->top + 1;
        std::unique_ptr<uint32_t[]> raster;
        if (width > 0 && height > 0)
            raster = ReadRaster(path, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
        // The fix-up loop steps 3 bytes per sample, so any other channel count is refused.
        if (!raster || map->GetChannels() != 3 || !map->GetData()) {
            Logger::log("ERROR Enblend::copyWmDelTempFiles: cannot read the blend %s", 1, path.c_str());
        } else {
            std::vector<char> name(path.begin(), path.end());
            name.push_back('\0');
            if (WmTiff().TiffToWm(name.data(), map) == 0) {
                // libtiff weights colours by alpha, so uncovered samples come
                // back 0; a covered sample whose first value is 0 must not
                // read as uncovered.
                const size_t stride = map->GetRowBytes();
                for (int y = 0; y < height; ++y) {
                    const uint32_t* in = raster.get() + static_cast<size_t>(y) * static_cast<size_t>(width);
                    // Rows are GetRowBytes apart, which may exceed width * 3.
                    uint8_t* out = map->GetData() + static_cast<size_t>(y) * stride;
                    for (int x = 0; x < width; ++x, out += 3)
                        if (TIFFGetA(in[x]) != 0 && out[0] == 0) out[0] = 1;
                }
            } else {
                Logger::log("ERROR Enblend::copyWmDelTempFiles: cannot read the blend %s", 1, path.c_str());
            }
        }
    }
    const size_t n = count < 0 ? 0 : std::min(static_cast<size_t>(count), chipNames.size());
    for (size_t i = 0; i < n; ++i) RemoveFile(chipNames[i]);
    // The output goes only after the map has taken its contents.
    RemoveFile(outName);
    // The blender's own file beside the output, there when it was killed.
    if (!outName.empty()) RemoveFile(outName + kEnblendLayerSuffix);
}
