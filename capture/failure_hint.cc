#include "capture/failure_hint.h"

#include "platform/files/path.h"

namespace orvalise::capture {

FailureCause causeOf(CaptureError error) {
  switch (error) {
    case CaptureError::changed: return FailureCause::clipboardChanged;
    case CaptureError::empty: return FailureCause::noFreeformFlavor;
    case CaptureError::tooLarge: return FailureCause::tooLarge;
    case CaptureError::unavailable: return FailureCause::flavorUnavailable;
  }
  return FailureCause::flavorUnavailable;
}

std::string failureHint(FailureCause cause, std::string_view typedPath) {
  switch (cause) {
    case FailureCause::noDisplay:
      return "Hint: no display was found; run it in your desktop session, where the clipboard is.\n";
    case FailureCause::noFreeformFlavor:
      return "Hint: nothing on the clipboard comes from Freeform; select items in Freeform and copy them first.\n";
    case FailureCause::clipboardChanged:
      return "Hint: the clipboard changed while it was read; run the command again.\n";
    case FailureCause::tooLarge:
      return "Hint: the copied selection is larger than 32 MiB; copy fewer items at a time.\n";
    case FailureCause::flavorUnavailable:
      return "Hint: the program that copied did not hand over all of the clipboard; copy the selection again.\n";
    case FailureCause::outputExists:
      return "Hint: \"" + std::string(typedPath) + "\" already exists; give a name that is not taken.\n";
    case FailureCause::folderMissing: {
      std::string folder = platform::deletingLastPathComponent(typedPath);
      if (folder.empty()) folder = ".";
      return "Hint: the folder \"" + folder + "\" does not exist.\n";
    }
  }
  return "";
}

}  // namespace orvalise::capture
