#pragma once

#include <cstdint>
#include <string_view>

namespace orvalise::archive {

// The one Freeform layout the read commands understand.
inline constexpr int32_t verifiedSchemaVersion = 16;

// Defined once per executable: the released tool accepts Freeform's own
// schema and nothing else; the test build of the same sources accepts the
// test fixture's schema instead.
extern const std::string_view verifiedSchemaFingerprint;

}  // namespace orvalise::archive
