// The movie reader and the toolbox's durations on movies someone else made:
// durations that add up past the format's signed 32-bit range are refused
// instead of overflowing, and the sample-to-chunk walk visits each chunk at
// most once, refusing a table that goes back. The damaged files are kept in
// tests/fixtures (make_movie_fixtures.py made them).
#include "platform/quicktime/movie_records.h"
#include "platform/quicktime/movie_toolbox.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Fixture(const char* name)
{
    return testkit::SourceDir(std::string("qtmovie/tests/fixtures/") + name).string();
}

OSErr Open(const std::string& path, Movie* movie)
{
    FSSpec where{path};
    short ref = 0;
    if (OpenMovieFile(&where, &ref, fsRdPerm) != noErr) return fnfErr;
    const OSErr err = NewMovieFromFile(movie, ref, nullptr, nullptr, 0, nullptr);
    CloseMovieFile(ref);
    return err;
}

TEST(MovieReader, MoviesThatOnceReadAsGoodOnesAreRefused)
{
    for (const char* name : {"durations_past_2_31.mov", "edits_past_2_31.mov", "alternating_chunks.mov"}) {
        ASSERT_FALSE(testkit::ReadBytes(Fixture(name)).empty()) << name;
        Movie movie = nullptr;
        EXPECT_EQ(Open(Fixture(name), &movie), invalidMovie) << name;
        EXPECT_EQ(movie, nullptr) << name;
        DisposeMovie(movie);
    }
}

std::vector<quicktime::ChunkRun> Runs(const std::vector<uint32_t>& firsts)
{
    std::vector<quicktime::ChunkRun> runs;
    for (uint32_t first : firsts) runs.push_back(quicktime::ChunkRun{first, 2, 1});
    return runs;
}

TEST(MovieReader, TheChunkWalkVisitsEachChunkOnceInOrder)
{
    const uint32_t chunks = 1000;
    std::vector<uint32_t> firsts;
    for (uint32_t c = 1; c <= chunks; c += 7) firsts.push_back(c);
    std::vector<uint32_t> visited;
    ASSERT_TRUE(quicktime::WalkChunks(Runs(firsts), chunks, [&](uint32_t chunk, const quicktime::ChunkRun&) {
        visited.push_back(chunk);
        return true;
    }));
    ASSERT_EQ(visited.size(), chunks);
    for (uint32_t i = 0; i < chunks; ++i) ASSERT_EQ(visited[i], i + 1);
}

TEST(MovieReader, AChunkTableThatGoesBackIsRefusedBeforeItIsWalked)
{
    // Alternating between chunk 1 and the chunk past the last would walk
    // every chunk once per pair of entries: 500 x 1000 visits for 1000 entries.
    std::vector<uint32_t> alternating;
    for (int i = 0; i < 500; ++i) alternating.insert(alternating.end(), {1, 1001});
    struct Case {
        const char* what;
        std::vector<uint32_t> firsts;
    };
    const Case cases[] = {
        {"alternating", alternating},
        {"a first chunk repeated", {1, 5, 5, 9}},
        {"a first chunk going back", {1, 9, 5}},
        {"a first chunk past the chunks", {1, 1001}},
        {"chunk 0", {0, 5}},
    };
    for (const Case& c : cases) {
        long visits = 0;
        EXPECT_FALSE(quicktime::WalkChunks(Runs(c.firsts), 1000, [&](uint32_t, const quicktime::ChunkRun&) {
            ++visits;
            return true;
        })) << c.what;
        EXPECT_EQ(visits, 0) << c.what;
    }
}

// A media of one sample lasting `duration` in a track of a new movie.
struct OneSampleTrack {
    Movie movie = nullptr;
    Track track = nullptr;
    Media media = nullptr;
    Handle data = NewHandleClear(4);
    Handle desc = NewHandleClear(16);

    explicit OneSampleTrack(TimeValue duration)
    {
        HandleData(desc)[3] = 16;
        movie = new MovieRecord;
        track = NewMovieTrack(movie, FixedFromInt(4), FixedFromInt(4), 0);
        media = NewTrackMedia(track, FourCC("vide"), 600, nullptr, 0);
        SetMovieTimeScale(movie, 600);
        BeginMediaEdits(media);
        AddMediaSample(media, data, 0, 4, duration, desc, 1, 0, nullptr);
        EndMediaEdits(media);
    }
    ~OneSampleTrack()
    {
        DisposeMovie(movie);
        DisposeHandle(data);
        DisposeHandle(desc);
    }
};

TEST(MovieReader, TheToolboxKeepsEveryTotalWithinTheFormatsRange)
{
    OneSampleTrack a(INT_MAX - 5);
    ASSERT_EQ(GetMediaDuration(a.media), INT_MAX - 5);
    // One more sample would take the media past the range.
    BeginMediaEdits(a.media);
    EXPECT_EQ(AddMediaSample(a.media, a.data, 0, 4, 10, a.desc, 1, 0, nullptr), paramErr);
    EXPECT_EQ(AddMediaSample(a.media, a.data, 0, 4, 5, a.desc, 1, 0, nullptr), noErr);
    EndMediaEdits(a.media);
    EXPECT_EQ(GetMediaDuration(a.media), INT_MAX);
    // The whole media once fills the track; a second time would pass it.
    ASSERT_EQ(InsertMediaIntoTrack(a.track, 0, 0, GetMediaDuration(a.media), fixed1), noErr);
    EXPECT_EQ(InsertMediaIntoTrack(a.track, 0, 0, 100, fixed1), paramErr);
    EXPECT_EQ(GetTrackDuration(a.track), INT_MAX);
}

TEST(MovieReader, ASegmentReachingTheRangesEndIsCopied)
{
    OneSampleTrack source(INT_MAX);
    ASSERT_EQ(InsertMediaIntoTrack(source.track, 0, 0, INT_MAX, fixed1), noErr);
    OneSampleTrack target(10);
    MediaRecord* to = target.media;
    to->samples.clear();
    // In and duration add up past 32 bits: the segment is all of the source
    // after its first unit.
    ASSERT_EQ(InsertTrackSegment(source.track, target.track, 1, INT_MAX, 0), noErr);
    EXPECT_EQ(GetMediaSampleCount(to), 1);
    EXPECT_EQ(GetTrackDuration(target.track), INT_MAX - 1);
    // A second copy would take the target past the range.
    EXPECT_EQ(InsertTrackSegment(source.track, target.track, 0, INT_MAX, 0), paramErr);
    EXPECT_EQ(GetMediaSampleCount(to), 1);
    EXPECT_EQ(GetTrackDuration(target.track), INT_MAX - 1);
}

}  // namespace
