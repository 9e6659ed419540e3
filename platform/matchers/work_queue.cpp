/*
 * Hands out feature searches and pair matches to the run's threads, all under one mutex with one
 * condition variable. The constructor lists each pair under both of its images, each pair waiting
 * on 2 images. Serve loops over Next, the task and, after a search, Searched. Searched queues each
 * pair whose last image it was, then reports finished images in file order. Next serves a ready
 * pair before the next search, and a stop ends every waiter.
 */
#include "platform/matchers/work_queue.h"

WorkQueue::WorkQueue(int images, const std::vector<std::pair<int, int>>& pairs, std::function<void(int)> searched)
    : m_images(images),
      m_pairsOf(static_cast<size_t>(images)),
      m_missing(pairs.size(), 2),
      m_done(static_cast<size_t>(images), false),
      m_pairsLeft(pairs.size()),
      m_searched(std::move(searched))
{
    for (size_t k = 0; k < pairs.size(); ++k) {
        m_pairsOf[static_cast<size_t>(pairs[k].first)].push_back(k);
        m_pairsOf[static_cast<size_t>(pairs[k].second)].push_back(k);
    }
}

void WorkQueue::Serve(const std::function<void(const Task&)>& run)
{
    for (Task task = Next(); task.kind != Kind::kNone; task = Next()) {
        try {
            run(task);
            // Inside the try: the report of a searched image may fail too.
            if (task.kind == Kind::kSearch) Searched(task.index);
        } catch (...) {
            {
                std::lock_guard<std::mutex> lock(m_lock);
                // Only the first failure is kept: a thread failing later finds m_stopped already
                // set.
                if (!m_stopped) m_failed = task;
                m_stopped = true;
            }
            // Wakes threads blocked in Next so they return Kind::kNone instead of waiting for a
            // search that was stopped.
            m_changed.notify_all();
            throw;
        }
    }
}

WorkQueue::Task WorkQueue::Failed()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_failed;
}

WorkQueue::Task WorkQueue::Next()
{
    std::unique_lock<std::mutex> lock(m_lock);
    // Blocks only while no pair is ready, every search has been handed out and some pairs still
    // wait on searches running in other threads.
    m_changed.wait(lock, [&] { return m_stopped || !m_ready.empty() || m_nextImage < m_images || m_pairsLeft == 0; });
    if (m_stopped) return {};
    if (!m_ready.empty()) {
        const size_t pair = m_ready.front();
        m_ready.pop_front();
        --m_pairsLeft;
        return {Kind::kMatch, static_cast<int>(pair)};
    }
    if (m_nextImage < m_images) return {Kind::kSearch, m_nextImage++};
    // Reached once every image has been handed out and every pair too.
    return {};
}

void WorkQueue::Searched(int k)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_stopped) return;
        m_done[static_cast<size_t>(k)] = true;
        // A pair's count starts at 2 and reaches 0 with its second image. The reporting then
        // advances over consecutive done images: with 0 and 2 done, only 0 is reported, and when 1
        // is done, 1 and 2 follow.
        for (size_t pair : m_pairsOf[static_cast<size_t>(k)])
            if (--m_missing[pair] == 0) m_ready.push_back(pair);
        while (m_reported < m_images && m_done[static_cast<size_t>(m_reported)]) m_searched(m_reported++);
    }
    m_changed.notify_all();
}

void WorkQueue::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopped = true;
    }
    m_changed.notify_all();
}

bool WorkQueue::AllSearched()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Counts reported images, so this is true only once every image, in file order, has finished,
    // not merely been handed out.
    return m_reported == m_images;
}

bool WorkQueue::Stopped()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_stopped;
}
