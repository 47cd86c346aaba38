#pragma once

#include <string>
#include <string_view>

#include "platform/failure.h"

namespace orvalise::bridge {

// A failure of the bridge's own, carrying the answer it stands for.
class BridgeError : public Failure {
 public:
  BridgeError(int status, std::string_view code, std::string message)
      : Failure(std::move(message)), status_(status), code_(code) {}
  int status() const noexcept { return status_; }
  std::string_view code() const noexcept { return code_; }

 private:
  int status_;
  std::string_view code_;  // one of the constants in error_codes.h
};

}  // namespace orvalise::bridge
