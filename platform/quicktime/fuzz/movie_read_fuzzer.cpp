// libFuzzer target over the movie reader of the movie toolbox: the input
// is a movie file read back, and every track of a movie that reads is then
// asked for its durations and first sample and copied whole into a new
// track, as the object-movie writer copies its image movie. Build with
// -DFENDRAKE_FUZZ=ON and clang (see the README) and run, e.g.:
//   build-fuzz/platform/quicktime/movie_fuzzer -max_total_time=600 corpus/ qtmovie/tests/fixtures
#include "platform/quicktime/movie_records.h"
#include "platform/quicktime/movie_toolbox.h"

#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto file = std::make_shared<FileBytes>();
    // Its own copy, so that a read past the input is seen.
    file->data = std::make_unique<uint8_t[]>(size > 0 ? size : 1);
    if (size > 0) std::memcpy(file->data.get(), data, size);
    file->size = size;
    std::unique_ptr<MovieRecord> movie = quicktime::ParseMovie(file);
    if (!movie) return 0;
    GetMovieDuration(movie.get());
    MovieRecord copy;
    copy.timeScale = 600;
    Handle sample = NewHandle(0);
    for (long i = 1; i <= GetMovieTrackCount(movie.get()); ++i) {
        Track track = GetMovieIndTrack(movie.get(), i);
        Media media = GetTrackMedia(track);
        if (!media) continue;
        GetMediaDuration(media);
        GetMediaSample(media, sample, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 1, nullptr, nullptr);
        Track target = NewMovieTrack(&copy, FixedFromInt(1), FixedFromInt(1), 0);
        if (!NewTrackMedia(target, GetMediaType(media), 600, nullptr, 0)) continue;
        const TimeValue duration = GetTrackDuration(track);
        if (duration > 0) InsertTrackSegment(track, target, 0, duration, 0);
    }
    DisposeHandle(sample);
    return 0;
}
