/*
 * Loads picture files for the viewers and decides whether each is a plain image, a face strip or a
 * panorama with a world map. LoadImageWMapBase detects the format. JPEG and TIFF then run one
 * sequence, LoadWithCodec: read the header, look for the descriptor in the file's extra data, then
 * decode in the layout the result needs. Plain images get bitmap rows padded to 4 bytes, while
 * face strips and panoramas stay unpadded and a panorama may also produce a WorldMapBase. JPEG
 * goes through a decoder table that is created on the first JPEG load, shared under a mutex, and
 * deleted by FreeJpegDecoder. Every entry point clears its outputs first and hands over references
 * only on success.
 */
#include "viewer/engine/panorama_reader.h"

#include "imaging/ref_count.h"
#include "jpeg/jpegkit.h"
#include "core/logger.h"
#include "core/regular_file.h"
#include "worldmap/bmp_reader.h"
#include "worldmap/image_file_readers.h"

#include <cstring>
#include <mutex>
#include <new>

namespace viewengine {

namespace {

// Guards g_decoder. Creation and deletion of the table both happen under this lock.
std::mutex g_decoderMutex;
JpegDecoderTable* g_decoder = nullptr;  // one per program, until FreeJpegDecoder

// The decoder behind the program's table, in the shape the shared TIFF
// reader has, so that both formats run one load sequence.
class TableJpegCodec final : public imagefile::HeaderCodec {
public:
    // Keeps only a reference, so the table must outlive the codec. Here the codec is a temporary
    // within one load.
    explicit TableJpegCodec(const JpegDecoderTable& table) : m_table(table) {}
    // The decoder functions report success as 0.
    bool ReadHeader(Image* image, QUORVANE_FileInfo* info) const override
    {
        return m_table.GetJpegHeader(image, info) == 0;
    }
    bool ReadData(Image* image, QUORVANE_FileInfo* info) const override
    {
        return m_table.ReadJpegData(image, info) == 0;
    }
    void Cleanup(QUORVANE_FileInfo* info) const override { m_table.JpegCleanup(info); }
    // Missing extra data is not an error: the kind stays None and loading goes on as a plain
    // image. The second kind is checked first, so such a record is never parsed as a first-kind
    // one. A record that fails to parse also leaves None.
    bool GetDescriptor(QUORVANE_FileInfo* info, bool secondKind, imagefile::Descriptor* out) const override
    {
        out->kind = imagefile::Descriptor::None;
        const FileExtraData* pd = m_table.GetQuorvanePD(info);
        if (!pd) return true;
        if (secondKind && WMapRecord::IsSecondKind(pd->bytes, pd->length))
            out->kind = imagefile::Descriptor::Second;
        else if (WMapRecord::Parse(pd->bytes, pd->length, &out->record))
            out->kind = imagefile::Descriptor::First;
        return true;
    }

private:
    const JpegDecoderTable& m_table;
};

// The viewers treat a first sample of 0 as "no data here": a decoded pixel
// must never read so, whatever the decoder's process-wide colour setting.
void RaiseZeroFirstSamples(Image* image)
{
    const int channels = image->GetChannels();
    const int width = image->GetWidth();
    const size_t rowBytes = static_cast<size_t>(image->GetRowByte());
    unsigned char* row = image->GetData();
    if (!row || channels <= 0) return;
    for (int y = 0; y < image->GetHeight(); ++y, row += rowBytes) {
        unsigned char* p = row;
        for (int x = 0; x < width; ++x, p += channels)
            if (p[0] == 0) p[0] = 1;
    }
}

// A plain image comes in bitmap layout (rows padded to 4 bytes); a
// panorama whose map could not be made is handed out so after all.
bool RelayoutAsBitmap(RefPtr<Image>& image)
{
    RefPtr<Image> bitmap = RefPtr<Image>::adopt(new (std::nothrow) Image());
    if (!bitmap || bitmap->BmpInit(image->GetWidth(), image->GetHeight(), image->GetChannels()) != 0) return false;
    const size_t used = static_cast<size_t>(image->GetWidth()) * static_cast<size_t>(image->GetChannels());
    for (int y = 0; y < image->GetHeight(); ++y)
        std::memcpy(bitmap->GetData() + static_cast<size_t>(y) * bitmap->GetRowByte(),
                    image->GetData() + static_cast<size_t>(y) * image->GetRowByte(), used);
    image = std::move(bitmap);
    return true;
}

// Passes the reference to the caller's pointer, or drops it when the caller asked for no image.
void HandOut(RefPtr<Image>& image, Image** output)
{
    if (output)
        *output = image.release();
    else
        image.reset();
}

// image and map may be null when the caller does not want them. readPanorama false stops before
// any panorama pixels are decoded.
struct LoadRequest {
    Image** image;
    WorldMapBase** map;
    bool readPanorama;
    bool thumbnail;  // JPEG only: one-eighth decode, descriptor values divided by 8
    bool jpeg;       // the second kind of descriptor and the zero rule are the decoder's
};

// Decodes the whole image into `image`, laid out as asked.
bool ReadPixels(const imagefile::HeaderCodec& codec, QUORVANE_FileInfo* info, Image* image, bool padded,
                const LoadRequest& request)
{
    // Both layouts take their size from the header already read into `image`.
    if (padded) {
        if (image->BmpInit() != 0) return false;
    } else {
        image->SetDataLayoutType(0);
        if (image->Init() != 0) return false;
    }
    if (!codec.ReadData(image, info)) return false;
    // Applied after decoding, so it covers every JPEG pixel in either layout.
    if (request.jpeg) RaiseZeroFirstSamples(image);
    return true;
}

int LoadPlain(const imagefile::HeaderCodec& codec, QUORVANE_FileInfo* info, RefPtr<Image>& image,
              const LoadRequest& request)
{
    // With no image wanted, nothing is decoded, but the file is still reported as plain.
    if (request.image && !ReadPixels(codec, info, image.get(), true, request)) return kReadFailed;
    HandOut(image, request.image);
    return kReadPlain;
}

int LoadWithCodec(FILE* file, const imagefile::HeaderCodec& codec, const LoadRequest& request)
{
    RefPtr<Image> image = RefPtr<Image>::adopt(new (std::nothrow) Image());
    if (!image) {
        Logger::log("ERROR viewengine::LoadImageWMapBase: cannot allocate an image", 1);
        return kReadFailed;
    }
    // The one-eighth option must be set before the header is read.
    QUORVANE_FileInfo info;
    info.file = file;
    info.options = request.thumbnail ? QFI_ONE_EIGHTH : 0;
    if (!codec.ReadHeader(image.get(), &info)) return kReadFailed;
    // Created only after the header succeeds, so Cleanup runs on every later return, including
    // failures.
    imagefile::CleanupGuard guard(codec, &info);
    imagefile::Descriptor descriptor;
    if (!codec.GetDescriptor(&info, request.jpeg, &descriptor)) return kReadFailed;

    if (descriptor.kind == imagefile::Descriptor::Second) {
        // A face strip is reported only to callers that read panoramas.
        if (!request.readPanorama) return kReadFailed;
        if (!ReadPixels(codec, &info, image.get(), false, request)) return kReadFailed;
        HandOut(image, request.image);
        return kReadFaceStrip;
    }
    if (descriptor.kind == imagefile::Descriptor::None) return LoadPlain(codec, &info, image, request);

    WMapRecord record = descriptor.record;
    if (request.thumbnail) {
        // Scales the descriptor to the one-eighth decode: equator width 2048, column 0, row 0
        // becomes 256, 0, 0.
        record.equatorWidth /= 8;
        record.column /= 8;
        record.row /= 8;
    }
    if (!IsUsableDescriptor(record)) {
        Logger::log("ERROR viewengine::LoadImageWMapBase: descriptor W=%d column=%d row=%d type=%d unusable, "
                    "read as a plain image",
                    1, record.equatorWidth, record.column, record.row, record.mapType);
        // An unusable record is not fatal. The file falls back to the plain path, in bitmap
        // layout.
        return LoadPlain(codec, &info, image, request);
    }
    // The kind is reported without decoding pixels. The outputs stay as the entry point cleared
    // them.
    if (!request.readPanorama) return kReadPanorama;
    if (!ReadPixels(codec, &info, image.get(), false, request)) return kReadFailed;
    // When no map is wanted, the unpadded pixels are handed out on their own.
    if (request.map) {
        WorldMapBase* map = new (std::nothrow) WorldMapBase();
        if (!map || !map->TransferFromImage(image.get(), record.equatorWidth, record.column, record.row,
                                            record.mapType)) {
            if (map) map->Release();
            Logger::log("ERROR viewengine::LoadImageWMapBase: no world map of W=%d, read as a plain image", 1,
                        record.equatorWidth);
            // The pixels were decoded unpadded for the map, so they are copied into bitmap layout
            // before going out as plain.
            if (!RelayoutAsBitmap(image)) return kReadFailed;
            HandOut(image, request.image);
            return kReadPlain;
        }
        *request.map = map;
    }
    HandOut(image, request.image);
    return kReadPanorama;
}

void ClearOutputs(Image** image, WorldMapBase** map)
{
    // Lets every failure path leave null outputs.
    if (image) *image = nullptr;
    if (map) *map = nullptr;
}

}  // namespace

JpegDecoderTable* BindJpegDecoder(JpegDecoderTable* table)
{
    // An existing table is returned unchanged, so repeated calls under the lock create it once.
    if (table) return table;
    table = new (std::nothrow) JpegDecoderTable();
    if (!table) {
        Logger::log("ERROR viewengine::BindJpegDecoder: cannot allocate the decoder table", 1);
        return nullptr;
    }
    // Fills the table with the library's global decoder functions.
    table->GetJpegHeader = ::GetJpegHeader;
    table->ReadJpegData = ::ReadJpegData;
    table->JpegCleanup = ::JpegCleanup;
    table->GetQuorvanePD = ::GetQuorvanePD;
    table->OrgWHFunction = ::OrgWHFunction;
    return table;
}

// Deletes under the lock. The next JPEG load builds a new table.
void FreeJpegDecoder()
{
    std::lock_guard<std::mutex> lock(g_decoderMutex);
    delete g_decoder;
    g_decoder = nullptr;
}

JpegDecoderTable* ProgramJpegDecoder()
{
    std::lock_guard<std::mutex> lock(g_decoderMutex);
    return g_decoder;
}

bool IsUsableDescriptor(const WMapRecord& r)
{
    // For a width of 2048 this accepts columns 0 to 2047, rows 0 to 1024 and map type 0 or 1.
    // Widths below 4 are rejected, so a thumbnail of width 24, cut to 3, loads as plain.
    return r.equatorWidth >= 4 && r.column >= 0 && r.column < r.equatorWidth && r.row >= 0 &&
           r.row <= r.equatorWidth / 2 && (r.mapType == 0 || r.mapType == 1);
}

int LoadImageWMapBase(const char* path, Image** image, WorldMapBase** map, bool readPanorama)
{
    return LoadImageWMapBaseEx(path, image, map, readPanorama, false);
}

int LoadImageWMapBaseEx(const char* path, Image** image, WorldMapBase** map, bool readPanorama, bool thumbnail)
{
    // Cleared before opening, so a file that cannot be opened still leaves null outputs.
    ClearOutputs(image, map);
    imagefile::FileHandle file(OpenRegularFileStream(path));
    if (!file) return kReadCannotOpen;
    // The file handle closes the stream when this returns.
    return LoadImageWMapBase(file.get(), 0, image, map, readPanorama, thumbnail);
}

int LoadImageWMapBase(FILE* file, int64_t offset, Image** image, WorldMapBase** map, bool readPanorama,
                      bool thumbnail)
{
    ClearOutputs(image, map);
    if (!file) return kReadCannotOpen;
    // Only JPEG takes the thumbnail flag. TIFF and BMP are read at full size.
    switch (imagefile::DetectFormat(file, offset)) {
    case imagefile::Format::Jpeg:
        return LoadJpegWMapBase(file, image, map, readPanorama, thumbnail);
    case imagefile::Format::Tiff:
        return LoadTiffWMapBase(file, image, map, readPanorama);
    case imagefile::Format::MixedIM:
        return kReadFailed;
    case imagefile::Format::Bmp: {
        Image* raw = nullptr;
        const int status = ReadBmpFile(file, &raw);
        // The raw image is adopted before the status check, so it is released on failure too.
        RefPtr<Image> bmp = RefPtr<Image>::adopt(raw);
        // The bitmap reader's codes are the viewers' own: -1 unsupported, 0 unreadable.
        if (status != kBmpRead) return status;
        HandOut(bmp, image);
        return kReadPlain;
    }
    case imagefile::Format::Gif:
    case imagefile::Format::Unknown:
        break;
    }
    return kReadUnknownFormat;
}

int LoadJpegWMapBase(FILE* file, Image** image, WorldMapBase** map, bool readPanorama, bool thumbnail)
{
    ClearOutputs(image, map);
    JpegDecoderTable* table;
    {
        std::lock_guard<std::mutex> lock(g_decoderMutex);
        // The first JPEG load creates the table inside the lock.
        g_decoder = BindJpegDecoder(g_decoder);
        table = g_decoder;
    }
    if (!table) return kReadFailed;
    // jpeg true turns on the second descriptor kind and the zero rule.
    return LoadWithCodec(file, TableJpegCodec(*table), LoadRequest{image, map, readPanorama, thumbnail, true});
}

int LoadTiffWMapBase(FILE* file, Image** image, WorldMapBase** map, bool readPanorama)
{
    ClearOutputs(image, map);
    // TIFF never reads the second descriptor kind and keeps zero samples.
    return LoadWithCodec(file, imagefile::TiffCodec(), LoadRequest{image, map, readPanorama, false, false});
}

}  // namespace viewengine
