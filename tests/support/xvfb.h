#pragma once

#include <sys/types.h>

#include <string>

namespace orvalise::testing {

// A private X server for one test: Xvfb picks a free display itself
// (-displayfd), so tests can run in parallel. Stopped on destruction.
class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // The value for DISPLAY, for example ":12".
  const std::string& display() const { return display_; }

  // Ends the server, as a session that closes does; returns once it is gone.
  void stop();

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace orvalise::testing
