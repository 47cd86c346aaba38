#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bridge/http/http_response.h"
#include "platform/failure.h"

namespace orvalise::bridge {

// A failure of the bridge's own, carrying the answer it stands for.
class BridgeError : public Failure {
 public:
  BridgeError(int status, std::string_view code, std::string message)
      : Failure(std::move(message)), status_(status), code_(code) {}
  int status() const noexcept { return status_; }
  std::string_view code() const noexcept { return code_; }

  // Header fields the answer carries besides the usual ones
  // (WWW-Authenticate, Retry-After).
  BridgeError& withField(std::string name, std::string value) {
    fields_.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  const HeaderFields& fields() const noexcept { return fields_; }

  // For a wrong pairing code: the tries that remain, in the error document.
  BridgeError& withAttemptsLeft(int attempts) {
    attemptsLeft_ = attempts;
    return *this;
  }
  std::optional<int> attemptsLeft() const noexcept { return attemptsLeft_; }

 private:
  int status_;
  std::string_view code_;  // one of the constants in error_codes.h
  HeaderFields fields_;
  std::optional<int> attemptsLeft_;
};

}  // namespace orvalise::bridge
