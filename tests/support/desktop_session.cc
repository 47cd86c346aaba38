/*
 * Builds a throwaway desktop below one scratch directory and collects the environment that leads
 * programs to it and to a private X server. The tray host is started by a separate call with that
 * same environment.
 */
#include "tests/support/desktop_session.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace orvalise::testing {

DesktopSession::DesktopSession() {
  std::filesystem::create_directories(scratch_.at("bin"));
  std::filesystem::create_directories(scratch_.at("home"));
  std::filesystem::create_directories(scratch_.at("runtime"));
  ::chmod(scratch_.at("runtime").c_str(), 0700);  // Qt insists
  // The script appends its first argument to the log as one line. The log's path stands in single
  // quotes inside the script, so it must not contain one itself.
  writeFile(scratch_.at("bin/xdg-open"), "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + openedLog() + "'\n");
  ::chmod(scratch_.at("bin/xdg-open").c_str(), 0755);

  options_.environment = {{"DISPLAY", xvfb_.display()},
                          {"HOME", scratch_.at("home")},
                          {"XDG_RUNTIME_DIR", scratch_.at("runtime")},
                          {"PATH", scratch_.at("bin") + ":" + std::getenv("PATH")},
                          {"QT_QPA_PLATFORM", "xcb"},
                          // No session bus, and none to be started on demand.
                          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + scratch_.at("no-bus")}};
  // Inherited values would lead programs to the user's own configuration or a running Wayland
  // session; with the first one unset, the XDG default below HOME applies.
  options_.unsetEnvironment = {"XDG_CONFIG_HOME", "WAYLAND_DISPLAY"};
}

void DesktopSession::startTrayHost() {
  tray_ = std::make_unique<Child>(std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype",
                                                           "request", "--height", "32", "--SetDockType", "true"},
                                  options_);
}

}  // namespace orvalise::testing
