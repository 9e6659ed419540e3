// Work shared out over a few threads for one call: the calling thread and up
// to threads - 1 more, from threads the process keeps between calls. Items
// are taken in index order as threads come free, each exactly once, so a
// result whose items write disjoint data never depends on the number of
// threads. When the system refuses to start a thread, the threads it has and
// the calling thread share out all the items between them. A call made from
// inside an item is shared out the same way.
#pragma once

#include <functional>

namespace parallel {

// The hardware threads this process may run on, at least 1 and at most `cap`.
int HardwareThreads(int cap);

// Calls work(i) once for every i in 0 .. count - 1, on at most `threads`
// threads (at most `count`); returns when every call has returned. An
// exception out of a call (std::bad_alloc when memory runs out) ends the
// handing out of items and is thrown here, on the calling thread, after
// every thread has stopped: items not begun by then are not called.
void ForEach(int count, int threads, const std::function<void(int)>& work);

}  // namespace parallel
