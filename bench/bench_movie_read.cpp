// Reading movie files whose sample-to-chunk table fills the file, 1 MB and
// 4 MB of it: a table that jumps back to chunk 1 after every entry (which a
// walk that followed it would visit chunk by chunk, growing with the square
// of the file) and a good table of as many entries, one chunk each. Both
// must take time in proportion to the file: "MB_per_s" stays level from
// 1 MB to 4 MB.
#include "platform/quicktime/movie_records.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

class Atoms {
public:
    std::vector<uint8_t> bytes;

    void U32(uint32_t v)
    {
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(v >> shift));
    }
    void Zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
    void Begin(const char* type)
    {
        m_open.push_back(bytes.size());
        U32(0);
        bytes.insert(bytes.end(), type, type + 4);
    }
    void End()
    {
        const size_t at = m_open.back();
        m_open.pop_back();
        const uint32_t size = static_cast<uint32_t>(bytes.size() - at);
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
    }

private:
    std::vector<size_t> m_open;
};

// A movie of one track whose table has `entries` entries over `chunks`
// chunks, no samples; `alternating` makes every second entry start past
// the last chunk and the next one back at chunk 1.
std::shared_ptr<FileBytes> ChunkTableMovie(uint32_t entries, uint32_t chunks, bool alternating)
{
    Atoms a;
    a.Begin("moov");
    a.Begin("mvhd");
    a.U32(0), a.U32(0), a.U32(0), a.U32(600), a.U32(0);
    a.Zeros(80);
    a.End();
    a.Begin("trak");
    a.Begin("tkhd");
    a.U32(0xF), a.U32(0), a.U32(0), a.U32(1), a.U32(0), a.U32(0);
    a.Zeros(52);
    a.U32(8 << 16), a.U32(8 << 16);
    a.End();
    a.Begin("mdia");
    a.Begin("mdhd");
    a.U32(0), a.U32(0), a.U32(0), a.U32(600), a.U32(0), a.U32(0);
    a.End();
    a.Begin("hdlr");
    a.U32(0), a.U32(0x6D686C72), a.U32(0x76696465), a.U32(0), a.U32(0), a.U32(0);
    a.Zeros(1);
    a.End();
    a.Begin("minf");
    a.Begin("stbl");
    a.Begin("stsd");
    a.U32(0), a.U32(1), a.U32(16);
    a.Zeros(12);
    a.End();
    a.Begin("stts");
    a.U32(0), a.U32(0);
    a.End();
    a.Begin("stsc");
    a.U32(0), a.U32(entries);
    for (uint32_t e = 0; e < entries; ++e) {
        const uint32_t first = alternating ? (e % 2 == 0 ? 1 : chunks + 1) : e + 1;
        a.U32(first), a.U32(0), a.U32(1);
    }
    a.End();
    a.Begin("stsz");
    a.U32(0), a.U32(0), a.U32(0);
    a.End();
    a.Begin("stco");
    a.U32(0), a.U32(chunks);
    for (uint32_t c = 0; c < chunks; ++c) a.U32(0);
    a.End();
    a.End(), a.End(), a.End(), a.End(), a.End();
    auto file = std::make_shared<FileBytes>();
    file->size = a.bytes.size();
    file->data = std::make_unique<uint8_t[]>(file->size);
    std::memcpy(file->data.get(), a.bytes.data(), file->size);
    return file;
}

// Entries and chunks sharing `megabytes` of table (12 and 4 bytes each).
void ReadChunkTable(benchmark::State& state, bool alternating)
{
    const uint32_t megabytes = static_cast<uint32_t>(state.range(0));
    const uint32_t count = megabytes * (1u << 20) / 16;
    const std::shared_ptr<FileBytes> file = ChunkTableMovie(count, count, alternating);
    bool read = false;
    for (auto _ : state) {
        std::unique_ptr<MovieRecord> movie = quicktime::ParseMovie(file);
        read = movie != nullptr;
        benchmark::DoNotOptimize(movie);
    }
    state.counters["read"] = read ? 1 : 0;
    state.counters["MB_per_s"] = benchmark::Counter(megabytes, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_AlternatingChunkTable(benchmark::State& state) { ReadChunkTable(state, true); }
void BM_GoodChunkTable(benchmark::State& state) { ReadChunkTable(state, false); }

BENCHMARK(BM_AlternatingChunkTable)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GoodChunkTable)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
