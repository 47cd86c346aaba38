#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvalise::capture {

// One clipboard flavour: its type identifier exactly as the clipboard gave it
// and its bytes in base64.
struct Flavor {
  std::string uti;
  std::string base64;
};

// The capture file's document. Format and version are constants of the
// record, never inputs.
struct Capture {
  static constexpr std::string_view format = "orvalise.clipboard";
  static constexpr int64_t version = 1;

  explicit Capture(std::vector<Flavor> flavors) : flavors(std::move(flavors)) {}

  std::vector<Flavor> flavors;
};

// Compact JSON, UTF-8, every "/" escaped, no line feed at the end. Text that
// is not valid UTF-8 cannot be written and throws a Failure.
std::string encodeCapture(const Capture& capture);

}  // namespace orvalise::capture
