// The progress line of the real tool in a real pseudo-terminal (forkpty), on
// work slowed by a preloaded slow disk so that it lasts a few seconds; and
// the same work with standard error in a file or a pipe, where nothing of the
// line may appear.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <numeric>
#include <cstdio>
#include <optional>
#include <regex>

#include "tests/fixtures/fixture_database.h"
#include "tests/fixtures/live_freeform.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace orvalise::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDelay = "40";  // milliseconds per block read or copied
constexpr const char* kErase = "\r\x1b[K";

std::map<std::string, std::string> slowDisk() {
  return {{"LD_PRELOAD", ORVALISE_SLOW_READS_LIBRARY},
          {"ORVALISE_TEST_READ_DELAY_MS", kDelay},
          {"ASAN_OPTIONS", sanitizerOptionsWith("verify_asan_link_order=0")}};
}

struct TerminalRun {
  std::string screen;  // every byte the terminal received
  int exitStatus = -1;
  std::chrono::steady_clock::duration took{};
};

struct TerminalOptions {
  // Standard error goes to this file instead of the terminal.
  std::optional<std::string> standardErrorFile;
  // Ctrl-C is typed once the screen shows this.
  std::optional<std::string> interruptAfter;
};

// Runs the program with a pseudo-terminal 100 columns wide as its
// controlling terminal and standard input, output and error.
TerminalRun runInTerminal(const std::vector<std::string>& argv, const TerminalOptions& options = {}) {
  struct winsize size = {24, 100, 0, 0};
  int master = -1;
  auto started = std::chrono::steady_clock::now();
  pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
  if (child == 0) {
    for (const auto& [name, value] : slowDisk()) ::setenv(name.c_str(), value.c_str(), 1);
    if (options.standardErrorFile) {
      int file = ::open(options.standardErrorFile->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (file < 0 || ::dup2(file, STDERR_FILENO) < 0) ::_exit(125);
    }
    std::vector<char*> arguments;
    for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    ::execv(arguments[0], arguments.data());
    ::_exit(127);
  }
  TerminalRun result;
  if (child < 0) {
    ADD_FAILURE() << "forkpty: " << std::strerror(errno);
    return result;
  }
  bool interrupted = false;
  for (;;) {
    struct pollfd ready = {master, POLLIN, 0};
    if (::poll(&ready, 1, 60000) <= 0) {
      ADD_FAILURE() << "the terminal stayed silent for a minute";
      ::kill(child, SIGKILL);
      break;
    }
    char buffer[4096];
    ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO: the program and its terminal are gone
    result.screen.append(buffer, static_cast<size_t>(got));
    if (options.interruptAfter && !interrupted && result.screen.find(*options.interruptAfter) != std::string::npos) {
      // As a user does: the terminal sends SIGINT to the foreground.
      EXPECT_EQ(::write(master, "\x03", 1), 1);
      interrupted = true;
    }
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(master);
  result.took = std::chrono::steady_clock::now() - started;
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

const std::regex kDrawn(
    "\r(Copying and verifying|Preserving|Verifying) [0-9.]+ (B|KiB|MiB)( of assets)?: [0-9]+ %(, [0-9.]+ (B|KiB|MiB)/s, [0-9]+ s "
    "left)?\x1b\\[K");

// The lines drawn, in order, each checked for its form.
std::vector<std::string> drawnLines(const std::string& screen) {
  std::vector<std::string> drawn;
  for (std::sregex_iterator it(screen.begin(), screen.end(), kDrawn), end; it != end; ++it) drawn.push_back(it->str());
  return drawn;
}

// The shares of the job the lines show, in order: they never go back, and
// the work is never 100 % done before it is.
std::vector<int> shares(const std::vector<std::string>& drawn) {
  std::vector<int> result;
  for (const std::string& line : drawn) result.push_back(std::stoi(line.substr(line.find(": ") + 2)));
  return result;
}

void expectSharesGrowBelowAHundred(const std::vector<std::string>& drawn) {
  std::vector<int> seen = shares(drawn);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << ::testing::PrintToString(drawn);
  for (int share : seen) EXPECT_LT(share, 100);
}

// A database file of 32 MiB: the snapshot only copies and hashes bytes.
std::string bigDatabase(const ScratchDir& scratch) {
  std::string path = scratch.at("boards.db");
  writeFile(path, std::string(32 << 20, 'f'));
  return path;
}

constexpr const char* kSnapshotDone = "Snapshot complete: 1 files copied and verified. No live files were modified.";

TEST(ProgressInATerminal, SnapshotDrawsThrottledLinesAndErasesThemBeforeItsLastLine) {
  ScratchDir scratch;
  TerminalRun run = runInTerminal({binary("orvalise-archive-helper"), "snapshot", bigDatabase(scratch), scratch.at("snap")});
  ASSERT_EQ(run.exitStatus, 0) << run.screen;
  // Whatever was drawn is erased right before the last line; the terminal
  // turns each line feed into CR LF.
  const std::string ending = std::string(kErase) + kSnapshotDone + "\r\n";
  ASSERT_TRUE(run.screen.ends_with(ending)) << run.screen;
  std::string lines = run.screen.substr(0, run.screen.size() - ending.size());
  std::vector<std::string> drawn = drawnLines(lines);
  EXPECT_EQ(std::accumulate(drawn.begin(), drawn.end(), std::string()), lines) << "something else was drawn";
  ASSERT_GE(drawn.size(), 2u) << "took " << std::chrono::duration<double>(run.took).count() << " s";
  // The first after a quiet second, then at most four a second.
  double seconds = std::chrono::duration<double>(run.took).count();
  EXPECT_LE(static_cast<double>(drawn.size()), (seconds - 1) * 4 + 1);
  // The size the user knows, the file's own, though it is read and written
  // four times over.
  for (const std::string& line : drawn) EXPECT_TRUE(line.starts_with("\rCopying and verifying 32.0 MiB: ")) << line;
  EXPECT_NE(drawn.back().find(" s left"), std::string::npos) << drawn.back();
  expectSharesGrowBelowAHundred(drawn);
}

TEST(ProgressInATerminal, AssetsDrawsAndErasesToo) {
  LiveFreeform live;
  // Bigger pictures, so that preserving them takes a few seconds.
  writeFile(live.assets() + "/" + uppercased(LiveFreeform::kPng) + ".png", std::string(24 << 20, 'p'));
  writeFile(live.assets() + "/" + uppercased(LiveFreeform::kPngTwin) + ".png", std::string(24 << 20, 'p'));
  takeSnapshot(live.data() + "/boards.db", live.at("snap"));
  TerminalRun run = runInTerminal({binary("orvalise-archive-helper-fixture"), "assets", live.at("snap"),
                                   LiveFreeform::kBoard, live.assets(), live.at("out")});
  ASSERT_EQ(run.exitStatus, 0) << run.screen;
  const std::string ending = std::string(kErase) + "Assets preserved: 2; missing: 1.\r\n";
  ASSERT_TRUE(run.screen.ends_with(ending)) << run.screen;
  std::vector<std::string> drawn = drawnLines(run.screen.substr(0, run.screen.size() - ending.size()));
  ASSERT_GE(drawn.size(), 1u) << run.screen;
  // Two sources of 24 MiB: that the second is a duplicate, hashed once
  // instead of four passes, makes the work shorter, not the job smaller.
  for (const std::string& line : drawn) EXPECT_TRUE(line.starts_with("\rPreserving 48.0 MiB of assets: ")) << line;
  expectSharesGrowBelowAHundred(drawn);
}

// Every page SQLite reads is slowed too, so the database here is 32 MiB of
// bytes that is no database: the line is drawn while verify hashes, and
// erased before the failure line that SQLite's refusal brings.
TEST(ProgressInATerminal, VerifyDrawsWhileItHashesAndErasesBeforeItsLastLine) {
  ScratchDir scratch;
  takeSnapshot(bigDatabase(scratch), scratch.at("snap"));
  TerminalRun run = runInTerminal({binary("orvalise-archive-helper"), "verify", scratch.at("snap")});
  EXPECT_EQ(run.exitStatus, 1) << run.screen;
  const std::string ending = std::string(kErase) +
                             "Orvalise archive helper failed: Copied Freeform database could not be read: file is not "
                             "a database\r\n";
  ASSERT_TRUE(run.screen.ends_with(ending)) << run.screen;
  std::vector<std::string> drawn = drawnLines(run.screen.substr(0, run.screen.size() - ending.size()));
  ASSERT_GE(drawn.size(), 1u) << run.screen;
  for (const std::string& line : drawn) EXPECT_TRUE(line.starts_with("\rVerifying 32.0 MiB: ")) << line;
  expectSharesGrowBelowAHundred(drawn);
}

TEST(ProgressInATerminal, CtrlCErasesTheLineBeforeTheFailureLine) {
  ScratchDir scratch;
  TerminalRun run = runInTerminal({binary("orvalise-archive-helper"), "snapshot", bigDatabase(scratch), scratch.at("snap")},
                                  TerminalOptions{std::nullopt, " %"});
  EXPECT_EQ(run.exitStatus, 128 + SIGINT) << run.screen;
  // The terminal echoes the Ctrl-C as "^C" on the line, and the erase takes
  // it away with the line.
  const std::string ending = std::string(kErase) + "Orvalise archive helper failed: Interrupted by SIGINT.\r\n";
  EXPECT_TRUE(run.screen.ends_with(ending)) << run.screen;
  EXPECT_EQ(listDirectory(scratch.path()), std::vector<std::string>{"boards.db"});
}

TEST(ProgressInATerminal, StandardErrorInAFileGetsNothingOfIt) {
  ScratchDir scratch;
  TerminalRun run = runInTerminal({binary("orvalise-archive-helper"), "snapshot", bigDatabase(scratch), scratch.at("snap")},
                                  TerminalOptions{scratch.at("errors"), std::nullopt});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_GT(run.took, 1500ms) << "too quick to have drawn a line";
  EXPECT_EQ(run.screen, std::string(kSnapshotDone) + "\r\n");
  EXPECT_EQ(readFile(scratch.at("errors")), "");
}

TEST(ProgressInATerminal, PipedOutputIsExactlyAsWithout) {
  ScratchDir scratch;
  RunOptions options;
  options.environment = slowDisk();
  RunResult result = run({binary("orvalise-archive-helper"), "snapshot", bigDatabase(scratch), scratch.at("snap")}, options);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, std::string(kSnapshotDone) + "\n");
  EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace orvalise::testing
