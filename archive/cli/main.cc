// Entry point of orvalise-archive-helper: picks one command by its word and
// argument count, turns path operands into absolute standardised paths, runs
// the command and turns any failure into one line on standard error, with a
// hint after it where the likely cause is known.

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/assets/preserve_assets.h"
#include "archive/catalog/catalog.h"
#include "archive/cli/failure_hint.h"
#include "archive/core/errors.h"
#include "archive/core/progress_line.h"
#include "archive/extract/extract.h"
#include "archive/snapshot/snapshot.h"
#include "archive/verify/verify.h"
#include "platform/console/command_line.h"
#include "platform/console/console.h"
#include "platform/failure.h"
#include "platform/files/files.h"
#include "platform/files/path.h"
#include "platform/process/interruption.h"

namespace orvalise::archive {
namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;

constexpr std::string_view kUsageText =
    "Usage:\n"
    "  orvalise-archive-helper snapshot /path/to/boards.db /path/to/snapshot-directory\n"
    "  orvalise-archive-helper catalog /path/to/snapshot-directory\n"
    "  orvalise-archive-helper extract /path/to/snapshot-directory BOARD-UUID /path/to/native-records.json\n"
    "  orvalise-archive-helper assets /path/to/snapshot-directory BOARD-UUID /path/to/Freeform/Assets "
    "/path/to/new-assets-directory\n"
    "  orvalise-archive-helper verify /path/to/snapshot-directory\n"
    "The helper never opens or writes the live database. Read commands accept only a verified copied schema.\n";

// A failed write is a failed command: a report that never arrived must not
// end in status 0.
void print(std::string_view bytes) {
  if (int error = platform::writeStandardOutput(bytes)) {
    throw PlatformError("Could not write to standard output", error);
  }
}

// How the progress line names each long job.
constexpr ProgressJob kSnapshotJob{"Copying and verifying", ""};
constexpr ProgressJob kAssetsJob{"Preserving", " of assets"};
constexpr ProgressJob kVerifyJob{"Verifying", ""};

int usage() { return platform::writeStandardError(kUsageText) == 0 ? kUsage : kFailure; }

// What was asked for arrives or the call failed.
int answer(std::string_view text) { return platform::writeStandardOutput(text) == 0 ? kSuccess : kFailure; }

class Operands {
 public:
  explicit Operands(const std::vector<std::string>& arguments) : arguments_(arguments) {}
  std::string path(size_t position) const {
    const std::string& text = arguments_[position];
    // Only a relative operand needs the working directory, which may be gone.
    if (text.starts_with('/')) return platform::standardizedPath(text, "/");
    if (workingDirectory_.empty()) workingDirectory_ = platform::currentDirectory();
    return platform::standardizedPath(text, workingDirectory_);
  }
  const std::string& text(size_t position) const { return arguments_[position]; }

 private:
  const std::vector<std::string>& arguments_;
  mutable std::string workingDirectory_;
};

// The progress line, when there is one, is gone before the last line is
// printed, and on the way out of a failure before the failure line.
void snapshotBranch(const Operands& operands) {
  ProgressOnStandardError progress(kSnapshotJob);
  SnapshotManifest manifest = snapshot(operands.path(2), operands.path(3), progress.reporter());
  progress.erase();
  print("Snapshot complete: " + std::to_string(manifest.files.size()) +
        " files copied and verified. No live files were modified.\n");
}

void catalogBranch(const Operands& operands) {
  // Nothing is printed before the whole catalog is known.
  platform::HeldBytes document = catalog(operands.path(2));
  document.write("\n");
  for (const std::string& piece : document.pieces()) print(piece);
}

void extractBranch(const Operands& operands) {
  extractToNewFile(operands.path(2), operands.text(3), operands.path(4));
  print("Selected board records extracted without modifying Freeform.\n");
}

// Every asset missing, and an Assets folder inside the folder given: most
// likely Freeform's data folder was given instead of its Assets folder.
void hintAtAssetsFolder(const std::string& assetsRoot) {
  const std::string inside = platform::appendingPathComponent(assetsRoot, "Assets");
  std::optional<platform::ItemInfo> info = platform::itemInfo(inside);
  if (!info || info->kind != platform::ItemKind::directory) return;
  // Only a hint: a failed write changes nothing of the outcome.
  platform::writeStandardError("Hint: every asset is missing from \"" + assetsRoot +
                               "\"; Freeform's asset files are probably in \"" + inside + "\".\n");
}

void assetsBranch(const Operands& operands) {
  ProgressOnStandardError progress(kAssetsJob);
  const std::string assetsRoot = operands.path(4);
  AssetCounts counts =
      preserveAssets(operands.path(2), operands.text(3), assetsRoot, operands.path(5), progress.reporter());
  progress.erase();
  print("Assets preserved: " + std::to_string(counts.assets - counts.missing) + "; missing: " +
        std::to_string(counts.missing) + ".\n");
  if (counts.missing > 0 && counts.missing == counts.assets) hintAtAssetsFolder(assetsRoot);
}

void verifyBranch(const Operands& operands) {
  ProgressOnStandardError progress(kVerifyJob);
  VerificationReport report = verifySnapshot(operands.path(2), progress.reporter());
  progress.erase();
  print("Snapshot verified: " + std::to_string(report.files) +
        " files match snapshot.json and the database is intact.\n");
}

int run(const platform::CommandLine& line, const Operands& operands) {
  using Asks = platform::CommandLine::Asks;
  if (line.asks == Asks::help) return answer(kUsageText);
  if (line.asks == Asks::version) return answer(platform::versionLine("orvalise-archive-helper"));
  if (line.asks == Asks::unknownOption) return usage();
  const std::vector<std::string>& arguments = line.operands;
  if (arguments.size() < 3) return usage();
  const std::string& word = arguments[1];
  const size_t count = arguments.size();
  if (word == "snapshot" && count == 4) {
    snapshotBranch(operands);
  } else if (word == "catalog" && count == 3) {
    catalogBranch(operands);
  } else if (word == "extract" && count == 5) {
    extractBranch(operands);
  } else if (word == "verify" && count == 3) {
    verifyBranch(operands);
  } else if (word != "assets" || count != 6) {
    return usage();
  } else {
    assetsBranch(operands);
  }
  return kSuccess;
}

}  // namespace
}  // namespace orvalise::archive

int main(int argc, char** argv) {
  const orvalise::platform::CommandLine line = orvalise::platform::readCommandLine(argc, argv);
  const orvalise::archive::Operands operands(line.operands);
  // A signal no longer ends the process mid-way: the command stops at its
  // next check, and the unwinding removes whatever it had half made.
  orvalise::platform::InterruptionScope interruptions;
  std::string reason;
  std::optional<std::string> hint;
  try {
    return orvalise::archive::run(line, operands);
  } catch (const orvalise::Failure& failure) {
    reason = failure.description();
    hint = orvalise::archive::failureHint(failure, line.operands, [&operands](size_t i) { return operands.path(i); });
  } catch (const std::exception& error) {
    reason = error.what();
  }
  // Whatever failed once a signal had asked to stop failed because of it.
  if (int signal = orvalise::platform::interruptionSignal()) {
    orvalise::platform::writeStandardErrorIfReady("Orvalise archive helper failed: " +
                                                  orvalise::platform::Interrupted(signal).description() + "\n");
    return 128 + signal;
  }
  // The status says it failed even when this line cannot be written.
  orvalise::platform::writeStandardError("Orvalise archive helper failed: " + reason + "\n");
  if (hint) orvalise::platform::writeStandardError(*hint);
  return orvalise::archive::kFailure;
}
