#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>

#include "platform/files/sha256.h"

namespace orvalise::platform {

namespace {

// A hash owes nothing to the machine's OpenSSL configuration, and reading and
// applying it (with the engines it may name) costs more than hashing a
// schema. The digest is fetched from the default provider by name, which
// also skips the search for an engine that EVP_sha256() starts.
EVP_MD* fetchSha256() {
  if (OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1) return nullptr;
  return EVP_MD_fetch(nullptr, "SHA256", nullptr);
}

}  // namespace

struct Sha256::State {
  EVP_MD* digest = fetchSha256();
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~State() {
    EVP_MD_CTX_free(context);
    EVP_MD_free(digest);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (state_->digest == nullptr || state_->context == nullptr ||
      EVP_DigestInit_ex(state_->context, state_->digest, nullptr) != 1) {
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
