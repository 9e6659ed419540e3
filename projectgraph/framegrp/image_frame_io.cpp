// ImageFrame::IO: one frame's block of the image-graph record stream (tags
// 21 to 22), written and read field by field.
#include "projectgraph/framegrp/image_frame.h"

#include "core/logger.h"
#include "projectgraph/framegrp/color_ctrl_access.h"
#include "projectgraph/framegrp/graph_tags.h"
#include "projectgraph/framegrp/record_stream.h"

#include <cstring>
#include <memory>

// Writing goes through WriteRecords on a RecordWriter over the file, and reading through
// ReadRecords on a RecordReader. The trailing int is ignored. The result is false if either path
// fails.
bool ImageFrame::IO(FILE* file, bool write, int)
{
    Logger::log("enter ImageFrame::IO()", 3);
    bool ok;
    if (write) {
        // Flushed here, so that a full disk shows in this call's result and
        // not only when the caller closes the file.
        RecordWriter writer(file);
        // The && stops at a failed WriteRecords, so Flush runs only after every record went
        // through.
        ok = WriteRecords(writer) && writer.Flush();
        if (!ok) Logger::log("ERROR ImageFrame::IO: cannot write the frame block", 1);
    } else {
        RecordReader reader(file);
        ok = ReadRecords(reader);
    }
    Logger::log("leave ImageFrame::IO()", 3);
    return ok;
}

bool ImageFrame::WriteRecords(RecordWriter& w)
{
    const char* name = GetName();
    // A null name is stored as a zero-length name entry with no bytes after it.
    const uint32_t nameLength = name ? static_cast<uint32_t>(std::strlen(name)) : 0;
    w.Entry(TagEntry::Structure(kTagFrameOpen));
    w.Entry(TagEntry::Int16(kTagBlendIndex, m_blendIndex));
    // The name entry carries only the length. The characters follow as raw bytes with no
    // terminating zero, and ReadRecords adds that zero back.
    w.Entry(TagEntry::Chars(kTagName, nameLength));
    w.Raw(name, nameLength);
    w.Entry(TagEntry::Int16Pair(kTagStampLocation, m_stampX, m_stampY));
    w.Entry(TagEntry::Int32(kTagFrameState, m_state));
    w.Entry(TagEntry::Int16Pair(kTagOverlapLocation, m_overlapX, m_overlapY));
    w.Entry(TagEntry::Int16Pair(kTagBlendWidthLine, m_blendWidth, m_blendLine));
    ColorCtrl& cc = m_colorCtrl;
    // Each colour group is written only when it differs from its default. A reader that meets none
    // of these tags leaves those settings of the colour control as they were.
    if (!cc.IsDefaultBrightness()) {
        // Brightness is stored as one byte per channel. A value of -5 goes out as 251, and the
        // signed-char cast in ReadRecords turns it back into -5.
        const uint8_t b[3] = {static_cast<uint8_t>(ColorBrightness(cc, 0)), static_cast<uint8_t>(ColorBrightness(cc, 1)),
                              static_cast<uint8_t>(ColorBrightness(cc, 2))};
        w.Entry(TagEntry::Bytes(kTagBrightness, 3, b));
    }
    if (!cc.IsDefaultContrast()) {
        // The entry's own value holds channel 0, and its count of 3 announces the two floats
        // written straight after it. ReadChannelFloats reads them back.
        w.Entry(TagEntry::Float(kTagContrast, 3, ColorContrast(cc, 0)));
        w.Float(ColorContrast(cc, 1));
        w.Float(ColorContrast(cc, 2));
    }
    if (!cc.IsDefaultGamma()) {
        w.Entry(TagEntry::Float(kTagGamma, 3, ColorGamma(cc, 0)));
        w.Float(ColorGamma(cc, 1));
        w.Float(ColorGamma(cc, 2));
    }
    w.Entry(TagEntry::Structure(kTagFrameClose));
    return w.ok();
}

namespace {

// Reads the floats that follow a float entry into channels 1 and 2 (the
// value holds channel 0) and skips any further ones.
bool ReadChannelFloats(RecordReader& r, const TagEntry& e, float out[3])
{
    // The number of trailing floats is the following byte length divided by four. With two,
    // channels 1 and 2 are filled. With one, channel 2 keeps the caller's value. Any beyond two
    // are read and dropped, so the stream stays in step.
    out[0] = e.ValueFloat();
    const uint64_t following = e.FollowingBytes() / 4;
    // The whole run is checked against the bytes left before any float is read.
    if (!r.Fits(following, 4)) return false;
    for (uint64_t i = 0; i < following; ++i) {
        float v;
        if (!r.Float(v)) return false;
        if (i < 2) out[i + 1] = v;
    }
    return true;
}

}  // namespace

bool ImageFrame::ReadRecords(RecordReader& r)
{
    ColorCtrl& cc = m_colorCtrl;
    TagEntry e;
    for (;;) {
        if (!r.Entry(e)) {
            Logger::log("ERROR ImageFrame::IO: the file ends inside a frame block", 1);
            return false;
        }
        // The closing entry ends the block. The frame's opening entry and other structure entries
        // fall to the default branch and are passed over.
        if (e.tag == kTagFrameClose) break;
        switch (e.tag) {
        case kTagBlendIndex: m_blendIndex = e.ValueInt16(0); break;
        case kTagName: {
            // The length is checked against the bytes left before the buffer is allocated, so a
            // damaged count cannot request a huge buffer.
            if (!r.Fits(e.count, 1)) {
                Logger::log("ERROR ImageFrame::IO: a name of %u bytes is longer than the rest of the file", 1, e.count);
                return false;
            }
            // The size_t cast widens the count before one byte is added for the terminator.
            std::unique_ptr<char[]> name(new char[static_cast<size_t>(e.count) + 1]);
            if (!r.Raw(name.get(), e.count)) {
                Logger::log("ERROR ImageFrame::IO: the file ends inside a name", 1);
                return false;
            }
            name[e.count] = '\0';
            // The new buffer replaces any name the frame held before.
            m_name = std::move(name);
            break;
        }
        case kTagStampLocation:
            m_stampX = e.ValueInt16(0);
            m_stampY = e.ValueInt16(1);
            break;
        case kTagFrameState: m_state = e.ValueInt32(); break;
        case kTagOverlapLocation:
            m_overlapX = e.ValueInt16(0);
            m_overlapY = e.ValueInt16(1);
            break;
        case kTagBlendWidthLine:
            m_blendWidth = e.ValueInt16(0);
            m_blendLine = e.ValueInt16(1);
            break;
        case kTagBrightness:
            for (int c = 0; c < 3; ++c) SetColorBrightness(cc, c, static_cast<signed char>(e.value[c]));
            break;
        case kTagContrast:
        case kTagGamma: {
            // Channels that the file does not supply stay at 1.0.
            float v[3] = {1.0f, 1.0f, 1.0f};
            if (!ReadChannelFloats(r, e, v)) {
                Logger::log("ERROR ImageFrame::IO: the file ends inside tag %u", 1, e.tag);
                return false;
            }
            for (int c = 0; c < 3; ++c) {
                if (e.tag == kTagContrast) SetColorContrast(cc, c, v[c]);
                else SetColorGamma(cc, c, v[c]);
            }
            break;
        }
        default:
            // Unknown tags of a known record type are skipped by the length of their data, so a
            // frame block can hold entries this reader does not handle. An unknown type stops the
            // read.
            if (IsStructureTag(e.tag)) break;
            if (!IsRecordType(e.type)) {
                Logger::log("ERROR ImageFrame::IO: tag %u has type %u, which no entry of a frame has", 1, e.tag, e.type);
                return false;
            }
            if (!r.Skip(e.FollowingBytes())) {
                Logger::log("ERROR ImageFrame::IO: the file ends inside the data of tag %u", 1, e.tag);
                return false;
            }
            break;
        }
    }
    // RecomputeMap and ResetAotoColorTab run only when some colour setting differs from its
    // default.
    if (!cc.IsDefaultValue()) {
        cc.RecomputeMap();
        ResetAotoColorTab();
    }
    // Every frame that reads without fault is marked not merged, whatever state the file held.
    SetNotMerged();
    return true;
}
