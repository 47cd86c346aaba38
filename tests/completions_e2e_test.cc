// The shell completions as the shells run them: bash's completion functions
// called the way bash calls them, fish's through its own `complete -C`, both
// on a real snapshot whose board ids come from the archive tool's catalog.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

#include "tests/fixtures/fixture_database.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace orvalise::testing {
namespace {

const std::string sourceDir = ORVALISE_SOURCE_DIR;
constexpr const char* kPlans = "6f1c2b8e-3d4a-4c5b-9e7f-0a1b2c3d4e5f";
constexpr const char* kSketch = "c3d4e5f6-a7b8-4c9d-8e0f-1a2b3c4d5e6f";
constexpr const char* kDeleted = "b7e2a9c4-1f3d-4e6a-8b5c-9d0e1f2a3b4c";

std::set<std::string> linesOf(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty()) lines.insert(line);
  }
  return lines;
}

// A scratch folder with a snapshot of two live boards and a deleted one, a
// folder whose name has a space, a file, and the programs under their
// installed names on PATH (the archive tool being the build that accepts
// the fixture schema).
class Completions : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir(scratch.at("bin").c_str(), 0755);
    ::mkdir(scratch.at("live").c_str(), 0755);
    ::mkdir(scratch.at("my boards").c_str(), 0755);
    writeFile(scratch.at("notes.txt"), "notes");
    ASSERT_EQ(
        ::symlink(binary("orvalise-archive-helper-fixture").c_str(), scratch.at("bin/orvalise-archive-helper").c_str()),
        0);
    ASSERT_EQ(::symlink(binary("orvalise-helper").c_str(), scratch.at("bin/orvalise-helper").c_str()), 0);
    {
      FixtureDatabase live(scratch.at("live/boards.db"));
      live.keepInWal();
      live.addBoard(kPlans, boardData("Plans"), 700000000.0);
      live.addBoard(kSketch, boardData("Sketch"), 600000000.0);
      live.addBoard(kDeleted, boardData("Gone"), 500000000.0, 1);
    }
    takeSnapshot(scratch.at("live/boards.db"), scratch.at("snap"));
  }

  RunOptions options() const {
    RunOptions options;
    options.environment["PATH"] = scratch.at("bin") + ":" + std::getenv("PATH");
    return options;
  }

  // What bash offers for the words typed, the last one being completed:
  // COMP_WORDS and COMP_CWORD set, then the function `complete -p` names
  // called with the command, the word and the one before it.
  std::set<std::string> bash(const std::vector<std::string>& words) const {
    const std::string script =
        "source \"$0/completions/bash/orvalise-archive-helper\"\n"
        "source \"$0/completions/bash/orvalise-helper\"\n"
        "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1))\n"
        "function=$(complete -p \"$1\" | sed -n 's/.* -F \\([^ ]*\\) .*/\\1/p')\n"
        "\"$function\" \"$1\" \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
        "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    std::vector<std::string> argv = {"bash", "--norc", "-c", script, sourceDir};
    argv.insert(argv.end(), words.begin(), words.end());
    RunResult result = run(argv, options());
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, "");
    return linesOf(result.out);
  }

  // What fish offers for the command line, without the descriptions.
  std::set<std::string> fish(const std::string& line) const {
    RunResult result = run({"fish", "--no-config", "-c",
                            "source $argv[1]/completions/fish/orvalise-archive-helper.fish; "
                            "source $argv[1]/completions/fish/orvalise-helper.fish; "
                            "complete -C $argv[2] | string replace -r '\\t.*' ''; true",
                            sourceDir, line},
                           options());
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, "");
    return linesOf(result.out);
  }

  ScratchDir scratch;
};

// The commands the archive tool's own usage text lists.
std::set<std::string> usageCommands() {
  RunResult usage = run({binary("orvalise-archive-helper")});
  std::set<std::string> commands;
  const std::regex line(R"(^  orvalise-archive-helper (\w+) )");
  std::istringstream stream(usage.err);
  for (std::string text; std::getline(stream, text);) {
    std::smatch match;
    if (std::regex_search(text, match, line)) commands.insert(match[1]);
  }
  return commands;
}

TEST_F(Completions, OfferTheCommandsTheUsageTextLists) {
  const std::set<std::string> commands = usageCommands();
  ASSERT_GE(commands.size(), 4u);
  EXPECT_EQ(bash({"orvalise-archive-helper", ""}), commands);
  EXPECT_EQ(fish("orvalise-archive-helper "), commands);
  const std::string zsh = readFile(sourceDir + "/completions/zsh/_orvalise-archive-helper");
  for (const std::string& command : commands) EXPECT_NE(zsh.find("'" + command + ":"), std::string::npos) << command;
}

// Each case: the words typed after the command, the last being completed
// ("S" stands for the scratch folder), and what must be offered.
struct Case {
  const char* what;
  std::vector<std::string> words;
  std::set<std::string> offered;
};

TEST_F(Completions, BashOffersWhatEachOperandTakes) {
  const std::string s = scratch.path();
  const std::vector<Case> cases = {
      {"a command by its start", {"orvalise-archive-helper", "cat"}, {"catalog"}},
      {"the options", {"orvalise-archive-helper", "--"}, {"--help", "--version"}},
      {"the live database: files and folders",
       {"orvalise-archive-helper", "snapshot", s + "/live/boards.db"},
       {s + "/live/boards.db", s + "/live/boards.db-wal", s + "/live/boards.db-shm"}},
      {"a snapshot: folders only",
       {"orvalise-archive-helper", "catalog", s + "/"},
       {s + "/bin", s + "/live", s + "/my boards", s + "/snap"}},
      {"a folder whose name has a space", {"orvalise-archive-helper", "catalog", s + "/my"}, {s + "/my boards"}},
      {"the live boards of the snapshot", {"orvalise-archive-helper", "extract", s + "/snap", ""}, {kPlans, kSketch}},
      {"a board by its start", {"orvalise-archive-helper", "assets", s + "/snap", "6f"}, {kPlans}},
      {"no boards where there is no snapshot", {"orvalise-archive-helper", "extract", s + "/live", ""}, {}},
      {"the records' file", {"orvalise-archive-helper", "extract", s + "/snap", kPlans, s + "/no"}, {s + "/notes.txt"}},
      {"Freeform's Assets folder", {"orvalise-archive-helper", "assets", s + "/snap", kPlans, s + "/l"}, {s + "/live"}},
      {"nothing after the last operand", {"orvalise-archive-helper", "catalog", s + "/snap", ""}, {}},
      {"nothing for an unknown command", {"orvalise-archive-helper", "list", ""}, {}},
      {"the capture file", {"orvalise-helper", s + "/n"}, {s + "/notes.txt"}},
      {"the capture tool's options", {"orvalise-helper", "--v"}, {"--version"}},
      {"one operand only", {"orvalise-helper", s + "/notes.txt", ""}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(bash(c.words), c.offered) << c.what;
}

TEST_F(Completions, BashRegistersForBothPrograms) {
  RunResult result = run({"bash", "--norc", "-c",
                          "source \"$0/completions/bash/orvalise-archive-helper\"; "
                          "source \"$0/completions/bash/orvalise-helper\"; complete -p",
                          sourceDir});
  EXPECT_NE(result.out.find("complete -F _orvalise_archive_helper orvalise-archive-helper"), std::string::npos);
  EXPECT_NE(result.out.find("complete -F _orvalise_helper orvalise-helper"), std::string::npos);
}

TEST_F(Completions, FishOffersTheBoardsFoldersAndFiles) {
  const std::string s = scratch.path();
  EXPECT_EQ(fish("orvalise-archive-helper extract " + s + "/snap "), (std::set<std::string>{kPlans, kSketch}));
  EXPECT_EQ(fish("orvalise-archive-helper catalog " + s + "/my"), (std::set<std::string>{s + "/my boards/"}));
  EXPECT_EQ(fish("orvalise-archive-helper snapshot " + s + "/no"), (std::set<std::string>{s + "/notes.txt"}));
  EXPECT_EQ(fish("orvalise-archive-helper --v"), (std::set<std::string>{"--version"}));
  EXPECT_EQ(fish("orvalise-helper " + s + "/no"), (std::set<std::string>{s + "/notes.txt"}));
  EXPECT_EQ(fish("orvalise-archive-helper catalog " + s + "/snap "), (std::set<std::string>{}));
}

}  // namespace
}  // namespace orvalise::testing
