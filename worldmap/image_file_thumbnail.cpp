// Thumbnail functions of the image-file front door, used by the image
// browser's thumbnail worker (on its own thread) and the tour maker.
#include "worldmap/image_file.h"

#include "core/regular_file.h"
#include "worldmap/image_file_readers.h"

#include <memory>
#include <new>

using namespace imagefile;

namespace {

// kind is 1 for a plain picture, 2 when the extra data parses as a map record, and 3 for the
// second kind. fullWidth and fullHeight are the undecoded size, and `record` is filled only for
// kind 2.
struct JpegThumbnail {
    RefPtr<Image> image;
    int kind = 0;
    int fullWidth = 0;
    int fullHeight = 0;
    WMapRecord record;
};

// One-eighth decoding of a JPEG. With `minimumSize` > 0 a picture whose
// eighth is narrower or lower than that is decoded at full scale, and the
// descriptor is classified.
bool LoadJpegThumbnail(FILE* file, int minimumSize, bool classify, JpegThumbnail* out)
{
    std::shared_ptr<const JpegkitBinding> jpegkit = BindJpegkit();
    if (!jpegkit) return false;
    const JpegCodec codec(jpegkit);
    const JpegkitEntries& e = codec.Entries();
    RefPtr<Image> image = RefPtr<Image>::adopt(new (std::nothrow) Image());
    if (!image) return false;
    QUORVANE_FileInfo info;
    info.file = file;
    // The header is read for one-eighth decoding; full scale is chosen below only on request.
    info.options = QFI_ONE_EIGHTH;
    if (!codec.ReadHeader(image.get(), &info)) return false;
    CleanupGuard guard(codec, &info);
    // Without `classify` the picture is always decoded at one eighth, and only out->image is set.
    if (classify) {
        const FileExtraData* pd = e.GetQuorvanePD(&info);
        out->kind = 1;
        // The second-kind test comes first, so such data is never parsed as a record.
        if (pd && WMapRecord::IsSecondKind(pd->bytes, pd->length))
            out->kind = 3;
        else if (pd && WMapRecord::Parse(pd->bytes, pd->length, &out->record))
            out->kind = 2;
        e.OrgWHFunction(&out->fullWidth, &out->fullHeight, &info);
        // For example, a 4000 x 3000 photograph decodes at 500 x 375. With minimumSize 400 the
        // height is too small, so NoReadThumbnail (0 on success) asks for full scale, and the
        // image is resized to 4000 x 3000 before its buffer is made.
        if (image->GetWidth() < minimumSize || image->GetHeight() < minimumSize) {
            if (e.NoReadThumbnail(&info) != 0) return false;
            image->SetSize(out->fullWidth, out->fullHeight);
        }
    }
    // out->image is set only after both the buffer and the pixel read succeed.
    if (image->BmpInit() != 0 || !codec.ReadData(image.get(), &info)) return false;
    out->image = std::move(image);
    return true;
}

// TIFF, BMP and GIF through the loaders: no map, no panorama pixels.
RefPtr<Image> LoadPlainImage(FILE* file, int64_t offset)
{
    // Only IMGFILE_PLAIN is accepted, and any other status gives an empty pointer. The raw image
    // is adopted, so its reference goes with the RefPtr.
    Image* raw = nullptr;
    LoadRequest request;
    request.image = &raw;
    request.readData = false;
    if (LoadFromStream(file, offset, request) != IMGFILE_PLAIN) return {};
    return RefPtr<Image>::adopt(raw);
}

Image* MakeStamp(RefPtr<Image> loaded, int size)
{
    return Image::CreateStampImage(loaded.get(), size);
}

}  // namespace

Image* LoadImageThumbNail(FILE* file, unsigned long offset, int size, int& kind, int& fullWidth, int& fullHeight,
                          int& equatorWidth, int& column, int& row)
{
    if (!file) {
        kind = 0;
        return nullptr;
    }
    const int64_t start = static_cast<int64_t>(offset);
    const Format format = DetectFormat(file, start);
    if (format == Format::MixedIM) return nullptr;
    RefPtr<Image> loaded;
    int stampSize = size;
    // On the JPEG path the map values are written, and they are zero unless kind is 2. Whenever a
    // tried load gives null, kind is 0.
    if (format == Format::Jpeg) {
        JpegThumbnail t;
        if (!LoadJpegThumbnail(file, size, true, &t)) {
            kind = 0;
            return nullptr;
        }
        kind = t.kind;
        fullWidth = t.fullWidth;
        fullHeight = t.fullHeight;
        equatorWidth = t.kind == 2 ? t.record.equatorWidth : 0;
        column = t.kind == 2 ? t.record.column : 0;
        row = t.kind == 2 ? t.record.row : 0;
        loaded = std::move(t.image);
        // A map panorama's stamp size is derived from the requested size together with the full
        // and decoded sizes.
        if (kind == 2) stampSize = PanoramaStampSize(size, fullWidth, fullHeight, loaded->GetWidth(), loaded->GetHeight());
    } else {
        loaded = LoadPlainImage(file, start);
        if (!loaded) {
            kind = 0;
            return nullptr;
        }
        // Other formats are not scaled, so the full size is the loaded size.
        kind = 1;
        fullWidth = loaded->GetWidth();
        fullHeight = loaded->GetHeight();
    }
    Image* stamp = MakeStamp(std::move(loaded), stampSize);
    if (!stamp) kind = 0;
    return stamp;
}

Image* LoadImageThumbNail(const char* path, int size, int& kind, int& fullWidth, int& fullHeight, int& equatorWidth,
                          int& column, int& row)
{
    FileHandle file(OpenRegularFileStream(path));
    if (!file) return nullptr;
    return LoadImageThumbNail(file.get(), 0, size, kind, fullWidth, fullHeight, equatorWidth, column, row);
}

// There is no classification and the minimum size is 0, so a JPEG is always decoded at one eighth,
// and only the stamp comes back.
Image* LoadImageThumbNail(const char* path, int size)
{
    FileHandle file(OpenRegularFileStream(path));
    if (!file) return nullptr;
    const Format format = DetectFormat(file.get(), 0);
    if (format == Format::MixedIM) return nullptr;
    RefPtr<Image> loaded;
    if (format == Format::Jpeg) {
        JpegThumbnail t;
        if (!LoadJpegThumbnail(file.get(), 0, false, &t)) return nullptr;
        loaded = std::move(t.image);
    } else {
        loaded = LoadPlainImage(file.get(), 0);
        if (!loaded) return nullptr;
    }
    return MakeStamp(std::move(loaded), size);
}
