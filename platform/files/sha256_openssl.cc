/*
 * Computes SHA-256 through OpenSSL's EVP interface behind the Sha256 class, turning a reported
 * failure into a std::runtime_error.
 */
#include <openssl/evp.h>

#include <stdexcept>

#include "platform/files/sha256.h"

namespace orvalise::platform {

struct Sha256::State {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  // A failed allocation leaves a null context, caught here before its first use. When this throws,
  // state_ is already built and still frees the context; freeing null does nothing.
  if (state_->context == nullptr || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("OpenSSL could not start a SHA-256 computation");
  }
}

Sha256::~Sha256() = default;

void Sha256::update(const void* bytes, size_t count) {
  if (EVP_DigestUpdate(state_->context, bytes, count) != 1) throw std::runtime_error("OpenSSL SHA-256 update failed");
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest;
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context, digest.data(), &length) != 1 || length != digest.size()) {
    throw std::runtime_error("OpenSSL SHA-256 finalisation failed");
  }
  return digest;
}

}  // namespace orvalise::platform
