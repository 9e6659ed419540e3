// Zeroed memory for the coefficient planes of the JPEG decoder and encoder.
// A large plane gets a mapping of its own with huge pages asked for, so that
// touching it for the first time faults once per 2 MiB instead of once per
// 4 KiB page: on a virtual machine the faults of a panorama's planes cost
// more than decoding it. Small planes come from calloc.
#pragma once

#include <cstddef>
#include <cstdint>

class JpegPlaneBuffer {
public:
    // From this size on a plane is mapped with huge pages; below it the
    // small-page faults are few and the rounding would waste memory.
    static constexpr size_t kHugePage = size_t{2} << 20;
    static constexpr size_t kMappedFrom = 2 * kHugePage;

    JpegPlaneBuffer() = default;
    ~JpegPlaneBuffer() { Release(); }
    JpegPlaneBuffer(const JpegPlaneBuffer&) = delete;
    JpegPlaneBuffer& operator=(const JpegPlaneBuffer&) = delete;

    // Room for `count` coefficients, all 0; false (and empty) when the memory
    // cannot be had. Any earlier plane is released first.
    bool Allocate(size_t count);
    void Release();
    int16_t* Data() const { return m_data; }
    explicit operator bool() const { return m_data != nullptr; }
    // True when the plane has a mapping of its own (tests).
    bool Mapped() const { return m_mappedBytes != 0; }

private:
    int16_t* m_data = nullptr;
    size_t m_mappedBytes = 0;  // the length of the mapping, 0 for calloc memory
};
