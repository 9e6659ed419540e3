// libFuzzer target over the screen saver's two text files: as an album
// (read, then a picture added to a copy of it) or, when the first byte is
// odd, as the hand-over file in the temporary folder (read, then emptied).
// Build with -DFENDRAKE_FUZZ=ON and clang (see the README) and run, e.g.:
//   build-fuzz/viewer/drowsel/album_fuzzer -max_total_time=600 corpus/
#include "viewer/drowsel/album_files.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string& Folder()
{
    static const std::string folder = [] {
        char name[] = "/tmp/drowsel_fuzz_XXXXXX";
        if (!mkdtemp(name)) std::abort();
        setenv("TMPDIR", name, 1);
        return std::string(name);
    }();
    return folder;
}

void WriteInput(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    if (size > 0) std::fwrite(data, 1, size, file);
    std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& folder = Folder();
    if (size > 0 && (data[0] & 1)) {
        WriteInput(drowsel::HandOverPath(), data, size);
        drowsel::ReadHandOver();
        drowsel::EmptyHandOver();
        return 0;
    }
    const std::string album = folder + "/album.txt";
    WriteInput(album, data, size);
    std::vector<std::string> entries;
    drowsel::ReadAlbum(album, entries);
    drowsel::AddToAlbum(album, folder + "/added.jpg");
    return 0;
}
