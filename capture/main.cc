// Entry point of orvalise-helper: captures every flavour of the general
// clipboard into a new file, when at least one of them comes from Freeform.
// Every message goes to standard error; standard output stays empty but for
// --help and --version.

#include <cerrno>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "capture/capture.h"
#include "capture/capture_file.h"
#include "capture/failure_hint.h"
#include "platform/console/command_line.h"
#include "platform/console/console.h"
#include "platform/desktop/clipboard.h"
#include "platform/files/publish.h"
#include "platform/process/interruption.h"

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;

constexpr std::string_view kUsageText =
    "Usage: orvalise-helper /path/to/selection.orvalise\n"
    "Copy your Freeform selection first. This captures clipboard bytes without uploading them.\n";
constexpr std::string_view kSavedText = "Capture saved. Choose this file in Orvalise. Treat it as private board content.\n";

void writeCapture(const std::string& destination, std::optional<orvalise::platform::InterruptionScope>& interruptions) {
  using namespace orvalise;
  std::unique_ptr<platform::Clipboard> clipboard = platform::openGeneralClipboard();
  const std::string document = capture::encodeCapture(capture::capture(*clipboard));
  clipboard.reset();
  // Only from here on: while the clipboard is read, a signal keeps its
  // default effect and ends the process at once, with nothing made yet.
  interruptions.emplace();
  platform::publishNewFile(destination, ".orvalise-capture-", document);
}

std::optional<orvalise::capture::FailureCause> causeOf(const std::exception& failure) {
  using orvalise::capture::FailureCause;
  if (dynamic_cast<const orvalise::platform::ClipboardDisplayUnavailable*>(&failure)) return FailureCause::noDisplay;
  if (auto* captured = dynamic_cast<const orvalise::capture::CaptureFailure*>(&failure)) {
    return orvalise::capture::causeOf(captured->error());
  }
  if (auto* system = dynamic_cast<const orvalise::PlatformError*>(&failure)) {
    if (system->errorNumber() == EEXIST) return FailureCause::outputExists;
    if (system->errorNumber() == ENOENT) return FailureCause::folderMissing;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvalise;
  // Asked for help or the version, it answers on standard output and touches
  // neither the clipboard nor any file.
  const platform::CommandLine line = platform::readCommandLine(argc, argv);
  if (line.asks == platform::CommandLine::Asks::help) {
    return platform::writeStandardOutput(kUsageText) == 0 ? kSuccess : kFailure;
  }
  if (line.asks == platform::CommandLine::Asks::version) {
    return platform::writeStandardOutput(platform::versionLine("orvalise-helper")) == 0 ? kSuccess : kFailure;
  }
  if (line.asks == platform::CommandLine::Asks::unknownOption || line.operands.size() != 2) {
    platform::writeStandardError(kUsageText);
    return kUsage;
  }
  // A relative path resolves against the working directory when the file is
  // created; the path is otherwise taken as given.
  const std::string destination = line.operands[1];
  std::optional<platform::InterruptionScope> interruptions;
  try {
    writeCapture(destination, interruptions);
  } catch (const std::exception& failure) {
    // The failure line is the same for every cause; the hint, when there is
    // one, tells which applied.
    platform::writeStandardError("Capture failed. " + std::string(capture::kCaptureFailureAdvice) + "\n");
    if (int signal = platform::interruptionSignal()) return 128 + signal;
    if (std::optional<capture::FailureCause> cause = causeOf(failure)) {
      platform::writeStandardError(capture::failureHint(*cause, destination));
    }
    return kFailure;
  }
  // Whoever ran the capture learns that it succeeded only from this line: if
  // it cannot be written, that is not reported as a success. The file stays,
  // as it is complete.
  if (platform::writeStandardError(kSavedText) != 0) return kFailure;
  return kSuccess;
}
