#include "core/huge_pages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace hugepages {

bool HeapUsesHugePages()
{
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    return tunables && std::strstr(tunables, "glibc.malloc.hugetlb=1");
}

void RestartWithHugePages(char** argv)
{
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    // Any hugetlb setting, on or off, is the caller's choice: no restart.
    if (tunables && std::strstr(tunables, "glibc.malloc.hugetlb")) return;
    char mode[128] = {};
    if (std::FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r")) {
        if (!std::fgets(mode, sizeof mode, f)) mode[0] = '\0';
        std::fclose(f);
    }
    if (!std::strstr(mode, "[madvise]")) return;  // always huge, or never
    const std::string value =
        tunables && *tunables ? std::string(tunables) + ":glibc.malloc.hugetlb=1" : "glibc.malloc.hugetlb=1";
    // The program's own file by its name, not /proc/self/exe: the process
    // keeps its name (ps, pkill, the window manager).
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof self - 1) return;
    self[length] = '\0';
    if (setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0) return;
    execv(self, argv);
    // Not restarted: the setting stays, so that no one tries again.
}

}  // namespace hugepages
