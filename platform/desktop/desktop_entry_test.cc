/*
 * Checks the parser with a table of whole entry texts, looking only at the raw value of one key,
 * then checks the two value readers on short literals. The table covers whitespace, line endings,
 * repeated keys and groups, and texts that must be rejected outright.
 */
#include "platform/desktop/desktop_entry.h"

#include <gtest/gtest.h>

namespace orvalise::platform {
namespace {

// Each expectation is what GLib 2.74's key-file reader makes of the same text.
TEST(DesktopEntry, ReadsTheDesktopEntryGroupAsGLibDoes) {
  struct Case {
    const char* text;
    std::optional<std::string> hidden;  // the raw value of Hidden
    bool readable = true;
  } cases[] = {
      {"[Desktop Entry]\nHidden=true\n", "true"},
      {"[Desktop Entry]\nHidden = true\n", "true"},
      {"[Desktop Entry]\n\tHidden\t=\ttrue  \n", "true  "},
      {"  # comment\n\n[Desktop Entry]\n  Hidden=true\n", "true"},
      {"  [Desktop Entry]  \r\nHidden=true\r\n", "true"},
      {"[Desktop Entry]\nHidden=true\nHidden=false\n", "false"},
      {"[Desktop Entry]\nHidden=false\n[Other]\nHidden=true\n", "false"},
      {"[Desktop Entry]\n[Other]\nHidden=true\n[Desktop Entry]\nHidden=1\n", "1"},
      {"[Desktop Entry]\nHidden[de]=true\nHid den=true\n", std::nullopt},
      {"[Desktop Entry]\nHidden =\n", ""},
      {"", std::nullopt, false},
      {"# only a comment\n", std::nullopt, false},
      {"Hidden=true\n[Desktop Entry]\n", std::nullopt, false},
      {"[Other]\nA=b\n[Desktop Entry]\nHidden=false\n", std::nullopt, false},
      {"[Desktop Entry]\ngarbage line\n", std::nullopt, false},
      {"[Desktop Entry]\n=x\n", std::nullopt, false},
      {"[Desktop Entry\nHidden=true\n", std::nullopt, false},
      {"[Desktop Entry] x\nHidden=true\n", std::nullopt, false},
      {"[]\nHidden=true\n", std::nullopt, false},
  };
  for (const Case& c : cases) {
    // Adds the entry's text to a failure message, since all the cases share the same assertions.
    SCOPED_TRACE(c.text);
    std::optional<std::map<std::string, std::string>> keys = desktopEntryKeys(c.text);
    ASSERT_EQ(keys.has_value(), c.readable);
    // A rejected text has no map to search, and the assertion above has already confirmed the
    // rejection was expected.
    if (!keys) continue;
    auto found = keys->find("Hidden");
    // An absent key compares as nullopt, which differs from a present but empty value:
    // "Hidden[de]" must not count as Hidden, while "Hidden =" must give "".
    EXPECT_EQ(found == keys->end() ? std::nullopt : std::optional<std::string>(found->second), c.hidden);
  }
}

TEST(DesktopEntry, BooleansAndStrings) {
  for (const char* yes : {"true", "1", "true  ", "true\t"}) EXPECT_EQ(desktopEntryBoolean(yes), true) << yes;
  for (const char* no : {"false", "0", "false "}) EXPECT_EQ(desktopEntryBoolean(no), false) << no;
  // " true" fails here because only trailing whitespace is trimmed; leading whitespace is removed
  // earlier, when the keys are read.
  for (const char* neither : {"True", "FALSE", "yes", "no", "", " true", "truex"}) {
    EXPECT_EQ(desktopEntryBoolean(neither), std::nullopt) << neither;
  }
  EXPECT_EQ(desktopEntryString(R"(\\"a b\\"\s)"), "\\\"a b\\\" ");
  // Pairs are taken from the left: the first two backslashes make one, and the third belongs to
  // the n, giving a backslash, newline, tab and carriage return.
  EXPECT_EQ(desktopEntryString(R"(\\\n\t\r)"), "\\\n\t\r");
  EXPECT_EQ(desktopEntryString(R"(a\qb)"), "a\\qb");
  EXPECT_EQ(desktopEntryString("a\\"), "a");
}

}  // namespace
}  // namespace orvalise::platform
