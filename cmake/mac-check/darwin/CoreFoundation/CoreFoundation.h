// The part of CoreFoundation our C++ calls, declared as Apple documents it:
// the base types and the predefined character sets.
#pragma once

#include <stdint.h>

extern "C" {

typedef unsigned char Boolean;
typedef uint32_t UTF32Char;
typedef long CFIndex;

typedef const struct __CFCharacterSet* CFCharacterSetRef;

typedef enum : CFIndex {
  kCFCharacterSetControl = 1,
  kCFCharacterSetWhitespaceAndNewline = 3,
} CFCharacterSetPredefinedSet;

// Follows the Get rule: the set is CoreFoundation's, not the caller's.
CFCharacterSetRef CFCharacterSetGetPredefined(CFCharacterSetPredefinedSet theSetIdentifier);
Boolean CFCharacterSetIsLongCharacterMember(CFCharacterSetRef theSet, UTF32Char theChar);
}
