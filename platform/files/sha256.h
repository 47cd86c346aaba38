#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/files/byte_progress.h"
#include "platform/files/read_only_file.h"

namespace orvalise::platform {

using Sha256Digest = std::array<uint8_t, 32>;

// Incremental SHA-256 (FIPS 180-4).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* bytes, size_t count);
  Sha256Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Two lower-case hexadecimal digits per byte.
std::string hexLower(const uint8_t* bytes, size_t count);

std::string sha256Hex(std::string_view bytes);

// Streams the file in 1 MiB blocks, telling `progress` of each; throws
// PlatformError when it cannot be opened or read. The path is opened as
// ReadOnlyFile opens it: never through a final link, never waiting, regular
// files only.
std::string sha256OfFile(const std::string& path, ByteProgress* progress = nullptr);
// The same for a file already open, read from its start.
std::string sha256OfFile(const ReadOnlyFile& file, ByteProgress* progress = nullptr);

}  // namespace orvalise::platform
