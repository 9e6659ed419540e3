// libFuzzer target over the project file reader: the manager's entries and
// the image graph's records they hand over to, from the file's start. Build
// with -DFENDRAKE_FUZZ=ON and clang (see the README) and run, e.g.:
//   build-fuzz/app/project_file_fuzzer -max_total_time=600 corpus/
#include "app/manager/super_manager.h"
#include "app/fuzz/fuzz_home.h"

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SuperManager* manager = [] {
        FuzzHome();
        auto* m = new SuperManager();
        SetSuperManager(m);
        return m;
    }();
    if (size == 0) return 0;
    FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!file) return 0;
    manager->RestoreProjectSettings(file);
    std::fclose(file);
    return 0;
}
