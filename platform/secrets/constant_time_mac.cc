/*
 * Equal lengths are established first because timingsafe_bcmp reads the same count from both
 * buffers.
 */
#include <string.h>

#include "platform/secrets/constant_time.h"

namespace orvalise::platform {

bool equalInConstantTime(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return ::timingsafe_bcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace orvalise::platform
