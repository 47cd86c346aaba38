#pragma once

// What the menu-bar helper's tests share: the real helper, with the real
// bridge beside it, under a private X server with a tray host. A stand-in
// xdg-open first on PATH records every address the helper asks to open.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/bridge_process.h"
#include "tests/support/desktop_session.h"
#include "tests/support/loopback_http.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"
#include "web_app_origin.h"

namespace orvalise::testing::menubar {

inline const std::string kPage = std::string(webAppOrigin) + "/#export";

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty()) result.push_back(line);
  }
  return result;
}

inline std::string readIfPresent(const std::string& path) {
  std::ifstream file(path);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

struct ChildState {
  pid_t pid;
  char state;  // as ps shows it: 'Z' for one that ended and was not reaped
  bool operator==(const ChildState&) const = default;
};

// The children of `parent`, from /proc, with their command names, which a
// zombie keeps in /proc/PID/stat though it has no command line any more.
inline std::vector<std::pair<ChildState, std::string>> childrenOf(pid_t parent) {
  std::vector<std::pair<ChildState, std::string>> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = readIfPresent(entry.path() / "stat");
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    char state = '?';
    pid_t ppid = 0;
    fields >> state >> ppid;
    if (ppid == parent) found.push_back({{std::stoi(pid), state}, stat.substr(open + 1, close - open - 1)});
  }
  return found;
}

// Children of `parent` whose program is `program`.
inline std::vector<pid_t> childrenRunning(pid_t parent, const std::string& program) {
  std::vector<pid_t> found;
  for (const auto& [child, name] : childrenOf(parent)) {
    std::string cmdline = readIfPresent("/proc/" + std::to_string(child.pid) + "/cmdline");
    if (cmdline.substr(0, cmdline.find('\0')) == program) found.push_back(child.pid);
  }
  return found;
}

// Children of `parent` whose command name is `name`, in any state.
inline std::vector<ChildState> childrenNamed(pid_t parent, const std::string& name) {
  std::vector<ChildState> found;
  for (const auto& [child, childName] : childrenOf(parent)) {
    if (childName == name) found.push_back(child);
  }
  return found;
}

inline void PrintTo(const ChildState& child, std::ostream* out) { *out << child.pid << " (" << child.state << ")"; }

class HelperDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    // Orphans come to this process, so the bridge's exit status can be read
    // after the helper has gone.
    ASSERT_FALSE(waitForListener(BridgeProcess::kPort, std::chrono::milliseconds(0)))
        << "port 48117 is already taken on this machine";
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    options_ = session_.options();
  }

  void TearDown() override {
    // A failed test must not leave its bridge holding the port.
    if (bridge_ > 0) {
      ::kill(bridge_, SIGKILL);
      ::waitpid(bridge_, nullptr, 0);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  void startTrayHost() { session_.startTrayHost(); }

  RunResult xdotool(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    RunOptions options = options_;
    options.timeout = std::chrono::seconds(20);
    return run(argv, options);
  }

  std::vector<std::string> visibleWindows() { return lines(xdotool({"search", "--onlyvisible", "--class", "orvalise-menubar"}).out); }

  // Opens the tray menu with a real right click and waits until it shows.
  // A click that comes while Qt is still closing the previous popup can be
  // swallowed, so it is tried a few times.
  void openMenu(const std::string& trayIcon) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      ASSERT_EQ(xdotool({"mousemove", "--window", trayIcon, "8", "8", "click", "3"}).exitStatus, 0);
      if (eventually([&] { return visibleWindows().size() == 2; }, std::chrono::seconds(2))) return;
    }
    FAIL() << "the menu did not open";
  }

  // Moves through the menu with the arrow keys (the separator is skipped)
  // and chooses the entry.
  void choose(int downPresses) {
    std::vector<std::string> keys{"key", "--delay", "50"};
    for (int i = 0; i < downPresses; ++i) keys.push_back("Down");
    keys.push_back("Return");
    ASSERT_EQ(xdotool(keys).exitStatus, 0);
  }

  // Kept under the build directory for a human to look at.
  void screenshot(const std::string& name) {
    std::filesystem::create_directories(ORVALISE_TEST_ARTIFACTS);
    RunOptions options = options_;
    options.timeout = std::chrono::seconds(20);
    EXPECT_EQ(run({"import", "-window", "root", ORVALISE_TEST_ARTIFACTS "/" + name}, options).exitStatus, 0);
  }

  // Waits until the bridge has ended. The helper reaps it when it ends while
  // the helper still runs; a bridge that outlives the helper comes to this
  // process, and its exit status is then `statusHere`.
  bool bridgeEnds(std::chrono::milliseconds timeout, std::optional<int>& statusHere) {
    bool ended = eventually(
        [&] {
          int status = 0;
          if (::waitpid(bridge_, &status, WNOHANG) == bridge_) {
            statusHere = status;
            return true;
          }
          return !std::filesystem::exists("/proc/" + std::to_string(bridge_));
        },
        timeout);
    if (ended) bridge_ = -1;
    return ended;
  }

  std::vector<std::string> opened() { return lines(readIfPresent(session_.openedLog())); }
  std::string autostartEntry() { return scratch_.at("home") + "/.config/autostart/orvalise-menubar.desktop"; }

  DesktopSession session_;
  const ScratchDir& scratch_ = session_.scratch();
  RunOptions options_;
  pid_t bridge_ = -1;  // the running bridge, killed and reaped at the end unless it has ended
};

}  // namespace orvalise::testing::menubar
