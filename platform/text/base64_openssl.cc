#include <openssl/evp.h>

#include <limits>

#include "platform/process/memory.h"
#include "platform/text/base64.h"

namespace orvalise::platform {

void base64EncodeTo(std::string_view bytes, char* out) {
  // EVP_EncodeBlock takes an int count; large inputs go through in whole
  // 3-byte groups so that no padding appears mid-text.
  constexpr size_t kChunk = (std::numeric_limits<int>::max() / 4) / 3 * 3;
  for (size_t in = 0; in < bytes.size();) {
    size_t count = std::min(kChunk, bytes.size() - in);
    out += EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out), reinterpret_cast<const unsigned char*>(bytes.data() + in),
                           static_cast<int>(count));
    in += count;
  }
}

std::string base64Encode(std::string_view bytes) {
  const size_t size = base64Length(bytes.size());
  std::string text;
  text.reserve(size);
  adviseLargeBuffer(text.data(), size);
  text.resize(size);
  base64EncodeTo(bytes, text.data());
  return text;
}

}  // namespace orvalise::platform
