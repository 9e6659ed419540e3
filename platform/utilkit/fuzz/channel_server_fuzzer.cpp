// libFuzzer target over the server end of the shared channel: the input is
// what a child program (or anyone who can open the channel) wrote after the
// channel's magic, version and size; the server then takes every progress
// text and data block it offers, as the application polls it. Build with
// -DFENDRAKE_FUZZ=ON and clang (see the README) and run, e.g.:
//   build-fuzz/platform/utilkit/channel_server_fuzzer -max_total_time=600 corpus/
#include "platform/utilkit/shm_comm.h"
#include "platform/utilkit/shm_mapping.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Room for the head and the blocks the input may claim, kept small.
    const size_t channel = shm::kHeadSize + std::min<size_t>(size, 64 * 1024);
    static unsigned long run = 0;
    const std::string name = "FendrakeFuzz" + std::to_string(getpid()) + "_" + std::to_string(run++);
    ShmCommServer server;
    if (server.create(name.c_str(), static_cast<int>(channel)) != 0) return 0;
    shm::Mapping client;
    if (!client.open(name, channel, "fuzz")) return 0;
    const size_t from = shm::kSizeOffset + 8;  // magic, version and size stay the server's
    std::memcpy(client.data() + from, data, std::min(size, channel - from));
    // Every text and block the channel offers, as polling would take them.
    for (int i = 0; i < 1000 && server.popMsg(); ++i) {
    }
    for (int i = 0; i < 100000 && server.popOneBlock(); ++i) {
    }
    server.isClientFinished();
    return 0;
}
