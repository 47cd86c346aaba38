/*
 * Lifts the soft descriptor limit and never lowers it.
 */
#include <sys/resource.h>

#include <algorithm>

#include "platform/process/process_limits.h"

namespace orvalise::platform {

void raiseOpenFileLimit(size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  // With a hard limit of 4096, wanting 10000 gives a target of 4096.
  const rlim_t target = std::min<rlim_t>(static_cast<rlim_t>(wanted), limit.rlim_max);
  if (limit.rlim_cur >= target) return;
  limit.rlim_cur = target;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace orvalise::platform
