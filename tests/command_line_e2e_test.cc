// Every program reads its options the way Unix tools do: --help and -h, and
// --version, answer on standard output with status 0 and touch nothing, with
// or without a display; any other option is a usage error (status 2, usage
// on standard error), except for the menu-bar helper, which ignores what it
// does not know. After "--" nothing is an option.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace orvalise::testing {
namespace {

struct Program {
  const char* name;
  bool ignoresUnknownOptions;
  const char* usageStart;  // how its usage begins
};

constexpr Program kPrograms[] = {
    {"orvalise-archive-helper", false, "Usage:\n  orvalise-archive-helper snapshot "},
    {"orvalise-helper", false, "Usage: orvalise-helper /path/to/selection.orvalise\n"},
    {"orvalise-mac", false, "usage: orvalise-mac bridge\n"},
    {"orvalise-menubar", true, "Usage: orvalise-menubar\n"},
};

// No display at all, and one named that no server answers for.
std::vector<RunOptions> displays(const ScratchDir& scratch) {
  RunOptions none;
  none.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY"};
  RunOptions unanswered;
  unanswered.environment["DISPLAY"] = ":9999";
  unanswered.unsetEnvironment = {"WAYLAND_DISPLAY"};
  std::vector<RunOptions> all{none, unanswered};
  for (RunOptions& options : all) {
    options.workingDirectory = scratch.at("here");
    options.environment["HOME"] = scratch.at("home");
    options.environment["XDG_CONFIG_HOME"] = scratch.at("home/config");
    options.environment["XDG_CACHE_HOME"] = scratch.at("home/cache");
    options.environment["XDG_RUNTIME_DIR"] = scratch.at("home/runtime");
    options.timeout = std::chrono::seconds(60);
  }
  return all;
}

TEST(CommandLineTest, EveryProgramAnswersHelpAndVersionAndRefusesUnknownOptions) {
  ScratchDir scratch;
  for (const char* folder : {"here", "home"}) ASSERT_EQ(run({"mkdir", scratch.at(folder)}).exitStatus, 0);
  for (const RunOptions& options : displays(scratch)) {
    for (const Program& program : kPrograms) {
      const std::string binaryPath = binary(program.name);
      const std::string display = options.environment.count("DISPLAY") ? "DISPLAY=:9999" : "no DISPLAY";
      for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(std::string(program.name) + " " + option + ", " + display);
        RunResult help = run({binaryPath, option}, options);
        EXPECT_EQ(help.exitStatus, 0);
        EXPECT_TRUE(help.out.starts_with(program.usageStart)) << help.out;
        EXPECT_EQ(help.err, "");
        // The usage of a wrong call and of --help are the same text.
        if (!program.ignoresUnknownOptions) {
          RunResult wrong = run({binaryPath, "--no-such-option"}, options);
          EXPECT_EQ(help.out, wrong.err);
        }
      }
      for (const std::vector<std::string>& call :
           {std::vector<std::string>{"--version"}, {"bridge", "--version"}, {"--bogus", "--version"}}) {
        SCOPED_TRACE(std::string(program.name) + " " + call[0] + ", " + display);
        std::vector<std::string> argv{binaryPath};
        argv.insert(argv.end(), call.begin(), call.end());
        RunResult version = run(argv, options);
        EXPECT_EQ(version.exitStatus, 0);
        EXPECT_EQ(version.out, std::string(program.name) + " " + ORVALISE_VERSION + "\n");
        EXPECT_EQ(version.err, "");
      }
      // Help that never arrived (standard output open for reading only) is
      // no success.
      EXPECT_EQ(runRedirected("1</dev/null", {binaryPath, "--help"}).exitStatus, 1) << program.name;
      if (program.ignoresUnknownOptions) continue;
      for (const std::vector<std::string>& call :
           {std::vector<std::string>{"-x"}, {"-"}, {"--help=1"}, {"-help"}, {"catalog", "-v", scratch.at("here")},
            {scratch.at("here/out"), "--force"}, {"forget-browsers", "-f"}, {"bridge", "--port=1"}}) {
        SCOPED_TRACE(std::string(program.name) + " " + call[0] + ", " + display);
        std::vector<std::string> argv{binaryPath};
        argv.insert(argv.end(), call.begin(), call.end());
        RunResult refused = run(argv, options);
        EXPECT_EQ(refused.exitStatus, 2);
        EXPECT_EQ(refused.out, "");
        EXPECT_TRUE(refused.err.starts_with(program.usageStart)) << refused.err;
      }
    }
    // Nothing was made, neither where they ran nor in the user's folders.
    EXPECT_EQ(listDirectory(scratch.at("here")), std::vector<std::string>{});
    EXPECT_EQ(listDirectory(scratch.at("home")), std::vector<std::string>{});
  }
}

// The helper leaves Qt's options (-display and the like) alone instead of
// handing them to Qt: without a display it says so, as without any option.
TEST(CommandLineTest, TheMenuBarHelperIgnoresOptionsItDoesNotKnow) {
  ScratchDir scratch;
  for (const char* folder : {"here", "home"}) ASSERT_EQ(run({"mkdir", scratch.at(folder)}).exitStatus, 0);
  RunOptions options = displays(scratch).front();
  RunResult plain = run({binary("orvalise-menubar")}, options);
  EXPECT_EQ(plain.exitStatus, 1);
  for (const std::vector<std::string>& call : {std::vector<std::string>{"-display", ":9999"}, {"--bogus"}, {"-"}}) {
    SCOPED_TRACE(call[0]);
    std::vector<std::string> argv{binary("orvalise-menubar")};
    argv.insert(argv.end(), call.begin(), call.end());
    RunResult result = run(argv, options);
    EXPECT_EQ(result.exitStatus, plain.exitStatus);
    EXPECT_EQ(result.err, plain.err);
  }
}

// After "--" a word that starts with "-" is an operand, here the snapshot
// directory that is not there.
TEST(CommandLineTest, AfterDoubleDashEveryWordIsAnOperand) {
  ScratchDir scratch;
  RunOptions options;
  options.workingDirectory = scratch.path();
  RunResult result = run({binary("orvalise-archive-helper"), "catalog", "--", "-snap"}, options);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(result.err.starts_with("Orvalise archive helper failed: ")) << result.err;
  EXPECT_NE(result.err.find("\"-snap\""), std::string::npos) << result.err;
}

}  // namespace
}  // namespace orvalise::testing
