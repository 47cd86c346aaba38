#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
  // provide them.
  virtual std::optional<std::string> dataForType(const std::string& type) = 0;
};

// The general clipboard of this system. Throws PlatformError when there is
// none to reach (on Linux: no X display).
std::unique_ptr<Clipboard> openGeneralClipboard();

}  // namespace orvalise::platform
