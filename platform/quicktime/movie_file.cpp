// Writer and reader of the classic QuickTime movie file: big-endian atoms,
// 'moov' (mvhd, trak: tkhd, tref, edts/elst, mdia: mdhd, hdlr, minf: media
// header, hdlr, dinf, stbl) before one 'mdat'.
#include "platform/quicktime/movie_records.h"

#include "core/logger.h"
#include "core/read_stop.h"
#include "core/regular_file.h"
#include "core/safe_save.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// Builds a movie file's atoms in memory, big-endian. Begin writes a size placeholder and End
// patches it once the payload is known, so each Begin needs a matching End. Atoms nest last in,
// first out: End always closes the most recently opened atom.
class AtomBuilder {
public:
    // The bytes written so far. FileHead takes them over when the movie atom is done.
    std::vector<uint8_t> bytes;

    void U8(uint32_t v) { bytes.push_back(static_cast<uint8_t>(v)); }
    // Writes the high byte first, so U32(0x12345678) appends 12 34 56 78.
    void U16(uint32_t v)
    {
        U8(v >> 8);
        U8(v);
    }
    void U32(uint32_t v)
    {
        U16(v >> 16);
        U16(v & 0xffff);
    }
    void Zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
    void Bytes(const std::vector<uint8_t>& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
    // Records where the atom starts and writes a zero size and the type. The payload that follows
    // is then counted from that start.
    void Begin(OSType type)
    {
        m_open.push_back(bytes.size());
        U32(0);
        U32(type);
    }
    // The size covers the 8-byte header and everything written since the matching Begin, so an
    // atom with a 4-byte payload gets size 12.
    void End()
    {
        const size_t at = m_open.back();
        m_open.pop_back();
        const uint32_t size = static_cast<uint32_t>(bytes.size() - at);
        bytes[at] = static_cast<uint8_t>(size >> 24);
        bytes[at + 1] = static_cast<uint8_t>(size >> 16);
        bytes[at + 2] = static_cast<uint8_t>(size >> 8);
        bytes[at + 3] = static_cast<uint8_t>(size);
    }
    // Unity matrix: 0x10000 is 1.0 in 16.16 fixed point, and 0x40000000 is 1.0 in the 2.30 format
    // of the last column.
    void Matrix()
    {
        const uint32_t m[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
        for (uint32_t v : m) U32(v);
    }

private:
    std::vector<size_t> m_open;
};

// Writes one 'trak'. dataOffset is where this track's first sample will sit in the file. It is
// advanced past each sample, so successive calls lay tracks out one after another in the order
// WriteMovieFile writes their bytes.
void WriteTrack(AtomBuilder& a, const MovieRecord& movie, const TrackRecord& track, uint32_t& dataOffset)
{
    const MediaRecord* media = track.media.get();
    const int64_t trackDuration = track.Duration();
    a.Begin(FourCC("trak"));

    // The field offsets here (id at 12, layer at 32, volume at 36, width at 76, height at 80, 84
    // bytes in all) are the ones ParseTrack reads back.
    a.Begin(FourCC("tkhd"));
    a.U32(track.enabled ? 0xF : 0xE);  // version 0; in movie, in preview, in poster (+ enabled)
    a.U32(0);
    a.U32(0);
    a.U32(track.id);
    a.U32(0);
    a.U32(static_cast<uint32_t>(trackDuration));
    a.Zeros(8);
    a.U16(static_cast<uint16_t>(track.layer));
    a.U16(0);  // alternate group
    a.U16(static_cast<uint16_t>(track.volume));
    a.U16(0);
    a.Matrix();
    a.U32(static_cast<uint32_t>(track.width));
    a.U32(static_cast<uint32_t>(track.height));
    a.End();

    // One child atom per reference type, each holding the referenced track ids. ParseTrack reads
    // four bytes at a time from them.
    if (!track.references.empty()) {
        a.Begin(FourCC("tref"));
        for (const auto& [type, ids] : track.references) {
            a.Begin(type);
            for (uint32_t id : ids) a.U32(id);
            a.End();
        }
        a.End();
    }

    // Each entry is 12 bytes (duration, media time, rate), the stride ReadEdits and ParseTrack
    // assume.
    if (!track.edits.empty()) {
        a.Begin(FourCC("edts"));
        a.Begin(FourCC("elst"));
        a.U32(0);
        a.U32(static_cast<uint32_t>(track.edits.size()));
        for (const auto& edit : track.edits) {
            a.U32(static_cast<uint32_t>(edit.trackDuration));
            a.U32(static_cast<uint32_t>(edit.mediaTime));
            a.U32(static_cast<uint32_t>(edit.rate));
        }
        a.End();
        a.End();
    }

    // A track without media gets only its header, references and edits. ParseTrack accepts a
    // 'trak' with no 'mdia'.
    if (media) {
        a.Begin(FourCC("mdia"));
        // The time scale goes at offset 12, where ParseTrack reads it. The payload is at least 20
        // bytes.
        a.Begin(FourCC("mdhd"));
        a.U32(0);
        a.U32(0);
        a.U32(0);
        a.U32(static_cast<uint32_t>(media->timeScale));
        a.U32(static_cast<uint32_t>(media->Duration()));
        a.U16(0);  // language
        a.U16(0);  // quality
        a.End();

        // The media type sits at offset 8 of the first 'hdlr' under 'mdia'. Find returns the first
        // match, so the data handler written under 'minf' is never mistaken for it.
        a.Begin(FourCC("hdlr"));
        a.U32(0);
        a.U32(FourCC("mhlr"));
        a.U32(media->type);
        a.U32(0);
        a.U32(0);
        a.U32(0);
        a.U8(0);  // empty name
        a.End();

        a.Begin(FourCC("minf"));
        if (media->type == FourCC("vide")) {
            a.Begin(FourCC("vmhd"));
            a.U32(1);     // version 0, flags 1
            a.U16(0x40);  // graphics mode: dither copy
            a.Zeros(6);
            a.End();
        } else {
            a.Begin(FourCC("gmhd"));
            a.Begin(FourCC("gmin"));
            a.U32(0);
            a.U16(0x40);
            a.U16(0x8000);
            a.U16(0x8000);
            a.U16(0x8000);
            a.U16(0);
            a.U16(0);
            a.End();
            a.End();
        }
        a.Begin(FourCC("hdlr"));
        a.U32(0);
        a.U32(FourCC("dhlr"));
        a.U32(FourCC("alis"));
        a.U32(0);
        a.U32(0);
        a.U32(0);
        a.U8(0);
        a.End();
        a.Begin(FourCC("dinf"));
        a.Begin(FourCC("dref"));
        a.U32(0);
        a.U32(1);
        a.Begin(FourCC("alis"));
        a.U32(1);  // self-contained: the data is in this file
        a.End();
        a.End();
        a.End();

        a.Begin(FourCC("stbl"));
        a.Begin(FourCC("stsd"));
        a.U32(0);
        // Each description is written whole, including its own size word, as ParseTrack expects
        // when it walks them.
        a.U32(static_cast<uint32_t>(media->descriptions.size()));
        for (const auto& desc : media->descriptions) a.Bytes(desc);
        a.End();

        // Durations, run-length coded.
        std::vector<std::pair<uint32_t, TimeValue>> runs;
        // Consecutive equal durations merge: durations 20, 20, 20, 40 give the runs (3, 20) and
        // (1, 40).
        for (const auto& sample : media->samples) {
            if (!runs.empty() && runs.back().second == sample.duration)
                ++runs.back().first;
            else
                runs.emplace_back(1, sample.duration);
        }
        a.Begin(FourCC("stts"));
        a.U32(0);
        a.U32(static_cast<uint32_t>(runs.size()));
        for (const auto& [count, duration] : runs) {
            a.U32(count);
            a.U32(static_cast<uint32_t>(duration));
        }
        a.End();

        // One sample per chunk; a new entry where the description changes.
        a.Begin(FourCC("stsc"));
        // Entries are (first sample number, 1-based description). With one sample per chunk,
        // sample i is chunk i. Descriptions 1, 1, 2, 2 give the entries (1, 1) and (3, 2).
        std::vector<std::pair<uint32_t, int>> chunks;
        for (size_t i = 0; i < media->samples.size(); ++i)
            if (chunks.empty() || chunks.back().second != media->samples[i].description)
                chunks.emplace_back(static_cast<uint32_t>(i + 1), media->samples[i].description);
        a.U32(0);
        a.U32(static_cast<uint32_t>(chunks.size()));
        for (const auto& [first, desc] : chunks) {
            a.U32(first);
            a.U32(1);
            a.U32(static_cast<uint32_t>(desc));
        }
        a.End();

        // A zero fixed size followed by the count means each sample's own size follows, the form
        // ParseTrack reads when the fixed size is 0.
        a.Begin(FourCC("stsz"));
        a.U32(0);
        a.U32(0);
        a.U32(static_cast<uint32_t>(media->samples.size()));
        for (const auto& sample : media->samples) a.U32(static_cast<uint32_t>(sample.Size()));
        a.End();

        // One offset per chunk, and so per sample. A zero-sized sample gets the same offset as the
        // next one, matching WriteMovieFile, which gives it no bytes.
        a.Begin(FourCC("stco"));
        a.U32(0);
        a.U32(static_cast<uint32_t>(media->samples.size()));
        for (const auto& sample : media->samples) {
            a.U32(dataOffset);
            dataOffset += static_cast<uint32_t>(sample.Size());
        }
        a.End();
        a.End();  // stbl
        a.End();  // minf
        a.End();  // mdia
    }
    a.End();  // trak
    (void)movie;
}

void WriteMoov(AtomBuilder& a, const MovieRecord& movie, uint32_t dataStart)
{
    // The movie duration is the longest track duration. A movie with no tracks gets 0.
    int64_t duration = 0;
    for (const auto& track : movie.tracks) duration = std::max(duration, track->Duration());
    a.Begin(FourCC("moov"));
    a.Begin(FourCC("mvhd"));
    a.U32(0);
    a.U32(0);
    a.U32(0);
    // The time scale sits at offset 12 of 'mvhd', where ParseMovie reads it back.
    a.U32(static_cast<uint32_t>(movie.timeScale));
    a.U32(static_cast<uint32_t>(duration));
    a.U32(0x10000);  // preferred rate 1.0
    a.U16(0x100);    // preferred volume 1.0
    a.Zeros(10);
    a.Matrix();
    a.Zeros(6 * 4);  // preview, poster, selection and current times
    a.U32(movie.nextTrackId);
    a.End();
    // Offsets run on from dataStart across all tracks, so the sample data must follow in track
    // order, then sample order.
    uint32_t offset = dataStart;
    for (const auto& track : movie.tracks) WriteTrack(a, movie, *track, offset);
    // Each item becomes a child atom. The closing zero word that follows is the one Children
    // accepts at the end of a list.
    if (!movie.userData.empty()) {
        a.Begin(FourCC("udta"));
        for (const auto& [type, data] : movie.userData) {
            a.Begin(type);
            a.Bytes(data);
            a.End();
        }
        a.U32(0);  // closing zero word of a classic user data list
        a.End();
    }
    a.End();
}

// ----- reading -----

struct Span {
    const uint8_t* p;
    size_t size;
};

// Callers check that four bytes are in range before calling. This does no bounds check of its own.
uint32_t BE32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
uint16_t BE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Children of an atom's payload: (type, payload). False on a malformed list;
// a trailing zero word (closing a user data list) is accepted.
bool Children(Span s, std::vector<std::pair<OSType, Span>>& out)
{
    // Walks size-prefixed children. A size below 8, including 0, or a size past the payload
    // refuses the whole list.
    size_t at = 0;
    while (at + 8 <= s.size) {
        const uint32_t size = BE32(s.p + at);
        if (size < 8 || size > s.size - at) return false;
        out.push_back({BE32(s.p + at + 4), Span{s.p + at + 8, size - 8}});
        at += size;
    }
    // Example: a 12-byte payload made of one 8-byte child followed by four zero bytes passes. Any
    // other leftover fails.
    return at == s.size || (s.size - at == 4 && BE32(s.p + at) == 0);
}

// The reference to a 5-char array takes a four-letter literal. The first child of that type wins,
// and later duplicates are ignored.
const Span* Find(const std::vector<std::pair<OSType, Span>>& list, const char (&type)[5])
{
    for (const auto& [t, span] : list)
        if (t == FourCC(type)) return &span;
    return nullptr;
}

// The edit list: durations past the format's signed 32-bit range, or
// adding up past it, and negative media times (empty edits, which this
// toolbox does not make) are refused.
bool ReadEdits(const uint8_t* p, uint32_t count, std::vector<EditRecord>& edits)
{
    // The total is kept in 64 bits so that many large durations cannot wrap before the check.
    int64_t total = 0;
    for (uint32_t i = 0; i < count; ++i, p += 12) {
        const uint32_t duration = BE32(p), mediaTime = BE32(p + 4);
        total += duration;
        // A media time above the signed maximum, such as 0xFFFFFFFF, is a negative time once cast,
        // and it is refused.
        if (total > kMaxTimeValue || mediaTime > static_cast<uint32_t>(kMaxTimeValue)) return false;
        EditRecord edit;
        edit.trackDuration = static_cast<TimeValue>(duration);
        edit.mediaTime = static_cast<TimeValue>(mediaTime);
        edit.rate = static_cast<Fixed>(BE32(p + 8));
        edits.push_back(edit);
    }
    return true;
}

// The time-to-sample runs, one duration per sample for `count` samples:
// refused when they do not cover exactly that many, or when the durations
// add up past the format's signed 32-bit range.
bool ReadDurations(const uint8_t* p, uint32_t runs, uint32_t count, std::vector<uint32_t>& durations)
{
    // durations never holds more than count entries, so count - durations.size() cannot wrap.
    // Example: count 4 and runs (3, 20) and (1, 40) give 20, 20, 20, 40 with a total of 100.
    int64_t total = 0;
    for (uint32_t r = 0; r < runs; ++r, p += 8) {
        const uint32_t n = BE32(p), duration = BE32(p + 4);
        if (n > count - durations.size()) return false;
        total += static_cast<int64_t>(n) * duration;
        if (total > kMaxTimeValue) return false;
        durations.insert(durations.end(), n, duration);
    }
    return durations.size() == count;
}

// Parses one 'trak' and appends it to movie only when every part checks out. Its references go
// into refs as raw ids, and ParseMovie resolves them once all tracks exist.
bool ParseTrack(Span trak, const std::shared_ptr<const FileBytes>& file, MovieRecord& movie,
                std::vector<std::pair<TrackRecord*, std::map<OSType, std::vector<uint32_t>>>>& refs)
{
    std::vector<std::pair<OSType, Span>> parts;
    if (!Children(trak, parts)) return false;
    auto track = std::make_unique<TrackRecord>();
    track->movie = &movie;
    const Span* tkhd = Find(parts, "tkhd");
    // 84 bytes reach the height at offset 80, the last field read.
    if (!tkhd || tkhd->size < 84) return false;
    track->enabled = (tkhd->p[3] & 1) != 0;
    track->id = BE32(tkhd->p + 12);
    track->layer = static_cast<short>(BE16(tkhd->p + 32));
    track->volume = static_cast<short>(BE16(tkhd->p + 36));
    track->width = static_cast<Fixed>(BE32(tkhd->p + 76));
    track->height = static_cast<Fixed>(BE32(tkhd->p + 80));
    if (const Span* tref = Find(parts, "tref")) {
        std::vector<std::pair<OSType, Span>> kinds;
        if (!Children(*tref, kinds)) return false;
        std::map<OSType, std::vector<uint32_t>> ids;
        for (const auto& [type, span] : kinds)
            for (size_t i = 0; i + 4 <= span.size; i += 4) ids[type].push_back(BE32(span.p + i));
        // The pointer refers to the track owned here. ParseMovie reads refs only after every track
        // has parsed, and it drops everything when any track fails.
        refs.emplace_back(track.get(), std::move(ids));
    }
    if (const Span* edts = Find(parts, "edts")) {
        std::vector<std::pair<OSType, Span>> e;
        if (!Children(*edts, e)) return false;
        if (const Span* elst = Find(e, "elst")) {
            if (elst->size < 8) return false;
            const uint32_t count = BE32(elst->p + 4);
            // Dividing the bytes left by the 12-byte entry size bounds count without a
            // multiplication that could overflow.
            if (count > (elst->size - 8) / 12) return false;
            if (!ReadEdits(elst->p + 8, count, track->edits)) return false;
        }
    }
    const Span* mdia = Find(parts, "mdia");
    if (mdia) {
        std::vector<std::pair<OSType, Span>> m;
        if (!Children(*mdia, m)) return false;
        const Span* mdhd = Find(m, "mdhd");
        const Span* hdlr = Find(m, "hdlr");
        const Span* minf = Find(m, "minf");
        // The size minimums cover the fields read: the time scale at offset 12 of 'mdhd' and the
        // type at offset 8 of 'hdlr'.
        if (!mdhd || mdhd->size < 20 || !hdlr || hdlr->size < 12 || !minf) return false;
        auto media = std::make_unique<MediaRecord>();
        media->timeScale = static_cast<TimeScale>(BE32(mdhd->p + 12));
        media->type = BE32(hdlr->p + 8);
        // A zero or negative scale, such as 0x80000000 once cast, is refused.
        if (media->timeScale <= 0) return false;
        std::vector<std::pair<OSType, Span>> mi, st;
        if (!Children(*minf, mi)) return false;
        const Span* stbl = Find(mi, "stbl");
        if (!stbl || !Children(*stbl, st)) return false;
        const Span* stsd = Find(st, "stsd");
        const Span* stts = Find(st, "stts");
        const Span* stsc = Find(st, "stsc");
        const Span* stsz = Find(st, "stsz");
        const Span* stco = Find(st, "stco");
        if (!stsd || !stts || !stsc || !stsz || !stco || stsd->size < 8 || stts->size < 8 || stsc->size < 8 ||
            stsz->size < 12 || stco->size < 8)
            return false;
        // Descriptions.
        size_t at = 8;
        // Each description must fit within 'stsd' and be at least its own 8-byte header. Example:
        // a declared size of 4 is refused.
        for (uint32_t i = 0, n = BE32(stsd->p + 4); i < n; ++i) {
            if (at + 8 > stsd->size) return false;
            const uint32_t size = BE32(stsd->p + at);
            if (size < 8 || size > stsd->size - at) return false;
            media->descriptions.emplace_back(stsd->p + at, stsd->p + at + size);
            at += size;
        }
        // Sample sizes and durations.
        const uint32_t fixedSize = BE32(stsz->p + 4);
        const uint32_t count = BE32(stsz->p + 8);
        // Sizes are read from the table only when the fixed size is 0, so only then must the table
        // hold count entries.
        if (fixedSize == 0 && count > (stsz->size - 12) / 4) return false;
        // This caps the two per-sample vectors at the file's length, even with a fixed size and no
        // table.
        if (count > file->size) return false;
        std::vector<uint32_t> sizes(count), durations;
        for (uint32_t i = 0; i < count; ++i) sizes[i] = fixedSize ? fixedSize : BE32(stsz->p + 12 + 4 * i);
        const uint32_t runs = BE32(stts->p + 4);
        // This check keeps ReadDurations from reading past 'stts'.
        if (runs > (stts->size - 8) / 8) return false;
        if (!ReadDurations(stts->p + 8, runs, count, durations)) return false;
        // Chunks.
        const uint32_t chunkCount = BE32(stco->p + 4);
        // Chunk numbers that WalkChunks visits are at most chunkCount, so this bound keeps each
        // 'stco' read in range.
        if (chunkCount > (stco->size - 8) / 4) return false;
        const uint32_t entries = BE32(stsc->p + 4);
        if (entries > (stsc->size - 8) / 12) return false;
        std::vector<quicktime::ChunkRun> table(entries);
        for (uint32_t e = 0; e < entries; ++e) {
            const uint8_t* q = stsc->p + 8 + 12 * e;
            table[e] = quicktime::ChunkRun{BE32(q), BE32(q + 4), BE32(q + 8)};
        }
        uint32_t sample = 0;
        // Called for each chunk in order. It appends that chunk's samples, which lie back to back
        // from the chunk offset, and it advances the shared sample counter.
        auto readChunk = [&](uint32_t chunk, const quicktime::ChunkRun& run) {
            // Descriptions are numbered from 1, so 0 and any number past the stored ones are
            // refused.
            if (run.description < 1 || run.description > media->descriptions.size()) return false;
            // The offset is kept in 64 bits so that offset plus size cannot wrap before it is
            // compared with the file size.
            uint64_t offset = BE32(stco->p + 8 + 4 * (chunk - 1));
            for (uint32_t k = 0; k < run.samplesPerChunk; ++k) {
                if (sample >= count) return false;
                if (offset + sizes[sample] > file->size) return false;
                SampleRecord s;
                s.Share(file, static_cast<size_t>(offset), sizes[sample]);
                s.duration = static_cast<TimeValue>(durations[sample]);
                s.description = static_cast<int>(run.description);
                media->samples.push_back(std::move(s));
                offset += sizes[sample];
                ++sample;
            }
            return true;
        };
        // Every sample that 'stsz' counts must be placed by some chunk. Fewer or more makes the
        // track, and the movie, fail.
        if (!quicktime::WalkChunks(table, chunkCount, readChunk) || sample != count) return false;
        track->media = std::move(media);
    }
    // Keeps the next id past every id read, so tracks added later do not collide.
    movie.nextTrackId = std::max(movie.nextTrackId, track->id + 1);
    movie.tracks.push_back(std::move(track));
    return true;
}

// Bytes of every sample of the movie.
uint64_t DataBytes(const MovieRecord& movie)
{
    uint64_t bytes = 0;
    for (const auto& track : movie.tracks)
        if (track->media)
            for (const auto& sample : track->media->samples) bytes += sample.Size();
    return bytes;
}

// The movie atom and the media data header: every byte of the file before
// the first sample. False when the file would not fit 32-bit offsets.
bool FileHead(const MovieRecord& movie, std::vector<uint8_t>& head, const char* caller)
{
    // Works out the bytes before the first sample. Each sample's file offset depends on this size,
    // and nothing is written here.
    const uint64_t dataBytes = DataBytes(movie);
    // Lay out the movie atom once to learn its size; it does not depend on
    // the offsets it holds.
    AtomBuilder sizing;
    WriteMoov(sizing, movie, 0);
    // The 8 is the 'mdat' header. Example: a 1000-byte movie atom puts the first sample at 1008.
    const uint64_t dataStart = sizing.bytes.size() + 8;
    // stco offsets and the 'mdat' size are 32-bit. Example: a start of 2008 plus 4,294,966,000
    // data bytes passes 4,294,967,295 and is refused.
    if (dataStart + dataBytes > std::numeric_limits<uint32_t>::max()) {
        Logger::log("ERROR %s: %llu bytes of media exceed a classic movie file", 1, caller,
                    static_cast<unsigned long long>(dataBytes));
        return false;
    }
    AtomBuilder a;
    // The second layout has the same size as the first, so a single reserve covers it.
    a.bytes.reserve(static_cast<size_t>(dataStart));
    WriteMoov(a, movie, static_cast<uint32_t>(dataStart));
    // The 'mdat' size counts its header plus every sample byte, and those bytes follow directly
    // after this header.
    a.U32(static_cast<uint32_t>(8 + dataBytes));
    a.U32(FourCC("mdat"));
    head = std::move(a.bytes);
    return true;
}

// Writes every part in order, as few system calls as the vector limit
// allows; a short write resumes where it stopped.
bool WriteParts(int fd, std::vector<iovec>& parts)
{
    size_t next = 0;
    while (next < parts.size()) {
        // The count is capped at IOV_MAX because writev refuses more vectors than that.
        const int count = static_cast<int>(std::min<size_t>(parts.size() - next, IOV_MAX));
        const ssize_t n = ::writev(fd, &parts[next], count);
        // A signal before any byte was written retries the same vectors.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes makes no progress, so it is reported as a full disk, and the
            // caller's errno reads ENOSPC.
            if (n == 0) errno = ENOSPC;
            return false;
        }
        size_t left = static_cast<size_t>(n);
        while (left > 0 && left >= parts[next].iov_len) left -= parts[next++].iov_len;
        if (left > 0) {
            parts[next].iov_base = static_cast<uint8_t*>(parts[next].iov_base) + left;
            parts[next].iov_len -= left;
        }
    }
    return true;
}

// The user's movie: the head and every sample into a file beside the
// target, renamed over it once all of it is on disk. A stop the program
// asks (core/read_stop.h) is looked at before each sample: the file beside
// the target goes, the target stays as it was.
bool SaveUserMovie(const MovieRecord& movie, const std::vector<uint8_t>& head, const std::string& path)
{
    // An early return leaves without Commit, so the renaming step never runs.
    SafeSave save(path);
    if (!save.Begin() || !save.Write(head.data(), head.size())) return false;
    for (const auto& track : movie.tracks)
        if (track->media)
            for (const auto& sample : track->media->samples) {
                // A stop is noticed between samples, never in the middle of one.
                if (readstop::Requested()) {
                    Logger::log("WriteMovieFile: the save of %s was stopped", 2, path.c_str());
                    return false;
                }
                if (!save.Write(sample.Data(), sample.Size())) return false;
            }
    return save.Commit();
}

}  // namespace

namespace quicktime {

// Writes head then samples, in the order the head's chunk offsets assume. A user file goes through
// SafeSave, and a working file is overwritten in place with writev.
bool WriteMovieFile(const MovieRecord& movie, const std::string& path, const char* caller, MovieFileUse use)
{
    std::vector<uint8_t> head;
    if (!FileHead(movie, head, caller)) return false;
    // Bytes are taken from the samples in the same track and sample order that WriteTrack used to
    // assign offsets.
    if (use == MovieFileUse::UserFile) return SaveUserMovie(movie, head, path);
    std::vector<iovec> parts;
    // The vectors point into head and the samples' buffers, so the movie and head must stay alive
    // until WriteParts returns.
    parts.push_back(iovec{head.data(), head.size()});
    for (const auto& track : movie.tracks)
        if (track->media)
            for (const auto& sample : track->media->samples)
                if (sample.Size() > 0) parts.push_back(iovec{const_cast<uint8_t*>(sample.Data()), sample.Size()});
    // The file is written over in place and then cut to its new length, not
    // emptied first: on ext4 a file truncated to nothing and rewritten is
    // flushed to disk when it is closed, so a temporary movie deleted a
    // moment later would first wait for a disk write nobody needs.
    // A working file made by CreateMovieFile: never reached through a link
    // or a pipe planted under its name since.
    const int fd = SafeSave::OpenWorkingFile(path, false);
    if (fd < 0) return false;
    // This is the new file's exact length. Anything longer left from an earlier write is cut off
    // below.
    const off_t length = static_cast<off_t>(head.size() + DataBytes(movie));
    bool written = WriteParts(fd, parts);
    struct stat info;
    // The file is cut only when it is longer than the new length. Example: an old 5000-byte file
    // rewritten with 3000 bytes is cut to 3000, while an old 2000-byte file needs no cut.
    if (written && (::fstat(fd, &info) != 0 || info.st_size > length)) written = ::ftruncate(fd, length) == 0;
    if (::close(fd) != 0) written = false;
    if (!written) {
        // The writer's caller tells the user why (a full disk).
        SafeSave::NoteError(errno != 0 ? errno : EIO);
        Logger::log("ERROR WriteMovieFile: cannot write %s: %s", 1, path.c_str(), std::strerror(errno));
    }
    return written;
}

// Checks the whole table before visiting any chunk, so a bad table calls visit for none. Each
// entry then covers chunks up to the one before the next entry's first chunk.
bool WalkChunks(const std::vector<ChunkRun>& runs, uint32_t chunkCount,
                const std::function<bool(uint32_t chunk, const ChunkRun& run)>& visit)
{
    // Every entry starts after the one before it and within the chunks, so
    // the entries' ranges follow one another and no chunk comes twice.
    for (size_t e = 0; e < runs.size(); ++e) {
        const uint32_t first = runs[e].firstChunk;
        // First chunks must rise strictly, so the subtraction below cannot wrap.
        if (first < 1 || first > chunkCount || (e > 0 && first <= runs[e - 1].firstChunk)) return false;
    }
    for (size_t e = 0; e < runs.size(); ++e) {
        // Example: first chunks 1 and 3 with five chunks give chunks 1 and 2 to the first entry
        // and 3 to 5 to the second. Chunks before the first entry's first chunk are not visited.
        const uint32_t last = e + 1 < runs.size() ? runs[e + 1].firstChunk - 1 : chunkCount;
        for (uint32_t chunk = runs[e].firstChunk; chunk <= last; ++chunk)
            if (!visit(chunk, runs[e])) return false;
    }
    return true;
}

std::shared_ptr<const FileBytes> ReadWholeFile(const std::string& path)
{
    const int fd = OpenRegularFile(path.c_str());
    if (fd < 0) return nullptr;
    struct stat info;
    if (::fstat(fd, &info) != 0 || info.st_size < 0) {
        ::close(fd);
        return nullptr;
    }
    auto file = std::make_shared<FileBytes>();
    const size_t capacity = static_cast<size_t>(info.st_size);
    // At least one byte is allocated, so the pointer exists even for an empty file. Only the first
    // size bytes are ever filled or used.
    file->data = std::make_unique_for_overwrite<uint8_t[]>(capacity > 0 ? capacity : 1);
    bool failed = false;
    // Reads until the stat size. If the file ends sooner, the loop stops and size holds what was
    // read.
    while (file->size < capacity) {
        const ssize_t n = ::read(fd, file->data.get() + file->size, capacity - file->size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // An end of file keeps the bytes read so far, while a read error discards the whole
            // file.
            failed = n < 0;
            break;
        }
        file->size += static_cast<size_t>(n);
    }
    ::close(fd);
    if (failed) return nullptr;
    return file;
}

std::unique_ptr<MovieRecord> ParseMovie(const std::shared_ptr<const FileBytes>& file)
{
    // Every level must be a well-formed atom list: trailing bytes or a bad size anywhere refuse
    // the whole file.
    if (!file) return nullptr;
    std::vector<std::pair<OSType, Span>> top;
    if (!Children(Span{file->data.get(), file->size}, top)) return nullptr;
    const Span* moov = Find(top, "moov");
    if (!moov) return nullptr;
    std::vector<std::pair<OSType, Span>> parts;
    if (!Children(*moov, parts)) return nullptr;
    const Span* mvhd = Find(parts, "mvhd");
    if (!mvhd || mvhd->size < 20) return nullptr;
    auto movie = std::make_unique<MovieRecord>();
    // Like the media scale, the movie scale must be positive.
    movie->timeScale = static_cast<TimeScale>(BE32(mvhd->p + 12));
    if (movie->timeScale <= 0) return nullptr;
    // References are collected while tracks are parsed, then kept only for ids of parsed tracks.
    // Example: a reference to ids 2 and 7 where only track 2 exists keeps 2.
    std::vector<std::pair<TrackRecord*, std::map<OSType, std::vector<uint32_t>>>> refs;
    // Children of 'moov' are handled in file order, and any failing 'trak' or 'udta' discards the
    // whole movie.
    for (const auto& [type, span] : parts) {
        if (type == FourCC("trak") && !ParseTrack(span, file, *movie, refs)) return nullptr;
        if (type == FourCC("udta")) {
            std::vector<std::pair<OSType, Span>> items;
            if (!Children(span, items)) return nullptr;
            for (const auto& [itemType, item] : items)
                movie->userData.emplace_back(itemType, std::vector<uint8_t>(item.p, item.p + item.size));
        }
    }
    // References name tracks by id; keep only those that exist.
    for (auto& [track, ids] : refs)
        for (auto& [type, list] : ids)
            for (uint32_t id : list)
                for (const auto& candidate : movie->tracks)
                    if (candidate->id == id) track->references[type].push_back(id);
    return movie;
}

}  // namespace quicktime
