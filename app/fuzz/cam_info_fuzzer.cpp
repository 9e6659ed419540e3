// libFuzzer target over the camera-information readers: the current form
// and, when the first byte is odd, the legacy form of the program's
// CameraInfo folder, each with its description. Build with -DFENDRAKE_FUZZ=ON
// and clang (see the README) and run, e.g.:
//   build-fuzz/app/cam_info_fuzzer -max_total_time=600 corpus/
#include "app/fuzz/fuzz_home.h"
#include "app/camera/cam_info.h"

#include <cstdint>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string legacyFolder = [] {
        const std::string folder = FuzzHome() + "/CameraInfo";
        std::filesystem::create_directories(folder);
        return folder;
    }();
    CamInfo info;
    std::string description;
    if (size > 0 && (data[0] & 1)) {
        WriteInput(legacyFolder + "/input.txt", data, size);
        info.LoadFile("input.txt", &description);
    } else {
        const std::string path = FuzzHome() + "/input.camInfo";
        WriteInput(path, data, size);
        info.ReadFile(path.c_str(), &description);
    }
    return 0;
}
