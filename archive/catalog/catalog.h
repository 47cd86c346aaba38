#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files/held_bytes.h"

namespace orvalise::archive {

inline constexpr std::string_view kCatalogFormat = "orvalise.freeform-catalog";
inline constexpr int64_t kCatalogVersion = 1;

inline constexpr std::string_view kUndecodableTitleWarning =
    "One or more board titles could not be decoded safely; select boards by native UUID.";

// The catalog of a verified snapshot: every live board, newest activity
// first, pretty-printed with sorted keys, with no line feed after the
// document. It is encoded row by row as the boards are read and held as those
// bytes alone, so that it is complete before any of it is shown.
platform::HeldBytes catalog(const std::string& snapshot);

}  // namespace orvalise::archive
