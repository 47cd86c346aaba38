#include "platform/text/base64.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/process/memory.h"

namespace orvalise::platform {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The characters of each 12 bits, as they lie in memory.
constexpr std::array<uint16_t, 4096> kPairs = [] {
  std::array<uint16_t, 4096> pairs{};
  for (size_t value = 0; value < 4096; ++value) {
    const auto first = static_cast<unsigned char>(kAlphabet[value >> 6]);
    const auto second = static_cast<unsigned char>(kAlphabet[value & 63]);
    pairs[value] = std::endian::native == std::endian::little ? static_cast<uint16_t>(first | second << 8)
                                                              : static_cast<uint16_t>(first << 8 | second);
  }
  return pairs;
}();

void putGroup(uint32_t group, char* out) {
  std::memcpy(out, &kPairs[group >> 12], 2);
  std::memcpy(out + 2, &kPairs[group & 0xfff], 2);
}

uint32_t groupAt(const unsigned char* in) { return uint32_t{in[0]} << 16 | uint32_t{in[1]} << 8 | in[2]; }

}  // namespace

void base64EncodeTo(std::string_view bytes, char* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t left = bytes.size();
  // Two groups from each eight bytes read, while eight remain to be read:
  // blobs make up most of a board's records.
  for (; left >= 8; left -= 6, in += 6, out += 8) {
    uint64_t word;
    std::memcpy(&word, in, 8);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    putGroup(static_cast<uint32_t>(word >> 40), out);
    putGroup(static_cast<uint32_t>(word >> 16) & 0xffffff, out + 4);
  }
  for (; left >= 3; left -= 3, in += 3, out += 4) putGroup(groupAt(in), out);
  if (left == 0) return;
  putGroup(uint32_t{in[0]} << 16 | (left == 2 ? uint32_t{in[1]} << 8 : 0), out);
  out[3] = '=';
  if (left == 1) out[2] = '=';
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
