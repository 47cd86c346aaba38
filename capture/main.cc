// Entry point of orvalise-helper: captures every flavour of the general
// clipboard into a new file, when at least one of them comes from Freeform.
// Every message goes to standard error; standard output stays empty.

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "capture/capture.h"
#include "capture/capture_file.h"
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

}  // namespace

int main(int argc, char** argv) {
  using namespace orvalise;
  if (argc != 2) {
    platform::writeStandardError(kUsageText);
    return kUsage;
  }
  // A relative path resolves against the working directory when the file is
  // created; the path is otherwise taken as given.
  const std::string destination = argv[1];
  std::optional<platform::InterruptionScope> interruptions;
  try {
    std::unique_ptr<platform::Clipboard> clipboard = platform::openGeneralClipboard();
    const std::string document = capture::encodeCapture(capture::capture(*clipboard));
    clipboard.reset();
    // Only from here on: while the clipboard is read, a signal keeps its
    // default effect and ends the process at once, with nothing made yet.
    interruptions.emplace();
    platform::publishNewFile(destination, ".orvalise-capture-", document);
  } catch (const std::exception&) {
    // The cause is deliberately not printed: every failure has one message.
    platform::writeStandardError("Capture failed. " + std::string(capture::kCaptureFailureAdvice) + "\n");
    if (int signal = platform::interruptionSignal()) return 128 + signal;
    return kFailure;
  }
  // Whoever ran the capture learns that it succeeded only from this line: if
  // it cannot be written, that is not reported as a success. The file stays,
  // as it is complete.
  if (platform::writeStandardError(kSavedText) != 0) return kFailure;
  return kSuccess;
}
