#include "jpeg/jpeg_plane_buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

bool JpegPlaneBuffer::Allocate(size_t count)
{
    Release();
    if (count > SIZE_MAX / sizeof(int16_t) - kHugePage) return false;
    const size_t bytes = count * sizeof(int16_t);
    if (bytes < kMappedFrom) {
        m_data = static_cast<int16_t*>(std::calloc(count ? count : 1, sizeof(int16_t)));
        return m_data != nullptr;
    }
    // Huge pages need 2 MiB alignment: map one huge page more and unmap the
    // ends. Anonymous memory reads as zeros.
    const size_t length = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return false;
    const uintptr_t rawStart = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t start = (rawStart + kHugePage - 1) / kHugePage * kHugePage;
    const size_t head = start - rawStart;
    if (head) munmap(raw, head);
    if (kHugePage - head) munmap(reinterpret_cast<void*>(start + length), kHugePage - head);
    // Advice only: without transparent huge pages the plane still works.
    (void)madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
    m_data = reinterpret_cast<int16_t*>(start);
    m_mappedBytes = length;
    return true;
}

void JpegPlaneBuffer::Release()
{
    if (m_mappedBytes)
        munmap(m_data, m_mappedBytes);
    else
        std::free(m_data);
    m_data = nullptr;
    m_mappedBytes = 0;
}
