/*
 * Implements the pool's handing out and taking back of buffers, and the per-thread pool a scope
 * installs. Take hands a block to a Lease: the smallest free block that fits, or a new one. The
 * lease pushes its block back onto the pool's free list when it is destroyed or assigned over, so
 * the pool must outlive its leases. PoolScope saves the thread's current pool and restores it on
 * destruction, so scopes nest; ScopedPool reads the innermost.
 */
#include "platform/mergekit/merge_buffers.h"

#include <algorithm>

namespace mergekit {

namespace {

thread_local BufferPool* t_pool = nullptr;

}  // namespace

BufferPool::Lease& BufferPool::Lease::operator=(Lease&& other) noexcept
{
    if (this != &other) {
        // The block this lease holds goes back to its own pool before the other lease's block is
        // taken over.
        GiveBack();
        m_pool = other.m_pool;
        m_block = std::move(other.m_block);
    }
    return *this;
}

BufferPool::Lease::~Lease()
{
    GiveBack();
}

void BufferPool::Lease::GiveBack()
{
    // A default-constructed or moved-from lease has no block, so nothing is pushed.
    if (m_pool && m_block) m_pool->m_free.push_back(std::move(m_block));
    m_block.reset();
}

BufferPool::Lease BufferPool::Take(size_t bytes)
{
    // A request of 0 bytes counts as 1.
    bytes = std::max<size_t>(bytes, 1);
    // Best fit: with free blocks of 100, 300 and 200 bytes, a request for 150 bytes takes the 200.
    auto fits = m_free.end();
    for (auto it = m_free.begin(); it != m_free.end(); ++it)
        if ((*it)->bytes >= bytes && (fits == m_free.end() || (*it)->bytes < (*fits)->bytes)) fits = it;
    if (fits == m_free.end()) {
        // None holds it: the largest goes (before the new one is made, so
        // that both never take memory at once), and a new one comes.
        auto largest = std::max_element(m_free.begin(), m_free.end(),
                                        [](const auto& a, const auto& b) { return a->bytes < b->bytes; });
        if (largest != m_free.end()) m_free.erase(largest);
        auto block = std::make_unique<Block>();
        // A request for 1600 bytes makes a block of 1700.
        block->bytes = bytes + bytes / 16;
        block->data.reset(new std::byte[block->bytes]);
        ++m_made;
        return Lease(this, std::move(block));
    }
    std::unique_ptr<Block> block = std::move(*fits);
    m_free.erase(fits);
    return Lease(this, std::move(block));
}

PoolScope::PoolScope(BufferPool& pool) : m_outer(t_pool)
{
    t_pool = &pool;
}

PoolScope::~PoolScope()
{
    t_pool = m_outer;
}

BufferPool* ScopedPool()
{
    return t_pool;
}

}  // namespace mergekit
