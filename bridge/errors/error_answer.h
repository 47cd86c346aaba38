#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/http/http_response.h"

namespace orvalise::bridge {

// The status, code and message an error document carries.
struct ErrorAnswer {
  int status;
  std::string_view code;
  std::string message;
  HeaderFields fields = {};                 // besides the usual ones
  std::optional<int> attemptsLeft = {};     // in the document, for a wrong pairing code
};

// The one place where failures become statuses and codes. The message is the
// failure's own text, which the command-line tools print after their
// "… failed: " prefix.
ErrorAnswer errorAnswerFor(const std::exception& failure);

}  // namespace orvalise::bridge
