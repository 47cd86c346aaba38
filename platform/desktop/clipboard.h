#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/failure.h"

namespace orvalise::platform {

// The system-wide general clipboard, read only.
class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // Moves whenever another program replaces the clipboard's contents; only
  // ever compared for equality.
  virtual int64_t changeCount() = 0;

  // The flavours on offer in the clipboard's own order, or nothing when the
  // clipboard gives no list at all.
  virtual std::optional<std::vector<std::string>> types() = 0;

  // The bytes of one flavour, or nothing when the clipboard's owner cannot
  // provide them. A reader may stop as soon as the flavour has proved longer
  // than `limit` bytes; it then returns only its first bytes, more than
  // `limit` of them, which the caller takes as too large.
  virtual std::optional<std::string> dataForType(const std::string& type, size_t limit) = 0;
};

// No display to reach the clipboard through (Linux: no X display answers).
class ClipboardDisplayUnavailable : public PlatformError {
 public:
  using PlatformError::PlatformError;
};

// The general clipboard of this system. Throws PlatformError when there is
// none to reach, ClipboardDisplayUnavailable when no display answers.
std::unique_ptr<Clipboard> openGeneralClipboard();

}  // namespace orvalise::platform
