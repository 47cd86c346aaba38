#include "platform/text/character_class.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace orvalise::platform {
namespace {

// One table for every backend: the Mac's CoreFoundation sets and utf8proc
// elsewhere must put each of these in the same classes.
TEST(CharacterClassTest, EveryBackendAgreesOnTheTitleClasses) {
  struct Case {
    char32_t scalar;
    bool whiteSpace;
    bool controlOrFormat;
  } cases[] = {
      // white space and line breaks, the ASCII and C1 ones controls too
      {0x0009, true, true},
      {0x000A, true, true},
      {0x000B, true, true},
      {0x000C, true, true},
      {0x000D, true, true},
      {0x0085, true, true},
      {0x0020, true, false},
      {0x00A0, true, false},
      {0x1680, true, false},
      {0x2000, true, false},
      {0x200A, true, false},
      {0x2028, true, false},
      {0x2029, true, false},
      {0x202F, true, false},
      {0x205F, true, false},
      {0x3000, true, false},
      // controls
      {0x0000, false, true},
      {0x0008, false, true},
      {0x000E, false, true},
      {0x001F, false, true},
      {0x007F, false, true},
      {0x0080, false, true},
      {0x009F, false, true},
      // formats, among them former spaces (U+200B, U+180E)
      {0x00AD, false, true},
      {0x061C, false, true},
      {0x180E, false, true},
      {0x200B, false, true},
      {0x200D, false, true},
      {0x200E, false, true},
      {0x202E, false, true},
      {0x2060, false, true},
      {0xFEFF, false, true},
      {0xFFF9, false, true},
      {0xE0001, false, true},
      // neither
      {U'a', false, false},
      {U'~', false, false},
      {0x00E9, false, false},
      {0x2197, false, false},
      {0x4E2D, false, false},
      {0xE000, false, false},
      {0xFFFD, false, false},
      {0x1F600, false, false},
  };
  for (const Case& c : cases) {
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(c.scalar));
    EXPECT_EQ(isWhiteSpaceOrNewline(c.scalar), c.whiteSpace) << name;
    EXPECT_EQ(isControlOrFormat(c.scalar), c.controlOrFormat) << name;
    EXPECT_EQ(system_character_class::isWhiteSpaceOrNewline(c.scalar), c.whiteSpace) << name;
    EXPECT_EQ(system_character_class::isControlOrFormat(c.scalar), c.controlOrFormat) << name;
  }
}

// The answers kept for ASCII must be the system's, byte for byte.
TEST(CharacterClassTest, AsciiAnswersAreTheSystems) {
  for (char32_t scalar = 0; scalar < 0x80; ++scalar) {
    EXPECT_EQ(isWhiteSpaceOrNewline(scalar), system_character_class::isWhiteSpaceOrNewline(scalar))
        << static_cast<unsigned>(scalar);
    EXPECT_EQ(isControlOrFormat(scalar), system_character_class::isControlOrFormat(scalar))
        << static_cast<unsigned>(scalar);
  }
}

}  // namespace
}  // namespace orvalise::platform
