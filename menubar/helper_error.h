#pragma once

#include <string>

#include "platform/failure.h"

namespace orvalise::menubar {

// The helper's own failures: error domain "Orvalise" with a fixed code and
// text, so that every backend reports them alike.
class HelperError : public Failure {
 public:
  static HelperError bundleIncomplete() { return HelperError(1, "The app bundle is incomplete."); }
  static HelperError launchAtLoginNotEnabled() { return HelperError(2, "Launch at Login did not become enabled."); }

  static constexpr const char* domain = "Orvalise";
  int code() const noexcept { return code_; }

 private:
  HelperError(int code, std::string description) : Failure(std::move(description)), code_(code) {}
  int code_;
};

}  // namespace orvalise::menubar
