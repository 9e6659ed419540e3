// Running out of memory for large pictures only: while one of these lives,
// the image buffers of at least `large` bytes past the first `allowed` are
// refused (through the image allocation hook), the smaller ones are had.
// Every large buffer asked for is counted, so that a test first counts what
// a step of its own takes (allowed high), then lets exactly that through.
#pragma once

#include "imaging/image.h"

#include <atomic>
#include <cstddef>

namespace testkit {

class LargeBuffersRefused {
public:
    LargeBuffersRefused(size_t large, int allowed)
    {
        s_large = large;
        s_allowed = allowed;
        s_seen = 0;
        SetImageAllocHook(&Had);
    }
    ~LargeBuffersRefused() { SetImageAllocHook(nullptr); }
    LargeBuffersRefused(const LargeBuffersRefused&) = delete;
    LargeBuffersRefused& operator=(const LargeBuffersRefused&) = delete;
    // The large buffers asked for so far, refused ones included.
    int Seen() const { return s_seen; }

private:
    static bool Had(size_t bytes) { return bytes < s_large || ++s_seen <= s_allowed; }

    static inline std::atomic<size_t> s_large{0};
    static inline std::atomic<int> s_allowed{0};
    static inline std::atomic<int> s_seen{0};
};

}  // namespace testkit
