#include <openssl/evp.h>

#include <limits>

#include "platform/base64.h"
#include "platform/memory.h"

namespace orvalise::platform {

std::string base64Encode(std::string_view bytes) {
  const size_t size = 4 * ((bytes.size() + 2) / 3);
  std::string text;
  text.reserve(size);
  adviseLargeBuffer(text.data(), size);
  text.resize(size);
  // EVP_EncodeBlock takes an int count; large inputs go through in whole
  // 3-byte groups so that no padding appears mid-text.
  constexpr size_t kChunk = (std::numeric_limits<int>::max() / 4) / 3 * 3;
  size_t in = 0, out = 0;
  while (in < bytes.size()) {
    size_t count = std::min(kChunk, bytes.size() - in);
    out += static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data() + out),
                                               reinterpret_cast<const unsigned char*>(bytes.data() + in),
                                               static_cast<int>(count)));
    in += count;
  }
  text.resize(out);
  return text;
}

}  // namespace orvalise::platform
