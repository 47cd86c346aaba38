#pragma once

#include <memory>
#include <string>

#include "tests/support/process.h"
#include "tests/support/scratch.h"
#include "tests/support/xvfb.h"

namespace orvalise::testing {

// What the menu-bar helper needs to run headless: a private X server, a
// fresh home and runtime directory, no session bus, and a stand-in xdg-open
// first on PATH that appends every address it is given to openedLog().
class DesktopSession {
 public:
  DesktopSession();

  // Environment for the programs of this session.
  const RunOptions& options() const { return options_; }
  const ScratchDir& scratch() const { return scratch_; }
  std::string home() const { return scratch_.at("home"); }
  std::string openedLog() const { return scratch_.at("opened"); }

  // Starts the tray host (trayer), docked at the top right.
  void startTrayHost();

  // Ends the X server, as logging out does.
  void stopXServer() { xvfb_.stop(); }

 private:
  Xvfb xvfb_;
  ScratchDir scratch_;
  RunOptions options_;
  std::unique_ptr<Child> tray_;
};

}  // namespace orvalise::testing
