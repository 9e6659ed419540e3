// A folder of the fuzz run's own for the application's settings, profile,
// program folder and camera information, made once per process.
#pragma once

#include "app/shell/fendrake_app.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

inline const std::string& FuzzHome()
{
    static const std::string home = [] {
        char folder[] = "/tmp/fendrake_fuzz_XXXXXX";
        if (!mkdtemp(folder)) std::abort();
        setenv("FENDRAKE_APPDATA", folder, 1);
        setenv("XDG_CONFIG_HOME", folder, 1);
        setenv("XDG_DATA_HOME", folder, 1);
        CFendrakeApp::SetProgramDir(folder);
        return std::string(folder);
    }();
    return home;
}

// Writes the input as the file `path`.
inline void WriteInput(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    if (size > 0) std::fwrite(data, 1, size, file);
    std::fclose(file);
}
