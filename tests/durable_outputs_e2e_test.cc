// Every output of the real tools reaches stable storage in crash-safe order
// before success is reported, and a failed flush fails the command without
// leaving anything behind. Watched and broken with strace.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "platform/files/files.h"
#include "tests/fixtures/fixture_database.h"
#include "tests/support/clipboard_owner.h"
#include "tests/support/faults.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"
#include "tests/support/strace.h"
#include "tests/support/xvfb.h"

namespace orvalise::testing {
namespace {

constexpr const char* kBoard = "d0000000-0000-4000-8000-000000000001";
constexpr const char* kAssetPng = "a0000000-0000-4000-8000-000000000001";
constexpr const char* kAssetPdf = "a0000000-0000-4000-8000-000000000002";
constexpr std::string_view kCaptureFailed =
    "Capture failed. Check that Freeform items are copied, clipboard contents did not change, the selection is "
    "below 32 MiB, and the output file does not already exist.\n";

const std::vector<std::string> kPublishingCalls = {"rename", "renameat", "renameat2", "link", "linkat"};
const std::vector<std::string> kFlushCalls = {"fsync", "fdatasync"};

bool isOneOf(const std::string& name, const std::vector<std::string>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The regular files and directories of an output, relative to it ("" is the
// output itself); a file output has only "".
void contentsOf(const std::string& root, const std::string& relative, std::vector<std::string>& files,
                std::vector<std::string>& directories) {
  const std::string path = relative.empty() ? root : root + "/" + relative;
  if (platform::itemInfo(path)->kind != platform::ItemKind::directory) {
    files.push_back(relative);
    return;
  }
  for (const std::string& name : listDirectory(path)) {
    contentsOf(root, relative.empty() ? name : relative + "/" + name, files, directories);
  }
  directories.push_back(relative);
}

// The order that survives a crash at any moment: each new file flushed, then
// the directories holding it, all before the one call that gives the output
// its final name; the directory holding that name flushed after it.
void expectCrashSafeOrder(const std::vector<TracedCall>& calls, const std::string& destination) {
  const std::string parent = destination.substr(0, destination.rfind('/'));
  std::vector<size_t> publishing;
  for (size_t i = 0; i < calls.size(); ++i) {
    const TracedCall& call = calls[i];
    if (isOneOf(call.name, kPublishingCalls) && call.succeeded() && !call.quotedPaths().empty() &&
        call.quotedPaths().back() == destination) {
      publishing.push_back(i);
    }
  }
  ASSERT_EQ(publishing.size(), 1u) << "one call must give " << destination << " its name";
  const size_t published = publishing.front();
  const std::string staged = calls[published].quotedPaths().front();
  ASSERT_EQ(staged.rfind(parent + "/.orvalise-", 0), 0u) << staged;

  auto flushOf = [&](const std::string& path) -> std::optional<size_t> {
    for (size_t i = 0; i < calls.size(); ++i) {
      if (isOneOf(calls[i].name, kFlushCalls) && calls[i].succeeded() && calls[i].descriptorPath() == path) return i;
    }
    return std::nullopt;
  };
  std::vector<std::string> files, directories;
  contentsOf(destination, "", files, directories);
  std::map<std::string, size_t> lastInside;  // directory → the latest flush of anything in it
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    std::optional<size_t> flushed = flushOf(file.empty() ? staged : staged + "/" + file);
    ASSERT_TRUE(flushed.has_value()) << "never flushed";
    EXPECT_LT(*flushed, published);
    for (std::string up = file; !up.empty();) {
      up = up.find('/') == std::string::npos ? "" : up.substr(0, up.rfind('/'));
      lastInside[up] = std::max(lastInside[up], *flushed);
    }
  }
  for (const std::string& directory : directories) {
    SCOPED_TRACE("directory " + directory);
    std::optional<size_t> flushed = flushOf(directory.empty() ? staged : staged + "/" + directory);
    ASSERT_TRUE(flushed.has_value()) << "never flushed";
    EXPECT_GT(*flushed, lastInside[directory]);
    EXPECT_LT(*flushed, published);
  }
  bool parentFlushedAfter = false;
  for (size_t i = published + 1; i < calls.size(); ++i) {
    parentFlushedAfter |= isOneOf(calls[i].name, kFlushCalls) && calls[i].succeeded() && calls[i].descriptorPath() == parent;
  }
  EXPECT_TRUE(parentFlushedAfter) << "the directory holding the final name is not flushed after it";
}

// A live database with one board and two assets, its snapshot, an Assets
// directory, and an empty directory for the outputs.
class DurableOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      FixtureDatabase db(at("boards.db"));
      db.addBoard(kBoard, boardData("Durable"), 1.0);
      db.addReference(kBoard, "b0000000-0000-4000-8000-000000000001", "image", kAssetPng);
      db.addReference(kBoard, "b0000000-0000-4000-8000-000000000002", "file", kAssetPdf);
      db.addAsset(kAssetPng, "png");
      db.addAsset(kAssetPdf, "pdf");
      db.checkpoint();
      db.keepInWal();
      db.addItem(kBoard, "c0000000-0000-4000-8000-000000000001");
    }
    takeSnapshot(at("boards.db"), at("snap"));
    platform::createDirectory(at("Assets"));
    writeFile(at("Assets/A0000000-0000-4000-8000-000000000001.png"), std::string(3 << 20, 'p'));
    writeFile(at("Assets/A0000000-0000-4000-8000-000000000002.pdf"), "%PDF-1.7 durable\n");
    platform::createDirectory(outputs());
  }

  std::string at(std::string_view name) const { return scratch_.at(name); }
  std::string outputs() const { return at("outputs"); }

  struct Command {
    std::string name;
    std::string destination;
    std::vector<std::string> argv;
  };
  std::vector<Command> archiveCommands() const {
    const std::string fixtureTool = binary("orvalise-archive-helper-fixture");
    return {
        {"snapshot", outputs() + "/snap", {binary("orvalise-archive-helper"), "snapshot", at("boards.db"), outputs() + "/snap"}},
        {"assets", outputs() + "/assets", {fixtureTool, "assets", at("snap"), kBoard, at("Assets"), outputs() + "/assets"}},
        {"extract", outputs() + "/board.json", {fixtureTool, "extract", at("snap"), kBoard, outputs() + "/board.json"}},
    };
  }

  ScratchDir scratch_;
};

TEST_F(DurableOutputs, EveryArchiveOutputIsFlushedBeforeItsFinalNameAndItsDirectoryAfter) {
  for (const Command& command : archiveCommands()) {
    SCOPED_TRACE(command.name);
    std::vector<TracedCall> calls;
    RunResult result = runUnderStrace(command.argv, {"-e", "trace=fsync,fdatasync,rename,renameat,renameat2,link,linkat"},
                                      calls);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    expectCrashSafeOrder(calls, command.destination);
  }
  std::vector<std::string> left = listDirectory(outputs());
  EXPECT_EQ(left, (std::vector<std::string>{"assets", "board.json", "snap"}));
}

// A flush that fails is a failed command, never retried into a success: on
// the flush of a new file, of a directory, and on the last one, of the
// directory that holds the final name, after which the output is taken back.
TEST_F(DurableOutputs, AFailedFlushFailsTheCommandAndLeavesNothing) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> injections = {
      {"every flush fails", {"-e", "trace=fsync", "-e", "inject=fsync:error=EIO"}},
      // strace counts per thread: each flushing thread's first call, a file's.
      {"the first flush of each thread fails", {"-e", "trace=fsync", "-e", "inject=fsync:error=EIO:when=1"}},
      {"the flush of the outputs' directory fails", {"-P", outputs(), "-e", "trace=fsync", "-e", "inject=fsync:error=EIO"}},
  };
  for (const Command& command : archiveCommands()) {
    for (const auto& [what, options] : injections) {
      SCOPED_TRACE(command.name + ": " + what);
      std::vector<TracedCall> calls;
      RunResult result = runUnderStrace(command.argv, options, calls);
      EXPECT_EQ(result.exitStatus, 1);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err.rfind("Orvalise archive helper failed: Could not flush \"", 0), 0u) << result.err;
      EXPECT_NE(result.err.find("\": Input/output error\n"), std::string::npos) << result.err;
      EXPECT_EQ(result.err.find("/.orvalise-"), std::string::npos) << "names a hidden item: " << result.err;
      EXPECT_EQ(listDirectory(outputs()), std::vector<std::string>{}) << "nothing under the final name, no debris";
      bool injected = std::any_of(calls.begin(), calls.end(), [](const TracedCall& call) {
        return call.result.find("(INJECTED)") != std::string::npos;
      });
      EXPECT_TRUE(injected);
    }
  }
}

// The flush of a staged directory itself, the last one before it gets its
// final name. strace cannot single it out (its name is random); a preloaded
// tool fails it.
TEST_F(DurableOutputs, AFailedFlushOfTheStagedDirectoryItselfFailsTheCommandAndLeavesNothing) {
  for (const Command& command : archiveCommands()) {
    if (command.name == "extract") continue;  // a file, staged without a directory
    SCOPED_TRACE(command.name);
    RunResult result = run(command.argv, failingDirectoryFlush(".orvalise-"));
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    // Of the destination as given: the hidden name means nothing to the user.
    EXPECT_EQ(result.err, "Orvalise archive helper failed: Could not flush \"" + command.destination +
                              "\": Input/output error\n");
    EXPECT_EQ(listDirectory(outputs()), std::vector<std::string>{}) << "nothing under the final name, no debris";
  }
}

// A signal that arrives while the output is being flushed still stops the
// command before the output gets its final name.
TEST_F(DurableOutputs, ASignalWhileFlushingStopsBeforeTheFinalName) {
  const std::vector<std::pair<int, std::string>> signals = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
  std::vector<Command> commands = archiveCommands();
  for (size_t i = 0; i < commands.size(); ++i) {
    const auto& [number, name] = signals[i];
    SCOPED_TRACE(commands[i].name + ", " + name);
    std::vector<TracedCall> calls;
    RunResult result =
        runUnderStrace(commands[i].argv, {"-e", "trace=fsync", "-e", "inject=fsync:signal=" + name + ":when=1"}, calls);
    EXPECT_EQ(result.exitStatus, 128 + number);
    EXPECT_EQ(result.err, "Orvalise archive helper failed: Interrupted by " + name + ".\n");
    EXPECT_EQ(listDirectory(outputs()), std::vector<std::string>{});
  }
}

// A drop box: a directory that others may write into but not list. It cannot
// be opened to flush its new entry, so its whole file system is flushed
// instead, and every output still appears. Run as an unprivileged user, who
// is not the directory's owner.
TEST_F(DurableOutputs, ADirectoryThatMayBeWrittenButNotReadStillReceivesItsOutputs) {
  ASSERT_EQ(::chmod(scratch_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(outputs().c_str(), 0733), 0);
  for (const Command& command : archiveCommands()) {
    SCOPED_TRACE(command.name);
    std::vector<TracedCall> calls;
    RunResult result = runUnderStrace(asUnprivilegedUser(command.argv),
                                      {"-e", "trace=syncfs,rename,renameat,renameat2,link,linkat"}, calls);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(platform::itemExists(command.destination));
    auto published = std::find_if(calls.begin(), calls.end(), [&](const TracedCall& call) {
      return isOneOf(call.name, kPublishingCalls) && call.succeeded() && call.quotedPaths().back() == command.destination;
    });
    ASSERT_NE(published, calls.end());
    EXPECT_TRUE(std::any_of(published, calls.end(), [](const TracedCall& call) {
      return call.name == "syncfs" && call.succeeded();
    })) << "the file system is not flushed after the output got its name";
  }
  ASSERT_EQ(::chmod(outputs().c_str(), 0755), 0);
  EXPECT_EQ(listDirectory(outputs()), (std::vector<std::string>{"assets", "board.json", "snap"}));
}

// orvalise-helper against a private X server and a clipboard owner holding a
// Freeform flavour.
class DurableCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.environment["DISPLAY"] = xvfb_.display();
    options_.timeout = std::chrono::seconds(60);
    owner_ = ownClipboard({"com.apple.freeform.board=board bytes", "UTF8_STRING=x"}, options_, scratch_.at("ready"));
    ASSERT_TRUE(owner_);
    platform::createDirectory(scratch_.at("outputs"));
  }

  std::string outputs() const { return scratch_.at("outputs"); }
  std::vector<std::string> argv() const { return {binary("orvalise-helper"), outputs() + "/selection.orvalise"}; }

  Xvfb xvfb_;
  ScratchDir scratch_;
  RunOptions options_;
  std::unique_ptr<Child> owner_;
};

TEST_F(DurableCapture, TheCaptureFileIsFlushedBeforeItsFinalNameAndItsDirectoryAfter) {
  std::vector<TracedCall> calls;
  RunResult result =
      runUnderStrace(argv(), {"-e", "trace=fsync,fdatasync,rename,renameat,renameat2,link,linkat"}, calls, options_);
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  expectCrashSafeOrder(calls, outputs() + "/selection.orvalise");
  EXPECT_EQ(listDirectory(outputs()), std::vector<std::string>{"selection.orvalise"});
}

TEST_F(DurableCapture, AFailedFlushFailsTheCaptureAndLeavesNothing) {
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-e", "trace=fsync", "-e", "inject=fsync:error=EIO"},
        std::vector<std::string>{"-P", outputs(), "-e", "trace=fsync", "-e", "inject=fsync:error=EIO"}}) {
    SCOPED_TRACE(options.front());
    std::vector<TracedCall> calls;
    RunResult result = runUnderStrace(argv(), options, calls, options_);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, kCaptureFailed);
    EXPECT_EQ(listDirectory(outputs()), std::vector<std::string>{});
  }
}

TEST_F(DurableCapture, ASignalWhileWritingTheFileLeavesNothing) {
  for (const auto& [number, name] :
       std::vector<std::pair<int, std::string>>{{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}}) {
    SCOPED_TRACE(name);
    std::vector<TracedCall> calls;
    RunResult result = runUnderStrace(argv(), {"-e", "trace=fsync", "-e", "inject=fsync:signal=" + name}, calls, options_);
    EXPECT_EQ(result.exitStatus, 128 + number);
    EXPECT_EQ(result.err, kCaptureFailed);
    EXPECT_EQ(listDirectory(outputs()), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace orvalise::testing
