// A stand-in for the matcher Hollet (and, in the stop tests, the blender
// Swelder) in the tests of faults inside a stitch. The tests install it in a
// temporary program folder under the real program's name, where the
// application finds it as it finds Hollet. It reads Hollet's command line,
// opens the shared channel named there and, like Hollet, posts "Matching
// images I & J" (positions in its file list) for every consecutive pair
// (and the closing pair with "--linearmatchlen -1") before it works on it.
// What it then does comes from $STAND_IN_MATCHER, "<how> <pairs> [code]":
//   finish N     match every pair and set the finished flag: the views of
//                the tests' ring (files named view<k>.jpg, ring_geometry.h)
//                get exact marker pairs on a grid over their overlap, any
//                other file none
//   kill N       after N pairs, end itself with SIGKILL (as kill -9 does)
//   nomemory N   after N pairs, run out of memory (std::bad_alloc, uncaught:
//                the runtime aborts, as a matcher that cannot allocate does)
//   fail N CODE  after N pairs, post "ERROR cannot read image <file>" and
//                exit with CODE without the finished flag
//   stop N       after N pairs, stop itself (SIGSTOP): alive, answering nothing
//   quiet N      after N pairs, keep quiet until ended
// Its process id goes to $STAND_IN_DIR/<program>.pid before anything else,
// so that the tests can see whether it is still there afterwards.
#include "app/stitch/tests/ring_geometry.h"
#include "platform/matchers/matcher_options.h"
#include "platform/utilkit/shm_client.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

// "Hollet" of "Hollet.exe", the first word of the line the program gets.
std::string ProgramName(const char* argv0)
{
    const std::string path = argv0;
    std::string name = path.substr(path.find_last_of('/') + 1);
    if (name.ends_with(".exe")) name.resize(name.size() - 4);
    return name;
}

// The ring's view number of a file "…/view<k>.jpg", -1 for any other.
int ViewOf(const std::string& file)
{
    const size_t at = file.rfind("/view");
    if (at == std::string::npos || !file.ends_with(".jpg")) return -1;
    const std::string digits = file.substr(at + 5, file.size() - at - 9);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(digits);
}

// Marker pairs of views a and b: a grid over view a, where b sees it too.
std::vector<ShmMarkerPair> Match(int a, int b)
{
    std::vector<ShmMarkerPair> pairs;
    if (a < 0 || b < 0) return pairs;
    for (int y = 12; y < ring_geometry::kH; y += 24)
        for (int x = 8; x < ring_geometry::kW; x += 16) {
            double bx, by;
            if (ring_geometry::Seen(b, ring_geometry::WorldRay(a, x, y), bx, by))
                pairs.push_back({static_cast<float>(x), static_cast<float>(y), static_cast<float>(bx),
                                 static_cast<float>(by)});
        }
    return pairs;
}

[[noreturn]] void Idle()
{
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace

int main(int argc, char** argv)
{
    const char* dir = std::getenv("STAND_IN_DIR");
    const char* script = std::getenv("STAND_IN_MATCHER");
    if (!dir || !script) return 10;
    std::ofstream(std::string(dir) + "/" + ProgramName(argv[0]) + ".pid") << ::getpid() << "\n";

    MatcherOptions options;
    if (!ParseMatcherOptions(argc, argv, false, options).empty()) return 2;
    ShmClient channel;
    if (options.shmName.empty() || channel.open(options.shmName.c_str(), options.shmSize) != 0) return 3;

    std::istringstream words(script);
    std::string how;
    int after = 0, code = 1;
    words >> how >> after >> code;

    const int n = static_cast<int>(options.files.size());
    std::vector<std::pair<int, int>> pairs;
    for (int i = 0; i + 1 < n; ++i) pairs.emplace_back(i, i + 1);
    if (options.closed && n > 2) pairs.emplace_back(n - 1, 0);

    for (int k = 0; k < static_cast<int>(pairs.size()); ++k) {
        char text[64];
        std::snprintf(text, sizeof text, "Matching images %d & %d", pairs[k].first, pairs[k].second);
        channel.postText(text);
        if (k == after && how != "finish") {
            if (how == "kill") std::raise(SIGKILL);
            if (how == "nomemory") throw std::bad_alloc();
            if (how == "fail") {
                const std::string error = "ERROR cannot read image " + options.files[pairs[k].second];
                channel.postText(error.c_str());
                return code;
            }
            if (how == "stop") std::raise(SIGSTOP);
            Idle();
        }
        channel.writeBlock(pairs[k].first, pairs[k].second,
                           Match(ViewOf(options.files[pairs[k].first]), ViewOf(options.files[pairs[k].second])));
    }
    channel.setFinished();
    return 0;
}
