/*
 * Draws 16 random bytes, sets the bits that mark a version 4 UUID, and spells them as upper-case
 * hex.
 */
#include <cstdint>

#include "platform/files/files.h"
#include "platform/secrets/random_bytes.h"

namespace orvalise::platform {

std::string randomUuidString() {
  uint8_t bytes[16];
  fillRandom(bytes, sizeof bytes);
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Dashes before these bytes give groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return text;
}

}  // namespace orvalise::platform
