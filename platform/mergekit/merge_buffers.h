// The large working buffers of the merge (the tile's samples and masks, the
// distances, the weight, the pyramid's levels), kept from one frame to the
// next of a blend: a buffer taken and given back is taken again by the next
// frame with its pages already in memory, instead of a fresh allocation
// that the system hands out page by page on first touch. The blending
// driver holds a pool over the frames of an in-process blend; a merge
// without one has a pool of its own for the call.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace mergekit {

class BufferPool {
    struct Block {
        std::unique_ptr<std::byte[]> data;
        size_t bytes = 0;
    };

public:
    BufferPool() = default;
    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;

    // A buffer taken from the pool, given back when the lease ends. Its
    // contents are whatever an earlier lease left.
    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept = default;
        Lease& operator=(Lease&& other) noexcept;
        ~Lease();
        template <typename T>
        T* As() const
        {
            return m_block ? reinterpret_cast<T*>(m_block->data.get()) : nullptr;
        }

    private:
        friend class BufferPool;
        Lease(BufferPool* pool, std::unique_ptr<Block> block) : m_pool(pool), m_block(std::move(block)) {}
        void GiveBack();
        BufferPool* m_pool = nullptr;
        std::unique_ptr<Block> m_block;
    };

    // At least `bytes`: the smallest free buffer that holds them, else a new
    // one a sixteenth larger than asked (the next frame's tile is seldom
    // quite the same size) in place of the largest free one, too small.
    // Throws std::bad_alloc as new does.
    Lease Take(size_t bytes);
    template <typename T>
    Lease Take(size_t count)
    {
        return Take(count * sizeof(T));
    }

    // Buffers made so far (each one the system hands out page by page).
    size_t BuffersMade() const { return m_made; }

private:
    std::vector<std::unique_ptr<Block>> m_free;
    size_t m_made = 0;
};

// While a scope lives, the merges on its thread take their buffers from its
// pool.
class PoolScope {
public:
    explicit PoolScope(BufferPool& pool);
    ~PoolScope();
    PoolScope(const PoolScope&) = delete;
    PoolScope& operator=(const PoolScope&) = delete;

private:
    BufferPool* m_outer;
};

// The pool of the innermost scope on this thread; null outside any.
BufferPool* ScopedPool();

}  // namespace mergekit
