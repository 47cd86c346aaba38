// Where only Linux's own tools show the fault: verify traced.

#include <gtest/gtest.h>

namespace orvalise::testing {
namespace {
}  // namespace
}  // namespace orvalise::testing
