#include <CoreFoundation/CoreFoundation.h>

#include "platform/text/character_class.h"

namespace orvalise::platform {
namespace {

// The predefined sets belong to CoreFoundation (never released) and are
// immutable, so any thread may ask them.
bool isMember(CFCharacterSetPredefinedSet set, char32_t scalar) {
  return CFCharacterSetIsLongCharacterMember(CFCharacterSetGetPredefined(set), static_cast<UTF32Char>(scalar));
}

}  // namespace

// U+0009 to U+000D and U+0085 are controls and white space both, decided
// here: Apple documents only the tab among the controls of its white space
// sets. CoreFoundation's white space runs from U+2000 to U+200B, and U+200B
// ZERO WIDTH SPACE has been a format character since Unicode 4.0.1: format
// characters refuse a title rather than being trimmed from it.
bool system_character_class::isWhiteSpaceOrNewline(char32_t scalar) {
  if ((scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x85) return true;
  return isMember(kCFCharacterSetWhitespaceAndNewline, scalar) && !isMember(kCFCharacterSetControl, scalar);
}

// Documented as general categories Cc and Cf.
bool system_character_class::isControlOrFormat(char32_t scalar) { return isMember(kCFCharacterSetControl, scalar); }

}  // namespace orvalise::platform
