// The feature searches and the pair matches of a matcher run, handed out to
// the threads of the run. Searches go in file order; a pair is handed out as
// soon as both its images have been searched, ahead of the searches still
// waiting, so that threads which finish early match pairs while the last
// searches run instead of waiting for them. Every task writes a slot of its
// own, so the results do not depend on the order the tasks ran in. A task
// that fails (memory running out) stops the queue for every thread: no
// thread is left waiting for a search that will never be reported done.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

class WorkQueue {
public:
    enum class Kind { kSearch, kMatch, kNone };
    struct Task {
        Kind kind = Kind::kNone;
        int index = 0;  // the image of a search, the pair of a match
    };

    // `pairs` are image numbers below `images`, the two of a pair different.
    // `searched(k)` is called in file order for every image once it and all
    // images before it have been searched, under the queue's lock, and no
    // more once the queue has stopped.
    WorkQueue(int images, const std::vector<std::pair<int, int>>& pairs, std::function<void(int)> searched);

    // A thread's share of the run: takes tasks and runs them until none is
    // left or the queue stops; a search counts as done when `run` returns.
    // A task that throws (std::bad_alloc or another error) stops the queue
    // for every thread, is kept as the failed task, and its exception is
    // thrown again here, for parallel::ForEach to hand to the caller.
    void Serve(const std::function<void(const Task&)>& run);
    // The task whose failure stopped the queue first; Kind::kNone when none
    // failed.
    Task Failed();

    // The next task; waits while the pairs left wait for searches still
    // running. Kind::kNone when everything has been handed out or the run
    // was stopped.
    Task Next();
    // Image k has been searched: the pairs it completes join the queue.
    void Searched(int k);
    // Whether every image has been searched: the matches left are the last
    // work of the run.
    bool AllSearched();
    // No more tasks: the threads waiting for one return.
    void Stop();
    bool Stopped();

private:
    const int m_images;
    std::vector<std::vector<size_t>> m_pairsOf;  // the pairs each image belongs to
    std::vector<int> m_missing;                  // per pair, its images not yet searched
    std::vector<bool> m_done;                    // per image, searched
    size_t m_pairsLeft;                          // pairs not yet handed out
    std::function<void(int)> m_searched;
    std::deque<size_t> m_ready;  // pairs whose images have both been searched
    int m_nextImage = 0;
    int m_reported = 0;
    bool m_stopped = false;
    Task m_failed;
    std::mutex m_lock;
    std::condition_variable m_changed;
};
