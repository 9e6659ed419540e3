// Jpegkit's reading entry points: they own the decoder state between the
// calls through QUORVANE_FileInfo::extra. WriteJpeg is in
// jpeg_writer.cpp.
#include "jpeg/jpegkit.h"

#include "jpeg/jpeg_colour.h"
#include "jpeg/jpeg_decoder.h"
#include "core/logger.h"

#include <memory>
#include <new>
#include <string>

namespace {

JpegDecoder* StateOf(const QUORVANE_FileInfo* info)
{
    return info ? static_cast<JpegDecoder*>(info->extra) : nullptr;
}

void FreeState(QUORVANE_FileInfo* info)
{
    delete StateOf(info);
    info->extra = nullptr;
}

}  // namespace

extern "C" int GetJpegHeader(Image* image, QUORVANE_FileInfo* info)
{
    if (!info) return 1;
    // Cleared before anything can fail, so every failure path below leaves no decoder state for
    // the later calls to find.
    info->extra = nullptr;
    if (!image || !info->file) {
        Logger::log("ERROR GetJpegHeader(): no image or no file", 1);
        info->options |= QFI_READ_FAILED;
        return 1;
    }
    // A copy: the decoder's text lives no longer than the decoder.
    std::string reason;
    try {
        // A negative result, such as from a stream that cannot tell its position, is passed to the
        // decoder as 0.
        const long start = std::ftell(info->file);
        auto decoder = std::make_unique<JpegDecoder>(std::make_unique<FileByteSource>(info->file),
                                                     (info->options & QFI_HEADER_ONLY) != 0,
                                                     (info->options & QFI_ONE_EIGHTH) != 0, start < 0 ? 0 : start);
        if (decoder->ReadHeader()) {
            image->SetSize(decoder->OutputWidth(), decoder->OutputHeight());
            image->SetChannels(decoder->Components());
            image->SetDataType(IMG_UINT8);
            image->ComputeRowBytes();
            // Ownership moves to info->extra only here. On every other path the unique_ptr deletes
            // the decoder when the try block ends.
            info->extra = decoder.release();
            info->options &= ~QFI_READ_FAILED;
            return 0;
        }
        // Copied because the decoder and its text are destroyed when the try block ends.
        reason = decoder->Error();
    } catch (const std::bad_alloc&) {
        reason = "out of memory";
    }
    Logger::log("ERROR GetJpegHeader(): %s", 1, reason.c_str());
    info->options |= QFI_READ_FAILED;
    return 1;
}

extern "C" int ReadJpegData(Image* image, QUORVANE_FileInfo* info)
{
    if (!info) return 1;
    JpegDecoder* decoder = StateOf(info);
    const char* reason = "no decoder state (GetJpegHeader failed or was not called)";
    if (decoder) {
        try {
            if (decoder->DecodeImage(image)) {
                info->options &= ~QFI_READ_FAILED;
                return 0;
            }
            reason = decoder->Error();
        } catch (const std::bad_alloc&) {
            reason = "out of memory";
        }
    }
    // The decoder still exists here because FreeState runs after this. A stop request is logged at
    // level 2, while a real decoding failure is an ERROR at level 1.
    if (decoder && decoder->Stopped())
        Logger::log("ReadJpegData(): %s", 2, reason);  // the program is ending: no error of the file's
    else
        Logger::log("ERROR ReadJpegData(): %s", 1, reason);
    // After a failed data pass no state remains. GetQuorvanePD then returns null, OrgWHFunction
    // returns -1 and NoReadThumbnail returns 0.
    FreeState(info);
    info->options |= QFI_READ_FAILED;
    return 1;
}

extern "C" void JpegCleanup(QUORVANE_FileInfo* info)
{
    if (info) FreeState(info);
}

extern "C" FileExtraData* GetQuorvanePD(QUORVANE_FileInfo* info)
{
    JpegDecoder* decoder = StateOf(info);
    return decoder ? decoder->Comment() : nullptr;
}

extern "C" int OrgWHFunction(int* width, int* height, QUORVANE_FileInfo* info)
{
    JpegDecoder* decoder = StateOf(info);
    if (!decoder) return -1;
    if (width) *width = decoder->FrameWidth();
    if (height) *height = decoder->FrameHeight();
    return 0;
}

extern "C" int NoReadThumbnail(QUORVANE_FileInfo* info)
{
    JpegDecoder* decoder = StateOf(info);
    // Without a state there is no one-eighth mode to leave, so this counts as success.
    if (!decoder) return 0;
    // This stays the reason when LeaveOneEighth throws bad_alloc, since the catch block sets
    // nothing.
    const char* reason = "out of memory";
    try {
        if (decoder->LeaveOneEighth()) return 0;
        reason = decoder->Error();
    } catch (const std::bad_alloc&) {
    }
    Logger::log("ERROR NoReadThumbnail(): %s", 1, reason);
    return -1;
}

extern "C" bool SetForce0To1(bool on)
{
    return SetJpegForceZeroToOne(on);
}
