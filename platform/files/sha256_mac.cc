/*
 * Computes SHA-256 with CommonCrypto behind the Sha256 class: the constructor starts the context,
 * update feeds it and finish writes out the digest.
 */
#include <CommonCrypto/CommonDigest.h>

#include <limits>

#include "platform/files/sha256.h"

namespace orvalise::platform {

struct Sha256::State {
  CC_SHA256_CTX context;
};

Sha256::Sha256() : state_(std::make_unique<State>()) { CC_SHA256_Init(&state_->context); }

// Defaulted here, where State is complete, because unique_ptr needs the full type to delete it.
Sha256::~Sha256() = default;

void Sha256::update(const void* bytes, size_t count) {
  const auto* cursor = static_cast<const unsigned char*>(bytes);
  while (count > 0) {  // CC_LONG is 32 bits wide
    // A larger count goes in pieces: 5 GiB is hashed as 4,294,967,295 bytes and then
    // 1,073,741,825.
    CC_LONG chunk = count > std::numeric_limits<CC_LONG>::max() ? std::numeric_limits<CC_LONG>::max()
                                                                : static_cast<CC_LONG>(count);
    CC_SHA256_Update(&state_->context, cursor, chunk);
    cursor += chunk;
    count -= chunk;
  }
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest;
  CC_SHA256_Final(digest.data(), &state_->context);
  return digest;
}

}  // namespace orvalise::platform
