/*
 * Checks the XDG fallback order against maps that take the place of the environment, so the
 * variables of the machine running the tests cannot change the results.
 */
#include "platform/desktop/user_directories_xdg.h"

#include <gtest/gtest.h>

#include <map>

namespace orvalise::platform {
namespace {

std::optional<std::string> cacheFor(const std::map<std::string, std::string>& variables) {
  return xdgCacheDirectory([&](const char* name) -> const char* {
    auto found = variables.find(name);
    // A missing key becomes null, as getenv reports an unset variable, while a key with an empty
    // value stays an empty string. The pointer belongs to the map, which outlives the call.
    return found == variables.end() ? nullptr : found->second.c_str();
  });
}

TEST(XdgCacheDirectory, FollowsTheXdgBaseDirectoryRules) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> variables;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"the variable wins", {{"XDG_CACHE_HOME", "/c"}, {"HOME", "/h"}}, "/c"},
      {"home without the variable", {{"HOME", "/h"}}, "/h/.cache"},
      {"a relative variable is ignored", {{"XDG_CACHE_HOME", "c"}, {"HOME", "/h"}}, "/h/.cache"},
      {"an empty variable is ignored", {{"XDG_CACHE_HOME", ""}, {"HOME", "/h"}}, "/h/.cache"},
      {"a relative home gives nothing", {{"HOME", "h"}}, std::nullopt},
      {"nothing set", {}, std::nullopt},
  };
  // The case name is printed on failure, since the two paths alone would not tell which rule
  // broke.
  for (const Case& c : cases) EXPECT_EQ(cacheFor(c.variables), c.expected) << c.name;
}

TEST(XdgConfigDirectory, FollowsTheSameRulesWithItsOwnVariable) {
  auto configFor = [](const std::map<std::string, std::string>& variables) {
    return xdgConfigDirectory([&](const char* name) -> const char* {
      auto found = variables.find(name);
      return found == variables.end() ? nullptr : found->second.c_str();
    });
  };
  // XDG_CACHE_HOME is a decoy: if the wrong variable were read, the result would be /x.
  EXPECT_EQ(configFor({{"XDG_CONFIG_HOME", "/c"}, {"XDG_CACHE_HOME", "/x"}, {"HOME", "/h"}}), "/c");
  EXPECT_EQ(configFor({{"XDG_CACHE_HOME", "/x"}, {"HOME", "/h"}}), "/h/.config");
  EXPECT_EQ(configFor({{"XDG_CONFIG_HOME", "c"}, {"HOME", "/h"}}), "/h/.config");
  // The relative value is ignored and there is no HOME to fall back on, so nothing is left.
  EXPECT_EQ(configFor({{"XDG_CONFIG_HOME", "c"}}), std::nullopt);
}

}  // namespace
}  // namespace orvalise::platform
