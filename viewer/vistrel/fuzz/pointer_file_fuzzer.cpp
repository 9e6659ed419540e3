// libFuzzer target over the viewer's pointer files (".qxl"): the bounded
// reading of the first line, which names the panorama to open. Build with
// -DFENDRAKE_FUZZ=ON and clang (see the README) and run, e.g.:
//   build-fuzz/viewer/vistrel/pointer_file_fuzzer -max_total_time=600 corpus/
#include "viewer/vistrel/vistrel_doc.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = [] {
        char name[] = "/tmp/vistrel_fuzz_XXXXXX";
        if (!mkdtemp(name)) std::abort();
        return std::string(name) + "/input.qxl";
    }();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    if (size > 0) std::fwrite(data, 1, size, file);
    std::fclose(file);
    std::string line;
    ReadFirstLine(path.c_str(), line);
    return 0;
}
