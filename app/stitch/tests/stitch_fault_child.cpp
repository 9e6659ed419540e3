// The application as the stop and memory tests run it in a process of its
// own (stitch_stop_test.cpp): the program's own start-up and message loop
// (AfxWinMain, headless) with the tests' ring in its tray, and one of
//   stitch HOME      Stitch pressed; the matcher (the stand-in, as the
//                    caller set it up in HOME/program) keeps it waiting
//   blend HOME       the ring placed and previewed, the elastic Blend
//                    pressed; the blender (the stand-in) keeps it waiting
//   start HOME       nothing: start-up, then Close
//   limit HOME MB S  the ring placed and previewed at output scale S, the
//                    address space limited to what is in use plus MB
//                    megabytes (less when negative; "none": no limit),
//                    Blend pressed; prints what came of it and ends
//   workers HOME     the ring placed and previewed, the in-process Blend
//                    pressed while every allocation off the user-interface
//                    thread fails (memory running out in the blend's
//                    worker threads); prints what came of it as "limit"
//                    does, and how many allocations were refused
// HOME holds program/ (the program folder), photos/ (where the frames are
// said to come from) and tmp/ (the caller points TMPDIR there). Message
// boxes are answered OK and printed as "MESSAGE <text>" lines.
#include "app/manager/super_manager.h"
#include "app/stitch/tests/fault_ring.h"
#include "app/shell/fendrake_app.h"
#include "app/shell/main_frame.h"
#include "app/shell/stitch_bar.h"
#include "platform/utilkit/log_base.h"
#include "platform/win/window/prompter.h"
#include "platform/win/frames/runtime.h"
#include "platform/win/window/wnd.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <thread>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

// Allocations of threads other than the user-interface thread fail while
// armed (the "workers" mode): what a worker meets when memory runs out.
std::atomic<bool> g_failWorkerAllocations{false};
std::atomic<long> g_refusedAllocations{0};
std::thread::id g_uiThread;

void* operator new(size_t size)
{
    if (g_failWorkerAllocations.load(std::memory_order_relaxed) && std::this_thread::get_id() != g_uiThread) {
        ++g_refusedAllocations;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// Every form of delete frees what the forms above took with malloc. Not
// inlined: the compiler would otherwise see free meet memory from new where
// a delete is inlined, and warn of a mismatch these replacements do not have.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

std::string g_mode, g_home;
bool g_limited = false;
long g_limitMb = 0;
float g_scale = 1.0f;

class PrintingPrompter : public win::ScriptedPrompter {
public:
    PrintingPrompter() : win::ScriptedPrompter([](const std::string&) {}) {}
    int MessageBox(const win::MessageBoxRequest& request) override
    {
        std::string text = request.text;
        for (char& c : text)
            if (c == '\n') c = '|';
        std::printf("MESSAGE %s\n", text.c_str());
        std::fflush(stdout);
        return IDOK;
    }
};

// FNV-1a of what the map shows (block, data area, samples), read in place:
// under the limit there may be no room for a copy.
unsigned long long Hash(WorldMap* map)
{
    unsigned long long h = 1469598103934665603ULL;
    auto add = [&](const void* data, size_t n) {
        const auto* b = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ULL;
    };
    if (!map || !map->GetData()) return 0;
    const RECT block = *map->GetMapRect();
    int area[6] = {};
    map->GetDataArea(area[0], area[1], area[2], area[3], area[4], area[5]);
    add(&block, sizeof block);
    add(area, sizeof area);
    add(map->GetData(), static_cast<size_t>(block.bottom - block.top + 1) * map->GetRowBytes());
    return h;
}

// Bytes of address space: in use now ("VmSize") or at most so far ("VmPeak").
long AddressSpace(const char* which)
{
    std::ifstream in("/proc/self/status");
    std::string key;
    long kb = 0;
    while (in >> key) {
        if (key == which) {
            in >> kb;
            return kb * 1024;
        }
        in.ignore(1 << 16, '\n');
    }
    return 0;
}

class ChildApp : public CFendrakeApp {
public:
    BOOL InitInstance() override
    {
        if (!CFendrakeApp::InitInstance()) return FALSE;
        SuperManager& manager = *GetSuperManager();
        CStitchBar* bar = manager.GetStitchBar();
        const std::string photos = g_home + "/photos";
        if (g_mode == "start") {
            m_pMainWnd->PostMessage(WM_CLOSE);
            return TRUE;
        }
        fault_ring::AddRing(manager, photos);
        manager.GetBlendSettings()->autoBalance = 0;
        if (g_mode == "stitch") {
            bar->PostMessage(WM_COMMAND, CStitchBar::kStitch, 0);
            return TRUE;
        }
        fault_ring::PlaceAndMerge(manager, photos, fault_ring::kViews + 1);
        if (g_mode == "blend") {
            manager.SetElasticBlend(true);
            bar->PostMessage(WM_COMMAND, CStitchBar::kBlend, 0);
            return TRUE;
        }
        // limit: what the blend comes to in the address space left;
        // workers: what it comes to when its worker threads get no memory.
        WorldMap* map = manager.GetImageGroup(false)->GetRectWorldMap(false);
        std::printf("PREVIEW %llx\n", Hash(map));
        bar->SetRatio(g_scale);
        malloc_trim(0);
        const long inUse = AddressSpace("VmSize:");
        std::printf("INUSE %ld\n", inUse);
        if (g_limited) {
            const rlim_t limit = static_cast<rlim_t>(inUse + g_limitMb * (1L << 20));
            const rlimit r{limit, limit};
            if (setrlimit(RLIMIT_AS, &r) != 0) {
                std::printf("ERROR setrlimit\n");
                std::fflush(stdout);
                std::_Exit(3);
            }
        }
        if (g_mode == "workers") {
            manager.SetElasticBlend(false);
            g_failWorkerAllocations = true;
        }
        bar->SendMessage(WM_COMMAND, CStitchBar::kBlend, 0);
        g_failWorkerAllocations = false;
        std::printf("REFUSED %ld\n", g_refusedAllocations.load());
        std::printf("PEAK %ld\nMAP %llx\nPREVIEWSTAGE %d\nTEMP %zu\n", AddressSpace("VmPeak:"),
                    Hash(map),
                    manager.IsPreviewStage() ? 1 : 0, fault_ring::FilesBelow(g_home + "/tmp").size());
        std::fflush(stdout);
        // What the caller wanted to know is out; the rest of the program's
        // end would only run under the limit.
        std::_Exit(0);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return 2;
    // Every large buffer a mapping of its own, given back when freed, and
    // one heap for all threads (no 64 MB reserve per thread): the
    // address-space limit then meets the allocations the blend makes,
    // instead of space that earlier work reserved or left free.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_ARENA_MAX, 1);
    g_mode = argv[1];
    g_home = argv[2];
    g_uiThread = std::this_thread::get_id();
    if (argc > 3 && std::strcmp(argv[3], "none") != 0) {
        g_limited = true;
        g_limitMb = std::atol(argv[3]);
    }
    if (argc > 4) g_scale = static_cast<float>(std::atof(argv[4]));
    ChildApp app;
    win::InitRuntime();
    PrintingPrompter prompter;
    win::SetPrompter(&prompter);
    CFendrakeApp::SetProgramDir(g_home + "/program");
    CFendrakeApp::SetSplashTime(0);
    LogBase::SetAppDir0Override(g_home + "/program");
    if (g_mode != "limit" && g_mode != "workers") CFendrakeApp::EndOnStopSignals();
    char* args[] = {argv[0], nullptr};
    const int code = AfxWinMain(1, args);
    win::SetPrompter(nullptr);
    std::printf("EXIT %d\n", code);
    return code;
}
