/*
 * Implements the toolbox's calls over in-memory records: handles are byte vectors, off-screen
 * worlds are pixel vectors, compressors are looked up by type, and open movie files are paths kept
 * under reference numbers. Samples enter a media through AddMediaSample between BeginMediaEdits
 * and EndMediaEdits, become visible in a track through InsertMediaIntoTrack or InsertTrackSegment
 * edits, and leave through WriteMovieFile when AddMovieResource or FlattenMovieData is called.
 * NewMovieFromFile goes the other way, reading the whole file once and letting ParseMovie build a
 * movie whose samples point into it. Most calls that can fail first pass their parameter checks
 * and then count themselves through Injected, so a test can make the Nth counted call fail. Movie
 * calls leave their result for GetMoviesError through MovieResult, and handle calls leave theirs
 * for MemError.
 */
#include "platform/quicktime/movie_toolbox.h"

#include "platform/quicktime/cinepak_encoder.h"
#include "platform/quicktime/movie_records.h"
#include "core/logger.h"
#include "core/regular_file.h"
#include "core/safe_save.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Guards the injection counters below and the compressor map, which RegisterCompressor and
// FindCompressor share.
std::mutex g_lock;
// The 1-based number of the counted call that is to fail; 0 turns injection off.
int g_failAt = 0;
int g_calls = 0;
// Results of the last handle call and the last movie call, read back by MemError and
// GetMoviesError.
OSErr g_memError = noErr;
OSErr g_moviesError = noErr;

// Counts one toolbox call; true when a test asked this one to fail.
bool Injected()
{
    // Every call is counted whether or not injection is on. After SetFailAfter(3), the third
    // counted call gets true and later ones false, because the count has moved past 3, so only one
    // call fails.
    std::lock_guard<std::mutex> guard(g_lock);
    ++g_calls;
    return g_failAt > 0 && g_calls == g_failAt;
}

// Lets a movie call record and answer its result in one expression: `return
// MovieResult(paramErr)`.
OSErr MovieResult(OSErr err)
{
    g_moviesError = err;
    return err;
}

// The depth and quality arguments are ignored; the bound depends only on the frame's width and
// height.
size_t CinepakMaxSize(int width, int height, int, CodecQ) { return cinepak::MaxFrameSize(width, height); }

// Any depth other than 8 is handed to the encoder as not 8-bit.
bool CinepakCompress(const PixMapRecord& pixMap, CodecQ quality, std::vector<uint8_t>& out)
{
    return cinepak::EncodeFrame(pixMap.pixels.data(), pixMap.rowBytes, pixMap.width, pixMap.height, pixMap.depth == 8,
                                quality, out);
}

// The compressors by type; Cinepak is the toolbox's own.
std::map<OSType, Compressor>& Compressors()
{
    // Built on first use with Cinepak under 'cvid'; RegisterCompressor can add types or replace
    // this entry.
    static std::map<OSType, Compressor> compressors = {
        {FourCC("cvid"), Compressor{CinepakMaxSize, CinepakCompress, "Cinepak"}}};
    return compressors;
}

// Open movie files by reference number.
std::map<short, std::string>& OpenFiles()
{
    // Only the path is kept: no descriptor stays open, and each later call works on the path
    // again.
    static std::map<short, std::string> files;
    return files;
}
// Reference numbers rise from 1 with each create or open and are not handed out again after a
// close.
short g_nextRef = 1;

// Big-endian writers; PutBE16 keeps only the low 16 bits of `v`.
void PutBE16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void PutBE32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
// Big-endian readers; the caller makes sure the 4 (or 2) bytes lie inside the buffer.
uint32_t GetBE32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
uint16_t GetBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Quality runs from 0 through codecLosslessQuality, both ends included.
bool QualityValid(CodecQ quality) { return quality >= 0 && quality <= codecLosslessQuality; }

// Creates `path` anew and empty. The movie's working files lie beside the
// user's movie, under names anyone could guess: whatever has the name is
// removed, never followed (a planted link) or waited on (a pipe).
bool CreateEmptyFile(const std::string& path)
{
    // Success needs both the open and the close, and the descriptor is never kept.
    const int fd = SafeSave::OpenWorkingFile(path, true);
    return fd >= 0 && ::close(fd) == 0;
}

}  // namespace

namespace quicktime {

// Restarts the count, so calls are numbered from here on. SetFailAfter(2) makes the second counted
// call fail, and SetFailAfter(0) turns injection off.
void SetFailAfter(int calls)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_failAt = calls;
    g_calls = 0;
}

// The number of counted calls since the last SetFailAfter, so a test can learn how many failure
// points an operation passes through.
int CallCount()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_calls;
}

}  // namespace quicktime

// ---------------------------------------------------------------------------
// Handles

Handle NewHandle(size_t size)
{
    // An injected failure looks exactly like running out of memory: a null handle and memFullErr.
    if (Injected()) {
        g_memError = memFullErr;
        return nullptr;
    }
    try {
        Handle h = new HandleRecord;
        h->bytes.resize(size);
        g_memError = noErr;
        return h;
    } catch (const std::bad_alloc&) {
        Logger::log("ERROR NewHandle: %zu bytes cannot be allocated", 1, size);
        g_memError = memFullErr;
        return nullptr;
    }
}

Handle NewHandleClear(size_t size)
{
    Handle h = NewHandle(size);
    // On failure this returns null, leaving MemError as NewHandle set it.
    if (h) std::fill(h->bytes.begin(), h->bytes.end(), 0);
    return h;
}

// Deleting null does nothing, so a failed NewHandle's result may be passed here.
void DisposeHandle(Handle h) { delete h; }

size_t GetHandleSize(Handle h) { return h ? h->bytes.size() : 0; }

OSErr SetHandleSize(Handle h, size_t size)
{
    if (!h) return g_memError = paramErr;
    // A locked handle may shrink but not grow: growing the vector could move the bytes that
    // HandleData gave out while it was locked, whereas shrinking a vector never moves them.
    if (h->lockCount > 0 && size > h->bytes.size()) return g_memError = memFullErr;
    try {
        h->bytes.resize(size);
    } catch (const std::bad_alloc&) {
        return g_memError = memFullErr;
    }
    return g_memError = noErr;
}

void HLock(Handle h)
{
    // Locks nest, so each HLock needs its own HUnlock; unlocking an unlocked handle does nothing.
    if (h) ++h->lockCount;
}

void HUnlock(Handle h)
{
    if (h && h->lockCount > 0) --h->lockCount;
}

// The pointer stays good until the handle grows or is disposed.
uint8_t* HandleData(Handle h) { return h ? h->bytes.data() : nullptr; }

OSErr MemError() { return g_memError; }

// ---------------------------------------------------------------------------
// Off-screen worlds

OSErr NewGWorld(GWorldPtr* world, int depth, const QTRect* bounds)
{
    // The out pointer is cleared before the other checks, so on every later failure the caller
    // holds null.
    if (!world || !bounds) return paramErr;
    *world = nullptr;
    const int width = bounds->right - bounds->left;
    const int height = bounds->bottom - bounds->top;
    // Only depths 8 and 24 are built, and the rectangle must have a positive width and height.
    if ((depth != 8 && depth != 24) || width <= 0 || height <= 0) {
        Logger::log("ERROR NewGWorld: depth %d, %d x %d is not a world", 1, depth, width, height);
        return paramErr;
    }
    // A call rejected above never reaches the counter, so bad parameters do not use up an injected
    // failure.
    if (Injected()) return injectedFailure;
    try {
        auto* w = new GWorldRecord;
        w->pixMap.width = width;
        w->pixMap.height = height;
        w->pixMap.depth = depth;
        // Rows are padded to a multiple of 4 bytes: width 10 at depth 24 gives (30 + 3) & ~3 = 32,
        // and width 5 at depth 8 gives 8.
        w->pixMap.rowBytes = (width * (depth / 8) + 3) & ~3;
        // The cast makes the product size_t, and every pixel starts at 0.
        w->pixMap.pixels.assign(static_cast<size_t>(w->pixMap.rowBytes) * height, 0);
        *world = w;
        return noErr;
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
}

void DisposeGWorld(GWorldPtr world) { delete world; }

PixMapHandle GetGWorldPixMap(GWorldPtr world) { return world ? &world->pixMap : nullptr; }

bool LockPixels(PixMapHandle pixMap)
{
    if (!pixMap) return false;
    // This only counts; nothing here reads the count back.
    ++pixMap->lockCount;
    return true;
}

void UnlockPixels(PixMapHandle pixMap)
{
    if (pixMap && pixMap->lockCount > 0) --pixMap->lockCount;
}

uint8_t* GetPixBaseAddr(PixMapHandle pixMap) { return pixMap ? pixMap->pixels.data() : nullptr; }

int GetPixRowBytes(PixMapHandle pixMap) { return pixMap ? pixMap->rowBytes : 0; }

// ---------------------------------------------------------------------------
// Compressors

void RegisterCompressor(OSType type, const Compressor& compressor)
{
    std::lock_guard<std::mutex> guard(g_lock);
    // Replaces any compressor already held for `type`, Cinepak included.
    Compressors()[type] = compressor;
}

namespace {

const Compressor* FindCompressor(OSType type)
{
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = Compressors().find(type);
    // The pointer is to the map's node, which stays put while other types are added; registering
    // the same type again assigns over it.
    return it == Compressors().end() ? nullptr : &it->second;
}

std::string TypeText(OSType type)
{
    std::string s(4, ' ');
    // Puts the four bytes in order from high to low, so FourCC("cvid") prints as "cvid".
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(type >> (24 - 8 * i));
    return s;
}

}  // namespace

OSErr GetMaxCompressionSize(PixMapHandle src, const QTRect*, int depth, CodecQ quality, OSType cType, void*,
                            long* size)
{
    // The depth must match the pixmap's own depth; the rectangle and the last argument are
    // ignored.
    if (!src || !size || !QualityValid(quality) || depth != src->depth) return paramErr;
    if (Injected()) return injectedFailure;
    const Compressor* compressor = FindCompressor(cType);
    if (!compressor) {
        Logger::log("ERROR GetMaxCompressionSize: no compressor '%s'", 1, TypeText(cType).c_str());
        return noCodecErr;
    }
    const size_t bytes = compressor->maxSize(src->width, src->height, depth, quality);
    // A bound of 0, or one past the 32-bit signed range, counts as no usable codec. The result is
    // meant to be the dataCapacity for FCompressImage.
    if (bytes == 0 || bytes > 0x7fffffff) return noCodecErr;
    *size = static_cast<long>(bytes);
    return noErr;
}

OSErr FCompressImage(PixMapHandle src, const QTRect*, int depth, CodecQ quality, OSType cType, void*, void*,
                     int, Handle desc, uint8_t* data, long dataCapacity, long* dataSize)
{
    // The frame is coded into a vector of its own and copied into `data` only once it fits, so on
    // every failure up to the copy `data` is left untouched.
    if (!src || !desc || !data || !dataSize || !QualityValid(quality) || depth != src->depth) return paramErr;
    if (Injected()) return injectedFailure;
    const Compressor* compressor = FindCompressor(cType);
    if (!compressor) return noCodecErr;
    std::vector<uint8_t> out;
    try {
        if (!compressor->compress(*src, quality, out)) {
            Logger::log("ERROR FCompressImage: '%s' cannot code a %d x %d frame", 1, TypeText(cType).c_str(),
                        src->width, src->height);
            return noCodecErr;
        }
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
    // The capacity normally comes from GetMaxCompressionSize; a compressor that goes past it is
    // treated as broken.
    if (out.size() > static_cast<size_t>(dataCapacity)) {
        Logger::log("ERROR FCompressImage: %zu bytes exceed the promised maximum %ld", 1, out.size(), dataCapacity);
        return noCodecErr;
    }
    std::memcpy(data, out.data(), out.size());
    *dataSize = static_cast<long>(out.size());
    // The frame and its size are already written by this point, so a failure here leaves `data`
    // filled while the call still fails.
    if (SetHandleSize(desc, kImageDescriptionSize) != noErr) return memFullErr;
    uint8_t* d = HandleData(desc);
    // Zeroing first leaves every field that is not set below at 0.
    std::memset(d, 0, kImageDescriptionSize);
    PutBE32(d, kImageDescriptionSize);
    PutBE32(d + 4, cType);
    PutBE16(d + 14, 1);                          // data reference index
    PutBE32(d + 20, FourCC("appl"));             // vendor
    PutBE32(d + 24, 0);                          // temporal quality
    PutBE32(d + 28, static_cast<uint32_t>(quality));  // spatial quality
    PutBE16(d + 32, static_cast<uint32_t>(src->width));
    PutBE16(d + 34, static_cast<uint32_t>(src->height));
    PutBE32(d + 36, 72u << 16);                  // horizontal resolution
    PutBE32(d + 40, 72u << 16);                  // vertical resolution
    PutBE32(d + 44, 0);                          // data size: varies per frame, so not given
    PutBE16(d + 48, 1);                          // frame count
    // The name is a length byte followed by up to 31 characters, filling bytes 50 through 81 just
    // before the depth at 82.
    const size_t nameLength = std::min<size_t>(std::strlen(compressor->name), 31);
    d[50] = static_cast<uint8_t>(nameLength);
    std::memcpy(d + 51, compressor->name, nameLength);
    PutBE16(d + 82, depth == 8 ? 40 : 24);       // 40: 8-bit grey
    PutBE16(d + 84, 0xffff);                     // no colour table
    return noErr;
}

// ---------------------------------------------------------------------------
// Components

Component FindNextComponent(Component, const ComponentDescription*)
{
    // No components exist, so every search finds none and every open fails with badComponentType
    // and a null instance.
    return nullptr;
}

OSErr OpenAComponent(Component, ComponentInstance* instance)
{
    if (instance) *instance = nullptr;
    return badComponentType;
}

OSErr CloseComponent(ComponentInstance) { return noErr; }

// ---------------------------------------------------------------------------
// Movie files

OSErr CreateMovieFile(const FSSpec* file, OSType, ScriptCode, long flags, short* resRefNum, Movie* movie)
{
    // The file type, script and any flags other than createMovieFileDeleteCurFile are ignored.
    if (!file || file->path.empty() || !resRefNum) return MovieResult(paramErr);
    if (movie) *movie = nullptr;
    if (Injected()) return MovieResult(injectedFailure);
    // lstat makes a link at the path count as existing, whatever it points to.
    struct stat existing{};
    // Without the delete flag any existing name is refused; with it, CreateEmptyFile replaces
    // whatever has the name.
    if (!(flags & createMovieFileDeleteCurFile) && ::lstat(file->path.c_str(), &existing) == 0) {
        Logger::log("ERROR CreateMovieFile: %s exists", 1, file->path.c_str());
        return MovieResult(ioErr);
    }
    if (!CreateEmptyFile(file->path)) {
        Logger::log("ERROR CreateMovieFile: cannot create %s", 1, file->path.c_str());
        return MovieResult(ioErr);
    }
    // A new movie is optional; it is empty, with the MovieRecord default time scale of 600, and
    // the caller frees it with DisposeMovie.
    if (movie) *movie = new MovieRecord;
    *resRefNum = g_nextRef++;
    OpenFiles()[*resRefNum] = file->path;
    return MovieResult(noErr);
}

OSErr OpenMovieFile(const FSSpec* file, short* resRefNum, signed char)
{
    if (!file || file->path.empty() || !resRefNum) return MovieResult(paramErr);
    if (Injected()) return MovieResult(injectedFailure);
    // Only checks that the path opens as a regular file; the permission argument is ignored, and
    // every failure to open gives fnfErr.
    const int fd = OpenRegularFile(file->path.c_str());
    if (fd < 0) return MovieResult(fnfErr);
    ::close(fd);
    *resRefNum = g_nextRef++;
    OpenFiles()[*resRefNum] = file->path;
    return MovieResult(noErr);
}

OSErr CloseMovieFile(short resRefNum)
{
    // An unknown reference number gives paramErr; movies made from the file are left alone.
    return MovieResult(OpenFiles().erase(resRefNum) ? noErr : paramErr);
}

OSErr NewMovieFromFile(Movie* movie, short resRefNum, short*, void*, short, bool*)
{
    if (!movie) return MovieResult(paramErr);
    *movie = nullptr;
    auto it = OpenFiles().find(resRefNum);
    if (it == OpenFiles().end()) return MovieResult(paramErr);
    if (Injected()) return MovieResult(injectedFailure);
    // The samples of the movie share the one copy of the file read here.
    std::shared_ptr<const FileBytes> bytes = quicktime::ReadWholeFile(it->second);
    // A file that cannot be read gives fnfErr, the same answer as a missing one.
    if (!bytes) return MovieResult(fnfErr);
    std::unique_ptr<MovieRecord> parsed = quicktime::ParseMovie(bytes);
    if (!parsed) {
        Logger::log("ERROR NewMovieFromFile: %s holds no readable movie", 1, it->second.c_str());
        return MovieResult(invalidMovie);
    }
    *movie = parsed.release();
    return MovieResult(noErr);
}

OSErr AddMovieResource(Movie movie, short resRefNum, short* resId, const char*)
{
    if (!movie) return MovieResult(invalidMovie);
    auto it = OpenFiles().find(resRefNum);
    if (it == OpenFiles().end()) return MovieResult(paramErr);
    if (Injected()) return MovieResult(injectedFailure);
    // The whole movie is written over the file under the reference number. The id is always 128,
    // and the name is ignored.
    if (!quicktime::WriteMovieFile(*movie, it->second, "AddMovieResource", quicktime::MovieFileUse::Scratch)) {
        Logger::log("ERROR AddMovieResource: cannot write %s", 1, it->second.c_str());
        return MovieResult(ioErr);
    }
    if (resId) *resId = 128;
    return MovieResult(noErr);
}

OSErr DeleteMovieFile(const FSSpec* file)
{
    if (!file || file->path.empty()) return MovieResult(paramErr);
    // Works on the path alone and does not look at open reference numbers; every removal failure
    // gives fnfErr.
    return MovieResult(std::remove(file->path.c_str()) == 0 ? noErr : fnfErr);
}

void DisposeMovie(Movie movie) { delete movie; }

OSErr GetMoviesError() { return g_moviesError; }

Movie FlattenMovieData(Movie movie, long, const FSSpec* file, OSType, ScriptCode, long)
{
    if (!movie || !file || file->path.empty()) {
        MovieResult(paramErr);
        return nullptr;
    }
    if (Injected()) {
        MovieResult(injectedFailure);
        return nullptr;
    }
    // The flattened movie is the user's file: a failed write keeps the one
    // it was to replace.
    if (!quicktime::WriteMovieFile(*movie, file->path, "FlattenMovieData", quicktime::MovieFileUse::UserFile)) {
        Logger::log("ERROR FlattenMovieData: cannot write %s", 1, file->path.c_str());
        MovieResult(ioErr);
        return nullptr;
    }
    MovieResult(noErr);
    return nullptr;
}

// ---------------------------------------------------------------------------
// Movies

void SetMovieTimeScale(Movie movie, TimeScale scale)
{
    // A scale of zero or less is ignored. Edits already added keep their track durations as
    // numbers in the old scale, so set the scale before inserting media.
    if (movie && scale > 0) movie->timeScale = scale;
}

TimeScale GetMovieTimeScale(Movie movie) { return movie ? movie->timeScale : 0; }

TimeValue GetMovieDuration(Movie movie)
{
    // Tracks all start at time 0, so the movie lasts as long as its longest track.
    TimeValue duration = 0;
    if (movie)
        for (const auto& track : movie->tracks) duration = std::max(duration, GetTrackDuration(track.get()));
    return duration;
}

TimeValue GetMovieTime(Movie movie, void*) { return movie ? movie->currentTime : 0; }

// Accepted and ignored.
void SetMovieProgressProc(Movie, void*, long) {}

void SetMoviePlayHints(Movie, long, long) {}

long GetMovieTrackCount(Movie movie) { return movie ? static_cast<long>(movie->tracks.size()) : 0; }

Track GetMovieIndTrack(Movie movie, long index)
{
    // Indexes are 1-based.
    if (!movie || index < 1 || index > static_cast<long>(movie->tracks.size())) return nullptr;
    return movie->tracks[index - 1].get();
}

Track GetMovieIndTrackType(Movie movie, long index, OSType type, long)
{
    if (!movie) return nullptr;
    // Counts only tracks whose media has the given type, so tracks without media are skipped. With
    // tracks of types vide, soun and vide, index 2 of vide finds the third track. The flags are
    // ignored.
    long seen = 0;
    for (const auto& track : movie->tracks)
        if (track->media && track->media->type == type && ++seen == index) return track.get();
    return nullptr;
}

Track NewMovieTrack(Movie movie, Fixed width, Fixed height, short volume)
{
    if (!movie || width < 0 || height < 0) {
        MovieResult(paramErr);
        return nullptr;
    }
    if (Injected()) {
        MovieResult(injectedFailure);
        return nullptr;
    }
    // The track lives behind a unique_ptr, so the pointer returned stays good when later tracks
    // grow the vector.
    auto track = std::make_unique<TrackRecord>();
    track->movie = movie;
    // Track ids rise from nextTrackId, and references store these ids rather than pointers.
    track->id = movie->nextTrackId++;
    track->width = width;
    track->height = height;
    track->volume = volume;
    movie->tracks.push_back(std::move(track));
    MovieResult(noErr);
    return movie->tracks.back().get();
}

void GetTrackDimensions(Track track, Fixed* width, Fixed* height)
{
    if (width) *width = track ? track->width : 0;
    if (height) *height = track ? track->height : 0;
}

short GetTrackVolume(Track track) { return track ? track->volume : 0; }
short GetTrackLayer(Track track) { return track ? track->layer : 0; }
void SetTrackLayer(Track track, short layer)
{
    if (track) track->layer = layer;
}
void SetTrackEnabled(Track track, bool enabled)
{
    if (track) track->enabled = enabled;
}
bool GetTrackEnabled(Track track) { return track && track->enabled; }

TimeValue GetTrackDuration(Track track)
{
    // Narrows the 64-bit sum back to the toolbox's 32-bit TimeValue.
    return track ? static_cast<TimeValue>(std::min(track->Duration(), kMaxTimeValue)) : 0;
}

Media GetTrackMedia(Track track) { return track ? track->media.get() : nullptr; }

namespace {

// Converts a duration between time scales, rounding to nearest; in 64
// bits, as a duration times a time scale does not fit 32.
int64_t Rescale(int64_t value, TimeScale from, TimeScale to)
{
    // A non-positive source scale gives 0 rather than dividing by it. Rescaling 100 from scale 600
    // to 1000 gives (100000 + 300) / 600 = 167, rounding 166.67 up.
    if (from <= 0) return 0;
    return (value * to + from / 2) / from;
}

// Whether `added` more fits a total of `total` within the format's range.
bool FitsTotal(int64_t total, int64_t added)
{
    // Written as a subtraction so the test cannot overflow. With total = kMaxTimeValue - 10, an
    // added 10 fits and 11 does not; a negative addition never fits.
    return added >= 0 && added <= kMaxTimeValue - total;
}

}  // namespace

OSErr InsertMediaIntoTrack(Track track, TimeValue, TimeValue mediaTime, TimeValue mediaDuration, Fixed rate)
{
    // The track-time argument is ignored: every edit is appended at the end of the track. The
    // media window must lie within the media's samples, and the rate is stored without changing
    // the duration.
    if (!track || !track->media) return MovieResult(invalidTrack);
    if (mediaTime < 0 || mediaDuration <= 0 || rate <= 0 ||
        static_cast<int64_t>(mediaTime) + mediaDuration > GetMediaDuration(track->media.get()))
        return MovieResult(paramErr);
    // The edit's length is in the movie's scale: 1200 units of a 600 media in a 1000 movie become
    // 2000.
    const int64_t trackDuration = Rescale(mediaDuration, track->media->timeScale, track->movie->timeScale);
    if (!FitsTotal(track->Duration(), trackDuration)) {
        Logger::log("ERROR InsertMediaIntoTrack: the track would last past the format's range", 1);
        return MovieResult(paramErr);
    }
    // Injection comes after every check, so a rejected insert is not counted.
    if (Injected()) return MovieResult(injectedFailure);
    EditRecord edit;
    edit.trackDuration = static_cast<TimeValue>(trackDuration);
    edit.mediaTime = mediaTime;
    edit.rate = rate;
    track->edits.push_back(edit);
    return MovieResult(noErr);
}

namespace {

// The samples of `from` that media time [mediaBegin, mediaEnd) shows, with
// their durations in `to`'s time scale; false when they would take `to`
// past the format's range.
bool SamplesShown(const MediaRecord& from, const MediaRecord& to, int64_t mediaBegin, int64_t mediaEnd,
                  std::vector<SampleRecord>& copies)
{
    int64_t total = to.Duration();
    int64_t t = 0;
    for (const SampleRecord& sample : from.samples) {
        // A sample is taken when its span [t, t + duration) overlaps [mediaBegin, mediaEnd), and a
        // partly covered sample is taken whole. Each duration is rescaled on its own, and the
        // running total starts from what `to` already holds.
        if (t + sample.duration > mediaBegin && t < mediaEnd) {
            const int64_t duration = Rescale(sample.duration, from.timeScale, to.timeScale);
            if (!FitsTotal(total, duration)) return false;
            total += duration;
            // Copying a SampleRecord copies its own bytes, if it has them, or shares the same file
            // bytes.
            SampleRecord copy = sample;  // still with the source's description index
            copy.duration = static_cast<TimeValue>(duration);
            copies.push_back(std::move(copy));
        }
        t += sample.duration;
    }
    return true;
}

}  // namespace

// The target-time argument is ignored: segments are appended to the target. For each source edit
// that overlaps [sourceIn, sourceIn + sourceDuration), in the source's movie time, the samples it
// shows are copied into the target media and one target edit is added. With source edits [0,600)
// and [600,1200), sourceIn 300 and duration 600 take 300 to 600 from the first edit and 600 to 900
// from the second.
OSErr InsertTrackSegment(Track source, Track target, TimeValue sourceIn, TimeValue sourceDuration, TimeValue)
{
    if (!source || !target || !source->media || !target->media) return MovieResult(invalidTrack);
    if (sourceIn < 0 || sourceDuration <= 0) return MovieResult(paramErr);
    if (Injected()) return MovieResult(injectedFailure);
    MediaRecord& from = *source->media;
    MediaRecord& to = *target->media;
    // Walk the source's edits, copying the samples each one shows. Times are
    // added in 64 bits: a source in and duration near the range's end, or a
    // file's edits, may add up past 32.
    const int64_t sourceEnd = static_cast<int64_t>(sourceIn) + sourceDuration;
    int64_t editStart = 0;
    for (const EditRecord& edit : source->edits) {
        const int64_t editEnd = editStart + edit.trackDuration;
        const int64_t begin = std::max<int64_t>(editStart, sourceIn);
        const int64_t end = std::min(editEnd, sourceEnd);
        if (begin < end) {
            // Offsets into the edit are turned from movie time into the source media's time and
            // added to where the edit starts in the media.
            const int64_t mediaBegin =
                edit.mediaTime + Rescale(begin - editStart, source->movie->timeScale, from.timeScale);
            const int64_t mediaEnd = edit.mediaTime + Rescale(end - editStart, source->movie->timeScale, from.timeScale);
            // Taken before the copies are appended, so the new edit begins at the first copied
            // sample.
            const int64_t targetMediaStart = to.Duration();
            std::vector<SampleRecord> copies;
            // Both limits are checked before anything of this edit is added. Segments added for
            // earlier edits stay in place when a later one fails.
            if (!SamplesShown(from, to, mediaBegin, mediaEnd, copies) || !FitsTotal(target->Duration(), end - begin)) {
                Logger::log("ERROR InsertTrackSegment: the target would last past the format's range", 1);
                return MovieResult(paramErr);
            }
            for (SampleRecord& copy : copies) {
                // The source's 1-based description index is mapped to the target's, reusing an
                // identical description already held.
                copy.description = to.AddDescription(from.descriptions[copy.description - 1]);
                to.samples.push_back(std::move(copy));
            }
            EditRecord added;
            added.mediaTime = static_cast<TimeValue>(targetMediaStart);
            added.trackDuration = static_cast<TimeValue>(end - begin);
            added.rate = edit.rate;
            target->edits.push_back(added);
        }
        editStart = editEnd;
    }
    return MovieResult(noErr);
}

OSErr CopyTrackSettings(Track source, Track target)
{
    if (!source || !target) return MovieResult(invalidTrack);
    if (Injected()) return MovieResult(injectedFailure);
    // Only volume, layer and dimensions are copied; the enabled flag, media and edits are not.
    target->volume = source->volume;
    target->layer = source->layer;
    target->width = source->width;
    target->height = source->height;
    return MovieResult(noErr);
}

OSErr AddTrackReference(Track track, Track refTrack, OSType type, long* index)
{
    // Both tracks must belong to the same movie, since references are stored as ids within that
    // movie.
    if (!track || !refTrack || track->movie != refTrack->movie) return MovieResult(invalidTrack);
    if (Injected()) return MovieResult(injectedFailure);
    auto& ids = track->references[type];
    auto found = std::find(ids.begin(), ids.end(), refTrack->id);
    // A repeated reference is not added again; `index` receives its existing 1-based position.
    if (found == ids.end()) {
        ids.push_back(refTrack->id);
        found = ids.end() - 1;
    }
    if (index) *index = static_cast<long>(found - ids.begin()) + 1;
    return MovieResult(noErr);
}

long GetTrackReferenceCount(Track track, OSType type)
{
    if (!track) return 0;
    auto it = track->references.find(type);
    return it == track->references.end() ? 0 : static_cast<long>(it->second.size());
}

Track GetTrackReference(Track track, OSType type, long index)
{
    // After this check the type has at least one entry, so the lookup below finds it.
    if (!track || index < 1 || index > GetTrackReferenceCount(track, type)) return nullptr;
    const uint32_t id = track->references[type][index - 1];
    for (const auto& candidate : track->movie->tracks)
        if (candidate->id == id) return candidate.get();
    // An id that matches no track of the movie gives null.
    return nullptr;
}

// ---------------------------------------------------------------------------
// Media

Media NewTrackMedia(Track track, OSType mediaType, TimeScale scale, Handle, OSType)
{
    // A track gets one media at most, and a second request gives paramErr. A null track gives
    // invalidTrack; the data reference and its type are ignored.
    if (!track || track->media || scale <= 0) {
        MovieResult(track ? paramErr : invalidTrack);
        return nullptr;
    }
    if (Injected()) {
        MovieResult(injectedFailure);
        return nullptr;
    }
    track->media = std::make_unique<MediaRecord>();
    track->media->type = mediaType;
    track->media->timeScale = scale;
    MovieResult(noErr);
    return track->media.get();
}

OSType GetMediaType(Media media) { return media ? media->type : 0; }
TimeScale GetMediaTimeScale(Media media) { return media ? media->timeScale : 0; }
TimeValue GetMediaDuration(Media media) { return media ? static_cast<TimeValue>(media->Duration()) : 0; }
long GetMediaSampleCount(Media media) { return media ? static_cast<long>(media->samples.size()) : 0; }

OSErr BeginMediaEdits(Media media)
{
    // Beginning again while already editing is allowed, but EndMediaEdits needs a matching begin.
    if (!media) return MovieResult(invalidMedia);
    if (Injected()) return MovieResult(injectedFailure);
    media->editing = true;
    return MovieResult(noErr);
}

OSErr EndMediaEdits(Media media)
{
    if (!media || !media->editing) return MovieResult(invalidMedia);
    if (Injected()) return MovieResult(injectedFailure);
    media->editing = false;
    return MovieResult(noErr);
}

OSErr AddMediaSample(Media media, Handle data, long offset, unsigned long size, TimeValue duration,
                     Handle sampleDescription, long numberOfSamples, short, TimeValue* sampleTime)
{
    if (!media || !media->editing) return MovieResult(invalidMedia);
    // Only one sample per call is taken, and [offset, offset + size) must lie inside the data
    // handle.
    if (!data || offset < 0 || numberOfSamples != 1 || duration <= 0 ||
        static_cast<size_t>(offset) + size > data->bytes.size())
        return MovieResult(paramErr);
    // The description must start with its own size, the header that MediaRecord's descriptions
    // keep.
    if (!sampleDescription || sampleDescription->bytes.size() < 8 ||
        GetBE32(sampleDescription->bytes.data()) != sampleDescription->bytes.size())
        return MovieResult(badImageDescription);
    // This sum is also where the new sample starts, which is what sampleTime receives.
    const int64_t mediaDuration = media->Duration();
    if (!FitsTotal(mediaDuration, duration)) {
        Logger::log("ERROR AddMediaSample: the media would last past the format's range", 1);
        return MovieResult(paramErr);
    }
    if (Injected()) return MovieResult(injectedFailure);
    try {
        SampleRecord sample;
        // The bytes are copied, so the caller may reuse or dispose the handle afterwards.
        sample.Copy(data->bytes.data() + offset, size);
        sample.duration = duration;
        // Identical description bytes share one index, so a run of frames with the same
        // description stores it once.
        sample.description = media->AddDescription(
            std::vector<uint8_t>(sampleDescription->bytes.begin(), sampleDescription->bytes.end()));
        if (sampleTime) *sampleTime = static_cast<TimeValue>(mediaDuration);
        media->samples.push_back(std::move(sample));
    } catch (const std::bad_alloc&) {
        return MovieResult(memFullErr);
    }
    return MovieResult(noErr);
}

OSErr GetMediaSample(Media media, Handle data, long maxSize, long* size, TimeValue time, TimeValue* sampleTime,
                     TimeValue* duration, Handle sampleDescription, long* descriptionIndex, long,
                     long* numberOfSamples, short* flags)
{
    if (!media) return MovieResult(invalidMedia);
    if (!data || time < 0) return MovieResult(paramErr);
    if (Injected()) return MovieResult(injectedFailure);
    // A linear search for the sample whose span [t, t + duration) holds `time`. With durations 100
    // and 100, time 150 finds the second sample, starting at 100; a time past the end gives
    // paramErr.
    int64_t t = 0;
    for (const SampleRecord& sample : media->samples) {
        if (time < t + sample.duration) {
            // A maxSize of zero or less sets no limit.
            if (maxSize > 0 && static_cast<long>(sample.Size()) > maxSize) return MovieResult(paramErr);
            // The handle is resized to fit the sample; a locked handle that would have to grow
            // fails with memFullErr.
            if (SetHandleSize(data, sample.Size()) != noErr) return MovieResult(memFullErr);
            std::copy(sample.Data(), sample.Data() + sample.Size(), data->bytes.begin());
            if (size) *size = static_cast<long>(sample.Size());
            if (sampleTime) *sampleTime = static_cast<TimeValue>(t);
            if (duration) *duration = sample.duration;
            if (sampleDescription) {
                // The description is returned whole, size header included.
                const auto& desc = media->descriptions[sample.description - 1];
                if (SetHandleSize(sampleDescription, desc.size()) != noErr) return MovieResult(memFullErr);
                std::copy(desc.begin(), desc.end(), sampleDescription->bytes.begin());
            }
            if (descriptionIndex) *descriptionIndex = sample.description;
            if (numberOfSamples) *numberOfSamples = 1;
            if (flags) *flags = 0;
            return MovieResult(noErr);
        }
        t += sample.duration;
    }
    return MovieResult(paramErr);
}

// ---------------------------------------------------------------------------
// User data

OSErr SetMovieUserDataItem(Movie movie, OSType type, const void* data, size_t size)
{
    if (!movie) return MovieResult(paramErr);
    if (Injected()) return MovieResult(injectedFailure);
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Each type holds one item, and setting it again replaces the bytes in place, so items keep
    // the order in which they were first set.
    for (auto& item : movie->userData)
        if (item.first == type) {
            item.second.assign(bytes, bytes + size);
            return MovieResult(noErr);
        }
    movie->userData.emplace_back(type, std::vector<uint8_t>(bytes, bytes + size));
    return MovieResult(noErr);
}

std::vector<uint8_t> GetMovieUserDataItem(Movie movie, OSType type)
{
    // Returns a copy; an absent type and an item set with no bytes both come back empty.
    if (movie)
        for (const auto& item : movie->userData)
            if (item.first == type) return item.second;
    return {};
}

// ---------------------------------------------------------------------------
// QT atom containers

namespace {

// A container is a 12-byte header followed by the root atom at offset 12. Each atom has a 20-byte
// header holding its size at 0, type at 4, id at 8 and child count at 14, followed by either its
// data or its children.
constexpr size_t kContainerHeader = 12;
constexpr size_t kAtomHeader = 20;
constexpr QTAtom kRootAtom = static_cast<QTAtom>(kContainerHeader);

// Offsets of the atoms from the root down to `target` (inclusive); empty
// when `target` is not the start of an atom.
bool PathTo(const HandleBytes& b, size_t atom, size_t target, std::vector<size_t>& path)
{
    // A depth-first search that descends only into the child whose span holds `target`. On failure
    // every pushed offset is popped, the root included, so the path comes back empty.
    path.push_back(atom);
    if (atom == target) return true;
    const uint32_t size = GetBE32(&b[atom]);
    const uint16_t children = GetBE16(&b[atom + 14]);
    size_t child = atom + kAtomHeader;
    // Children are walked by their sizes, bounded by both the child count and the parent's own
    // size.
    for (uint16_t i = 0; i < children && child + kAtomHeader <= atom + size; ++i) {
        if (target >= child && target < child + GetBE32(&b[child]) && PathTo(b, child, target, path)) return true;
        child += GetBE32(&b[child]);
    }
    path.pop_back();
    return false;
}

}  // namespace

OSErr QTNewAtomContainer(QTAtomContainer* container)
{
    if (!container) return paramErr;
    *container = nullptr;
    // A new container has a zeroed header and a root atom of type 'sean' with id 1, no children
    // and no data.
    Handle h = NewHandle(kContainerHeader + kAtomHeader);
    if (!h) return MemError();
    uint8_t* d = HandleData(h);
    std::memset(d, 0, GetHandleSize(h));
    PutBE32(d + kContainerHeader, kAtomHeader);
    PutBE32(d + kContainerHeader + 4, FourCC("sean"));
    PutBE32(d + kContainerHeader + 8, 1);
    *container = h;
    return noErr;
}

OSErr QTDisposeAtomContainer(QTAtomContainer container)
{
    DisposeHandle(container);
    return noErr;
}

OSErr QTInsertChild(QTAtomContainer container, QTAtom parent, QTAtomType type, QTAtomID id, short,
                    long dataSize, const void* data, QTAtom* newAtom)
{
    if (!container || container->bytes.size() < kContainerHeader + kAtomHeader || dataSize < 0 || id < 0 ||
        (dataSize > 0 && !data))
        return paramErr;
    HandleBytes& b = container->bytes;
    // kParentAtomIsContainer stands for the root atom.
    const size_t parentAt = parent == kParentAtomIsContainer ? kContainerHeader : static_cast<size_t>(parent);
    std::vector<size_t> path;
    // The parent must be the start of an atom reached from the root; the path lists its ancestors,
    // whose sizes must grow.
    if (parentAt >= b.size() || !PathTo(b, kContainerHeader, parentAt, path)) return paramErr;
    const uint32_t parentSize = GetBE32(&b[parentAt]);
    const uint16_t children = GetBE16(&b[parentAt + 14]);
    // An atom with no children but more than a header holds data, so it cannot take children.
    if (children == 0 && parentSize > kAtomHeader) {
        Logger::log("ERROR QTInsertChild: the parent atom holds data", 1);
        return paramErr;
    }
    if (Injected()) return injectedFailure;
    // Pick the next id unused among the parent's children of this type.
    size_t child = parentAt + kAtomHeader;
    QTAtomID highest = 0;
    for (uint16_t i = 0; i < children; ++i) {
        if (GetBE32(&b[child + 4]) == type) {
            const QTAtomID existing = GetBE32(&b[child + 8]);
            // An explicit id that is already used by this type is refused. Id 0 picks one past the
            // highest: with ids 1 and 4 held, the new atom gets 5.
            if (id != 0 && existing == id) return paramErr;
            highest = std::max(highest, existing);
        }
        child += GetBE32(&b[child]);
    }
    if (id == 0) id = highest + 1;
    const size_t atomSize = kAtomHeader + static_cast<size_t>(dataSize);
    std::vector<uint8_t> atom(atomSize, 0);
    PutBE32(atom.data(), static_cast<uint32_t>(atomSize));
    PutBE32(atom.data() + 4, type);
    PutBE32(atom.data() + 8, static_cast<uint32_t>(id));
    if (dataSize > 0) std::memcpy(atom.data() + kAtomHeader, data, static_cast<size_t>(dataSize));
    // The new atom goes right after the parent's last child, so every atom at or past `at` moves
    // by atomSize, and offsets a caller held for those atoms no longer point at them.
    const size_t at = parentAt + parentSize;
    b.insert(b.begin() + static_cast<ptrdiff_t>(at), atom.begin(), atom.end());
    // The path includes the parent itself, so it and every ancestor grow by the new atom's size.
    for (size_t ancestor : path) PutBE32(&b[ancestor], GetBE32(&b[ancestor]) + static_cast<uint32_t>(atomSize));
    PutBE16(&b[parentAt + 14], children + 1u);
    // An atom's QTAtom is its byte offset in the container.
    if (newAtom) *newAtom = static_cast<QTAtom>(at);
    return noErr;
}

OSErr QTGetAtomTypeAndID(QTAtomContainer container, QTAtom atom, QTAtomType* type, QTAtomID* id)
{
    if (!container) return paramErr;
    const size_t at = atom == kParentAtomIsContainer ? kRootAtom : static_cast<size_t>(atom);
    // Only checks that a header fits at the offset; it does not check that an atom starts there.
    if (at + kAtomHeader > container->bytes.size()) return paramErr;
    if (type) *type = GetBE32(&container->bytes[at + 4]);
    if (id) *id = static_cast<QTAtomID>(GetBE32(&container->bytes[at + 8]));
    return noErr;
}
