#include "bridge/api/routes.h"
#include "bridge/errors/bridge_error.h"
#include "bridge/errors/error_codes.h"
#include "capture/capture.h"
#include "capture/capture_file.h"

namespace orvalise::bridge {

std::string captureClipboard(const ClipboardOpener& openClipboard) {
  std::unique_ptr<platform::Clipboard> clipboard;
  try {
    clipboard = openClipboard();
  } catch (const Failure&) {
    // orvalise-helper says the same for every failure; the code tells this
    // one apart.
    throw BridgeError(500, codes::clipboardUnreachable, std::string(capture::kCaptureFailureAdvice));
  }
  return capture::encodeCapture(capture::capture(*clipboard));
}

}  // namespace orvalise::bridge
