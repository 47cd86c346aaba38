#include "capture/capture.h"

#include <algorithm>

#include "platform/text/base64.h"

namespace orvalise::capture {
namespace {

const char* caseName(CaptureError error) {
  switch (error) {
    case CaptureError::changed: return "changed";
    case CaptureError::empty: return "empty";
    case CaptureError::tooLarge: return "tooLarge";
    case CaptureError::unavailable: return "unavailable";
  }
  return "unknown";
}

}  // namespace

CaptureFailure::CaptureFailure(CaptureError error) : Failure(caseName(error)), error_(error) {}

bool isFreeformFlavor(std::string_view type) {
  return type.find("freeform") != std::string_view::npos || type == "com.apple.drawing";
}

Capture capture(platform::Clipboard& clipboard) {
  const int64_t start = clipboard.changeCount();
  std::vector<std::string> types = clipboard.types().value_or(std::vector<std::string>{});
  // Emptiness is judged before any change, so a clipboard emptied right after
  // the first count reports `empty`.
  if (types.empty() || types.size() > maximumTypeCount) throw CaptureFailure(CaptureError::empty);
  if (std::none_of(types.begin(), types.end(), [](const std::string& t) { return isFreeformFlavor(t); })) {
    throw CaptureFailure(CaptureError::empty);
  }
  std::vector<Flavor> flavors;
  flavors.reserve(types.size());
  size_t total = 0;
  for (std::string& type : types) {
    if (clipboard.changeCount() != start) throw CaptureFailure(CaptureError::changed);
    // Whatever is read beyond the remaining allowance fails the capture, so
    // the reader need not fetch more than one byte past it.
    std::optional<std::string> data = clipboard.dataForType(type, maximumTotalBytes - total);
    if (!data) throw CaptureFailure(CaptureError::unavailable);
    total += data->size();
    if (total > maximumTotalBytes) throw CaptureFailure(CaptureError::tooLarge);
    flavors.push_back(Flavor{std::move(type), platform::base64Encode(*data)});
  }
  if (clipboard.changeCount() != start) throw CaptureFailure(CaptureError::changed);
  return Capture(std::move(flavors));
}

}  // namespace orvalise::capture
