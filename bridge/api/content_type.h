#pragma once

#include <string_view>

namespace orvalise::bridge {

// The media type of a preserved file by its (lower-case) extension: the
// common image, PDF and video types; anything else, SVG included (it can
// carry script), is application/octet-stream.
std::string_view contentTypeFor(std::string_view extension);

}  // namespace orvalise::bridge
