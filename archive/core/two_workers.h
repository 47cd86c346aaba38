#pragma once

#include <exception>
#include <functional>
#include <vector>

namespace orvalise::archive {

// Runs every task, two at a time (the calling thread and one more), and
// returns when all have finished. Hashing is bound by one core per file, so
// two files hash in the time of one. A task's exception is kept in its slot,
// never rethrown here, so callers can report failures in the order a
// one-at-a-time procedure would have met them.
std::vector<std::exception_ptr> runOnTwoThreads(const std::vector<std::function<void()>>& tasks);

}  // namespace orvalise::archive
