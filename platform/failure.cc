/*
 * Composes the text of platform failures once, at construction, and can derive a copy in which one
 * path is replaced by another.
 */
#include "platform/failure.h"

#include <cstring>

namespace orvalise {

PlatformError::PlatformError(std::string operation, std::string path, std::string reason)
    : Failure(operation + " \"" + path + "\": " + reason) {}

PlatformError::PlatformError(std::string operation, int errorNumber)
    : Failure(operation + ": " + std::strerror(errorNumber)), errorNumber_(errorNumber) {}

// The constructor it delegates to leaves the error number at 0, so the body has to store it.
PlatformError::PlatformError(std::string operation, std::string path, int errorNumber)
    : PlatformError(std::move(operation), std::move(path), std::string(std::strerror(errorNumber))) {
  errorNumber_ = errorNumber;
}

PlatformError PlatformError::renaming(std::string_view hidden, std::string_view shown) const {
  std::string text = description();
  std::string quoted(1, '"');  // not "\"" + …: GCC 12 warns about that, wrongly
  quoted += hidden;
  for (size_t at = text.find(quoted); at != std::string::npos; at = text.find(quoted, at)) {
    const char next = at + quoted.size() < text.size() ? text[at + quoted.size()] : '\0';
    // With /a/.t hidden and /a/out shown, "/a/.t/x" becomes "/a/out/x", but "/a/.t2" stays, being
    // a different name.
    if (next != '"' && next != '/') {
      at += quoted.size();
      continue;
    }
    text.replace(at + 1, hidden.size(), shown);
    // Searching from the same spot would never end if both names were equal.
    at += 1 + shown.size();
  }
  return PlatformError(Described{}, std::move(text), errorNumber_);
}

}  // namespace orvalise
