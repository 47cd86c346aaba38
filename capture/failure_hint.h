#pragma once

#include <string>
#include <string_view>

#include "capture/capture.h"

namespace orvalise::capture {

// Why a capture failed, where the command line can tell: the one line it
// adds after "Capture failed. ...", beginning "Hint: ".
enum class FailureCause {
  noDisplay,
  noFreeformFlavor,  // the empty case: nothing on the clipboard is Freeform's
  clipboardChanged,
  tooLarge,
  flavorUnavailable,
  outputExists,
  folderMissing,
};

FailureCause causeOf(CaptureError error);

// `typedPath` is the output path as the user typed it.
std::string failureHint(FailureCause cause, std::string_view typedPath);

}  // namespace orvalise::capture
