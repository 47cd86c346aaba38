#pragma once

namespace orvalise::platform {

// The two classes of Unicode scalar values that board titles are defined by,
// from the system's own character data where it has them (CoreFoundation on
// a Mac) and from utf8proc elsewhere.

namespace system_character_class {
// What the system's tables say, for any scalar value.
bool isWhiteSpaceOrNewline(char32_t scalar);
bool isControlOrFormat(char32_t scalar);
}  // namespace system_character_class

// White space and line breaks: general categories Zs, Zl and Zp, and U+0009
// to U+000D and U+0085.
// ASCII is answered here, as every backend answers it: titles are mostly
// ASCII, and a lookup in the system's tables costs more than the rest of a
// title's check.
inline bool isWhiteSpaceOrNewline(char32_t scalar) {
  if (scalar < 0x80) return scalar == 0x20 || (scalar >= 0x09 && scalar <= 0x0D);
  return system_character_class::isWhiteSpaceOrNewline(scalar);
}

// Controls and formats: general categories Cc and Cf.
inline bool isControlOrFormat(char32_t scalar) {
  if (scalar < 0x80) return scalar < 0x20 || scalar == 0x7F;
  return system_character_class::isControlOrFormat(scalar);
}

}  // namespace orvalise::platform
