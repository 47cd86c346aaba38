#pragma once

#include <memory>
#include <string>

namespace orvalise::platform {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Hands the address to the user's default browser; whether that worked is
  // not reported.
  virtual void open(const std::string& address) = 0;
};

std::unique_ptr<UrlOpener> makeUrlOpener();

}  // namespace orvalise::platform
