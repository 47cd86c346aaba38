#pragma once

#include <memory>
#include <string>

namespace orvalise::platform {

class Alert {
 public:
  virtual ~Alert() = default;
  // A modal warning with the default single button; returns once dismissed.
  virtual void runWarning(const std::string& messageText, const std::string& informativeText) = 0;
};

std::unique_ptr<Alert> makeSystemAlert();

}  // namespace orvalise::platform
