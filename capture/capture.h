#pragma once

#include <cstddef>
#include <string_view>

#include "capture/capture_file.h"
#include "platform/desktop/clipboard.h"
#include "platform/failure.h"

namespace orvalise::capture {

enum class CaptureError { changed, empty, tooLarge, unavailable };

// Carries a CaptureError to the entry point. The tool reports every case with
// one common message, so the description is only the case's name.
class CaptureFailure : public Failure {
 public:
  explicit CaptureFailure(CaptureError error);
  CaptureError error() const noexcept { return error_; }

 private:
  CaptureError error_;
};

// What a failed capture tells the user, whatever the case: the command line
// prints it after "Capture failed. ", the bridge sends it as its message.
inline constexpr std::string_view kCaptureFailureAdvice =
    "Check that Freeform items are copied, clipboard contents did not change, the selection is below 32 MiB, and the "
    "output file does not already exist.";

inline constexpr size_t maximumTypeCount = 128;
inline constexpr size_t maximumTotalBytes = 33'554'432;  // 32 MiB, raw bytes before base64

// A Freeform flavour contains "freeform" (in that case) or is exactly
// "com.apple.drawing".
bool isFreeformFlavor(std::string_view type);

// Every flavour of the clipboard, in its own order, when at least one of them
// is a Freeform flavour. Throws CaptureFailure; there is no partial capture.
Capture capture(platform::Clipboard& clipboard);

}  // namespace orvalise::capture
