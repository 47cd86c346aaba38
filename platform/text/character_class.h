#pragma once

namespace orvalise::platform {

// The two classes of Unicode scalar values that board titles are defined by,
// from the system's own character data where it has them (CoreFoundation on
// a Mac) and from utf8proc elsewhere.

// White space and line breaks: general categories Zs, Zl and Zp, and U+0009
// to U+000D and U+0085.
bool isWhiteSpaceOrNewline(char32_t scalar);

// Controls and formats: general categories Cc and Cf.
bool isControlOrFormat(char32_t scalar);

}  // namespace orvalise::platform
