#include "archive/store/utf8.h"

#include <cstdint>
#include <cstring>

namespace orvalise::archive {
namespace {

// Length of the well-formed sequence starting at `i` and its scalar value, or
// the length of its maximal subpart (at least 1) with `valid` false.
struct Step {
  size_t length;
  char32_t scalar;
  bool valid;
};

// Needs `i` below bytes.size(), since the lead byte is read unchecked.
Step decodeOne(std::string_view bytes, size_t i) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
  uint8_t lead = byte(i);
  if (lead < 0x80) return {1, lead, true};
  size_t length;
  uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  char32_t scalar;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    scalar = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    scalar = lead & 0x0F;
    // E0 followed by 80..9F would spell values below 0x800, which fit in two bytes; ED followed by
    // A0..BF would spell surrogates.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    scalar = lead & 0x07;
    // F0 followed by 80..8F would stay below 0x10000, and F4 followed by 90..BF would exceed
    // U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // Takes stray continuation bytes, C0 and C1, which could only spell ASCII in two bytes, and F5
    // to FF.
    return {1, 0, false};
  }
  for (size_t k = 1; k < length; ++k) {
    if (i + k >= bytes.size()) return {k, 0, false};
    uint8_t next = byte(i + k);
    // The offending byte is not counted, so the next step starts with it: F0 9F 98 61 gives length
    // 3 and keeps the "a".
    if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return {k, 0, false};
    // E2 86 97 grows from 0x2 to 0x86 to 0x2197.
    scalar = (scalar << 6) | (next & 0x3F);
  }
  return {length, scalar, true};
}

}  // namespace

std::string replacingIllFormedUtf8(std::string_view bytes) {
  size_t i = 0;
  // Most text is ASCII or already well formed: copy it once.
  while (i < bytes.size()) {
    Step step = decodeOne(bytes, i);
    if (!step.valid) break;
    i += step.length;
  }
  if (i == bytes.size()) return std::string(bytes);
  // Everything before `i` has been checked, so the second loop resumes at the first bad sequence.
  std::string result(bytes.substr(0, i));
  while (i < bytes.size()) {
    Step step = decodeOne(bytes, i);
    if (step.valid) {
      result.append(bytes.substr(i, step.length));
    } else {
      result.append("\xEF\xBF\xBD");
    }
    i += step.length;
  }
  return result;
}

bool isWellFormedUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    // ASCII, eight bytes at a time.
    if (bytes.size() - i >= 8) {
      uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      if ((word & 0x8080808080808080) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<uint8_t>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    Step step = decodeOne(bytes, i);
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

Utf8Scalar utf8ScalarAt(std::string_view wellFormed, size_t i) {
  Step step = decodeOne(wellFormed, i);
  return {step.scalar, step.length};
}

size_t utf8ScalarBefore(std::string_view wellFormed, size_t end) {
  size_t start = end - 1;
  while (start > 0 && (static_cast<uint8_t>(wellFormed[start]) & 0xC0) == 0x80) --start;
  return start;
}

std::optional<std::u32string> decodeUtf8(std::string_view bytes) {
  std::u32string scalars;
  for (size_t i = 0; i < bytes.size();) {
    Step step = decodeOne(bytes, i);
    if (!step.valid) return std::nullopt;
    scalars.push_back(step.scalar);
    i += step.length;
  }
  return scalars;
}

// The lead byte takes the highest bits and each later byte six more: U+2197 becomes E0|2, 80|06,
// 80|17, that is E2 86 97.
std::string encodeUtf8(std::u32string_view scalars) {
  std::string out;
  for (char32_t c : scalars) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace orvalise::archive
