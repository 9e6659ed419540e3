// libFuzzer target over the settings file "fendrake.cfg": the bounded
// reading of its lines into the configuration record, and the record
// written back. Build with -DFENDRAKE_FUZZ=ON and clang (see the README) and
// run, e.g.:
//   build-fuzz/app/settings_file_fuzzer -max_total_time=600 corpus/
#include "app/fuzz/fuzz_home.h"
#include "app/camera/app_config.h"
#include "app/camera/cam_info_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = FuzzHome() + "/fendrake.cfg";
    WriteInput(path, data, size);
    std::vector<std::string> lines;
    if (!ReadBoundedLines(path, 64 * 1024, "fuzz", lines)) return 0;
    AppConfig config;
    ReadConfigLines(lines, config);
    char* text = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&text, &length);
    if (!out) return 0;
    WriteConfigLines(out, config);
    std::fclose(out);
    std::free(text);
    return 0;
}
