// The real helper's check of Launch at Login (--validate-launch-at-login),
// which registers it and removes it again: it needs no screen, flushes the
// autostart entry and the directories it makes, and leaves nothing behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "tests/menubar_fixture.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace orvalise::testing {
namespace {

using namespace std::chrono_literals;
using namespace menubar;

TEST_F(HelperDesktop, ValidationNeedsNoScreenAndLeavesNoAutostartEntry) {
  RunOptions options = options_;
  options.unsetEnvironment.push_back("DISPLAY");
  options.timeout = 20s;
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{binary("orvalise-menubar"), "--validate-launch-at-login"},
        {binary("orvalise-menubar"), "ignored", "--validate-launch-at-login"}}) {
    RunResult result = run(argv, options);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "Launch at Login registration is available.\n");
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(std::filesystem::exists(autostartEntry()));
    // The directories it made for the entry go with the entry.
    EXPECT_EQ(listDirectory(scratch_.at("home")), std::vector<std::string>{});
  }
  EXPECT_TRUE(opened().empty());
}

// The entry is flushed before it gets its name, and its directory after it;
// a failed flush fails the validation and leaves nothing behind.
TEST_F(HelperDesktop, ValidationFlushesTheEntryAndFailsWhenAFlushFails) {
  struct Case {
    const char* name;
    const char* injection;  // strace's fault injection, or empty
    int exitStatus;
  } cases[] = {
      {"flushes succeed", "", 0},
      {"the entry's flush fails", "fsync:error=EIO:when=1", 1},
      {"the directory's flush fails", "fsync:error=EIO:when=2", 1},
      {"a new directory's flush fails", "fsync:error=EIO:when=3", 1},
      {"the flush after removing the entry fails", "fsync:error=EIO:when=5", 1},
  };
  const std::string home = scratch_.at("home");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string trace = scratch_.at("trace");
    std::filesystem::remove(trace);
    std::vector<std::string> argv{"strace", "-f", "-y", "-qq", "-o", trace, "-e",
                                  "trace=fsync,renameat2,rename,unlink,mkdir,rmdir"};
    if (c.injection[0]) argv.insert(argv.end(), {"-e", std::string("inject=") + c.injection});
    argv.insert(argv.end(), {binary("orvalise-menubar"), "--validate-launch-at-login"});
    RunOptions options = options_;
    options.timeout = 60s;
    // LeakSanitizer cannot stop the world of a traced process.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    options.environment["ASAN_OPTIONS"] = std::string(sanitizer ? sanitizer : "") + ":detect_leaks=0";
    RunResult result = run(argv, options);
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result.err;
    EXPECT_EQ(listDirectory(home), std::vector<std::string>{}) << "validation left something in the home directory";
    std::vector<std::string> calls = lines(readIfPresent(trace));
    // The first such call at or after `from`; calls.size() when there is none.
    auto position = [&](const std::string& call, const std::string& path, long from = 0) {
      auto found = std::find_if(calls.begin() + from, calls.end(), [&](const std::string& line) {
        return line.find(call + "(") != std::string::npos && line.find(path) != std::string::npos;
      });
      return static_cast<long>(found - calls.begin());
    };
    const std::string autostart = home + "/.config/autostart";
    const auto stagingFlushed = position("fsync", autostart + "/.orvalise-menubar.desktop-");
    const auto named = position("renameat2", "RENAME_NOREPLACE");
    const auto directoryFlushed = position("fsync", autostart + ">)");
    if (c.exitStatus == 0) {
      EXPECT_LT(stagingFlushed, named);
      EXPECT_LT(named, directoryFlushed);
      // The new directories' names are flushed too, before the entry goes.
      const auto removed = position("unlink", autostart + "/orvalise-menubar.desktop", named);
      EXPECT_LT(directoryFlushed, removed);
      EXPECT_LT(position("fsync", home + ">)"), removed);
      EXPECT_LT(position("fsync", home + "/.config>)"), removed);
      EXPECT_LT(removed, static_cast<long>(calls.size()));
      EXPECT_EQ(result.out, "Launch at Login registration is available.\n");
    } else {
      EXPECT_EQ(result.err.rfind("Launch at Login validation failed: Could not flush \"", 0), 0u) << result.err;
      EXPECT_NE(result.err.find("Input/output error"), std::string::npos) << result.err;
    }
  }
}

TEST_F(HelperDesktop, ValidationReportsAnAutostartDirectoryThatCannotBeMade) {
  writeFile(scratch_.at("home/.config"), "not a directory");
  RunOptions options = options_;
  options.timeout = 20s;
  RunResult result = run({binary("orvalise-menubar"), "--validate-launch-at-login"}, options);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Launch at Login validation failed: Could not create directory \"" + scratch_.at("home") +
                            "/.config\": Not a directory\n");
}

}  // namespace
}  // namespace orvalise::testing
