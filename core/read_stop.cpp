/*
 * Keeps one process-wide check function in an atomic pointer, so any thread may install or ask it.
 */
#include "core/read_stop.h"

#include <atomic>

namespace readstop {

namespace {
std::atomic<Check> g_check{nullptr};
}  // namespace

void Install(Check check)
{
    g_check.store(check);
}

bool Requested()
{
    const Check check = g_check.load(std::memory_order_relaxed);
    return check && check();
}

}  // namespace readstop
