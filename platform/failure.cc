#include "platform/failure.h"

#include <cstring>

namespace orvalise {

PlatformError::PlatformError(std::string operation, std::string path, std::string reason)
    : Failure(operation + " \"" + path + "\": " + reason) {}

PlatformError::PlatformError(std::string operation, int errorNumber)
    : Failure(operation + ": " + std::strerror(errorNumber)), errorNumber_(errorNumber) {}

PlatformError::PlatformError(std::string operation, std::string path, int errorNumber)
    : PlatformError(std::move(operation), std::move(path), std::string(std::strerror(errorNumber))) {
  errorNumber_ = errorNumber;
}

}  // namespace orvalise
