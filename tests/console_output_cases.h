#pragma once

// What the console-output tests share: a snapshot of a one-board database
// and the commands whose report, failure line or usage text is all they
// write to the console, each tried with that stream unwritable.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/fixtures/fixture_database.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace orvalise::testing::console_output {

inline constexpr const char* kPrefix = "Orvalise archive helper failed: ";
inline constexpr const char* kBoard = "aaaaaaaa-0000-0000-0000-000000000001";

// The failure line of a report that could not be written for `reason`.
inline std::string outputRefused(const std::string& reason) {
  return std::string(kPrefix) + "Could not write to standard output: " + reason + "\n";
}

struct ConsoleCase {
  std::string name;
  int stream;  // the descriptor made unwritable: 1 for the report, 2 for the failure line or the usage text
  std::vector<std::string> argv;

  // Standard error after the write failed for `reason`: a lost report is
  // told there, a line lost there itself goes nowhere.
  std::string err(const std::string& reason) const { return stream == 1 ? outputRefused(reason) : ""; }
};

// A scratch directory holding boards.db and its snapshot "snap".
class ConsoleScene {
 public:
  ConsoleScene() {
    {
      FixtureDatabase db(at("boards.db"));
      db.addBoard(kBoard, boardData("Board"), 1.0);
    }
    takeSnapshot(at("boards.db"), at("snap"));
  }
  std::string at(std::string_view name) const { return scratch_.at(name); }

  // Each fails (status 1) when its stream cannot be written.
  std::vector<ConsoleCase> cases() const {
    const std::string tool = binary("orvalise-archive-helper-fixture");
    return {
        {"catalog", 1, {tool, "catalog", at("snap")}},
        {"snapshot's report", 1, {tool, "snapshot", at("boards.db"), at("snap2")}},
        {"extract's report", 1, {tool, "extract", at("snap"), kBoard, at("out.json")}},
        {"the failure line", 2, {tool, "catalog", at("nothing")}},
        {"the usage text", 2, {tool, "help"}},
    };
  }

  // The outputs written by cases() are complete: only the report was lost.
  void expectOutputsWhole() const {
    EXPECT_EQ(snapshotDrift(at("snap2")), "");
    EXPECT_EQ(readFile(at("out.json")).back(), '}');
  }

 private:
  ScratchDir scratch_;
};

}  // namespace orvalise::testing::console_output
