// The real helper, with the real bridge beside it, under a private X server
// with a tray host. A stand-in xdg-open first on PATH records every address
// the helper asks to open.

#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "tests/support/desktop_session.h"
#include "tests/support/loopback_http.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"
#include "web_app_origin.h"

namespace orvalise::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string page = std::string(webAppOrigin) + "/#export";

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty()) result.push_back(line);
  }
  return result;
}

std::string readIfPresent(const std::string& path) {
  std::ifstream file(path);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// Children of `parent` whose program is `program`, from /proc.
std::vector<pid_t> childrenRunning(pid_t parent, const std::string& program) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = readIfPresent(entry.path() / "stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    char state;
    pid_t ppid = 0;
    fields >> state >> ppid;
    std::string cmdline = readIfPresent(entry.path() / "cmdline");
    if (ppid == parent && cmdline.substr(0, cmdline.find('\0')) == program) found.push_back(std::stoi(name));
  }
  return found;
}

struct ChildState {
  pid_t pid;
  char state;  // as ps shows it: 'Z' for one that ended and was not reaped
  bool operator==(const ChildState&) const = default;
};

// Children of `parent` whose command name is `name`, in any state: a zombie
// keeps its name in /proc/PID/stat but has no command line any more.
std::vector<ChildState> childrenNamed(pid_t parent, const std::string& name) {
  std::vector<ChildState> found;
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
    if (ppid == parent && stat.substr(open + 1, close - open - 1) == name) found.push_back({std::stoi(pid), state});
  }
  return found;
}

void PrintTo(const ChildState& child, std::ostream* out) { *out << child.pid << " (" << child.state << ")"; }

class HelperDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    // Orphans come to this process, so the bridge's exit status can be read
    // after the helper has gone.
    ASSERT_FALSE(waitForListener(48117, 0ms)) << "port 48117 is already taken on this machine";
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
    options.timeout = 20s;
    return run(argv, options);
  }

  std::vector<std::string> visibleWindows() { return lines(xdotool({"search", "--onlyvisible", "--class", "orvalise-menubar"}).out); }

  // Opens the tray menu with a real right click and waits until it shows.
  // A click that comes while Qt is still closing the previous popup can be
  // swallowed, so it is tried a few times.
  void openMenu(const std::string& trayIcon) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      ASSERT_EQ(xdotool({"mousemove", "--window", trayIcon, "8", "8", "click", "3"}).exitStatus, 0);
      if (eventually([&] { return visibleWindows().size() == 2; }, 2s)) return;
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
    options.timeout = 20s;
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

TEST_F(HelperDesktop, StartsTheBridgeOpensThePageAndQuitsFromTheTrayMenu) {
  startTrayHost();
  Clock::time_point started = Clock::now();
  Child helper({binary("orvalise-menubar")}, options_, true);

  // Without a 200 the chain cannot open the page before 19 pauses of 0.25 s;
  // an earlier open proves the status request reached the bridge with the
  // origin it accepts.
  ASSERT_TRUE(eventually([&] { return !opened().empty(); }, 20s)) << "the web app was never opened";
  EXPECT_LT(Clock::now() - started, 4500ms);
  EXPECT_EQ(opened(), std::vector<std::string>{page});

  std::vector<pid_t> bridges = childrenRunning(helper.pid(), binary("orvalise-mac"));
  ASSERT_EQ(bridges.size(), 1u);
  pid_t bridge = bridge_ = bridges[0];
  EXPECT_EQ(readIfPresent("/proc/" + std::to_string(bridge) + "/cmdline"), binary("orvalise-mac") + '\0' + "bridge" + '\0');
  // Standard output goes to the helper, which waits for the line saying that
  // the bridge serves; standard error is dropped.
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(bridge) + "/fd/1").string().rfind("pipe:", 0), 0u);
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(bridge) + "/fd/2"), "/dev/null");

  RunResult search = xdotool({"search", "--sync", "--onlyvisible", "--class", "orvalise-menubar"});
  ASSERT_EQ(search.exitStatus, 0) << "the tray icon never docked";
  std::string trayIcon = lines(search.out).at(0);

  screenshot("menubar_tray_icon.png");
  openMenu(trayIcon);
  screenshot("menubar_tray_menu.png");

  // 1: "Open Orvalise" opens the page again at once.
  choose(1);
  ASSERT_TRUE(eventually([&] { return opened().size() == 2; }));
  EXPECT_EQ(opened().back(), page);

  // 2: "Launch at Login" registers; chosen again it unregisters.
  ASSERT_TRUE(eventually([&] { return visibleWindows().size() == 1; }));
  openMenu(trayIcon);
  choose(2);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(autostartEntry()); }));
  EXPECT_NE(readIfPresent(autostartEntry()).find("Exec=\"" + binary("orvalise-menubar") + "\"\n"), std::string::npos);
  ASSERT_TRUE(eventually([&] { return visibleWindows().size() == 1; }));
  openMenu(trayIcon);
  choose(2);
  ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(autostartEntry()); }));

  // 3, after the separator: "Quit Helper" ends the helper, and the bridge
  // ends through its SIGTERM handler (status 0, when it is seen here) rather
  // than being killed.
  ASSERT_TRUE(eventually([&] { return visibleWindows().size() == 1; }));
  openMenu(trayIcon);
  choose(3);
  std::optional<RunResult> ended = helper.wait(20s);
  ASSERT_TRUE(ended) << "the helper did not quit";
  EXPECT_EQ(ended->exitStatus, 0) << ended->err;
  std::optional<int> status;
  ASSERT_TRUE(bridgeEnds(10s, status));
  if (status) {
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "bridge status " << *status;
  }
  EXPECT_EQ(opened().size(), 2u);
}

// How the helper's life ends: a signal sent to it, or the X server going away.
struct Ending {
  const char* name;
  int signal;      // 0: the X server ends instead
  int exitStatus;  // the helper's, or -1 when the signal killed it
};

class HelperEnding : public HelperDesktop, public ::testing::WithParamInterface<Ending> {};

// Whichever way the helper ends, its bridge ends with it (through its orderly
// SIGTERM path, status 0) within 2 s, and a new bridge can take the port.
TEST_P(HelperEnding, TheBridgeEndsWithinTwoSecondsAndFreesThePort) {
  const Ending& ending = GetParam();
  startTrayHost();
  Child helper({binary("orvalise-menubar")}, options_, true);
  ASSERT_TRUE(eventually([&] { return childrenRunning(helper.pid(), binary("orvalise-mac")).size() == 1; }, 20s))
      << "the bridge was not started";
  bridge_ = childrenRunning(helper.pid(), binary("orvalise-mac")).at(0);
  ASSERT_TRUE(waitForListener(48117, 20s)) << "the bridge never listened";

  if (ending.signal == 0) {
    session_.stopXServer();
  } else {
    helper.signal(ending.signal);
  }
  std::optional<int> status;
  EXPECT_TRUE(bridgeEnds(2s, status)) << "the bridge outlived the helper";
  if (status) {
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "bridge status " << *status;
  }
  EXPECT_TRUE(portIsFree(48117)) << "port 48117 is still taken";

  std::optional<RunResult> ended = helper.wait(10s);
  ASSERT_TRUE(ended) << "the helper did not end";
  EXPECT_EQ(ended->exitStatus, ending.exitStatus) << ended->err;
  if (ending.exitStatus < 0) {
    EXPECT_EQ(ended->signal, ending.signal);
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, HelperEnding,
                         ::testing::Values(Ending{"Terminated", SIGTERM, 0}, Ending{"Interrupted", SIGINT, 0},
                                           Ending{"HungUp", SIGHUP, 0}, Ending{"DisplayLost", 0, 0},
                                           Ending{"KilledOutright", SIGKILL, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HelperDesktop, WithoutTheBridgeItWarnsAndStillQuits) {
  // A copy of the helper alone in a directory has no bridge beside it.
  std::filesystem::copy_file(binary("orvalise-menubar"), scratch_.at("bin/orvalise-menubar"));
  startTrayHost();
  Child helper({scratch_.at("bin/orvalise-menubar")}, options_, true);

  RunResult alert = xdotool({"search", "--sync", "--onlyvisible", "--name", "^Orvalise Helper$"});
  ASSERT_EQ(alert.exitStatus, 0) << "no alert";
  std::string alertWindow = lines(alert.out).at(0);
  ASSERT_EQ(xdotool({"windowfocus", "--sync", alertWindow, "key", "Return"}).exitStatus, 0);
  ASSERT_TRUE(eventually([&] { return lines(xdotool({"search", "--onlyvisible", "--name", "^Orvalise Helper$"}).out).empty(); }))
      << "the alert was not dismissed";

  RunResult search = xdotool({"search", "--sync", "--onlyvisible", "--class", "orvalise-menubar"});
  ASSERT_EQ(search.exitStatus, 0);
  openMenu(lines(search.out).at(0));
  choose(3);
  std::optional<RunResult> ended = helper.wait(20s);
  ASSERT_TRUE(ended) << "the helper did not quit";
  EXPECT_EQ(ended->exitStatus, 0) << ended->err;
  EXPECT_TRUE(opened().empty()) << "nothing polls, so nothing opens by itself";
}

// The bridge the helper started ends before it answered: the helper opens
// nothing, whatever answers on the port, and its alert says why. The ended
// bridge is reaped at once, not left behind as a zombie.
struct BridgeEnd {
  const char* name;
  enum class Holder { socketOnly, anotherBridge, none } holder;
  const char* standInBridge;  // a script put in place of the bridge, or empty
  const char* alertText;
};

void PrintTo(const BridgeEnd& c, std::ostream* out) { *out << c.name; }

class HelperWhoseBridgeEnds : public HelperDesktop, public ::testing::WithParamInterface<BridgeEnd> {};

TEST_P(HelperWhoseBridgeEnds, ShowsWhyAndOpensNothing) {
  const BridgeEnd& c = GetParam();
  platform::UniqueFd holder;
  std::unique_ptr<Child> otherBridge;
  if (c.holder == BridgeEnd::Holder::socketOnly) {
    // Bound but not listening: the helper's status requests are refused.
    holder = newTcpSocket();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(48117);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  } else if (c.holder == BridgeEnd::Holder::anotherBridge) {
    // Another user's bridge, as far as the helper can tell: it answers the
    // status with 200 from the first request on.
    RunOptions other = options_;
    other.environment["ORVALISE_CACHE_DIR"] = scratch_.at("other-cache");
    other.environment["XDG_CONFIG_HOME"] = scratch_.at("other-config");
    otherBridge = std::make_unique<Child>(std::vector<std::string>{binary("orvalise-mac"), "bridge"}, other, true);
    ASSERT_TRUE(waitForListener(48117, 20s)) << "the other bridge did not listen";
    ASSERT_EQ(sendRawHttp(48117, httpRequest("GET", "/v1/status", webAppOrigin)).value_or(RawHttpReply{}).status, 200);
  }
  std::string program = binary("orvalise-menubar");
  if (c.standInBridge[0]) {
    program = scratch_.at("bin/orvalise-menubar");
    std::filesystem::copy_file(binary("orvalise-menubar"), program);
    writeFile(scratch_.at("bin/orvalise-mac"), c.standInBridge);
    std::filesystem::permissions(scratch_.at("bin/orvalise-mac"), std::filesystem::perms::owner_all);
  }

  startTrayHost();
  Clock::time_point started = Clock::now();
  Child helper({program}, options_, true);
  RunResult alert = xdotool({"search", "--sync", "--onlyvisible", "--name", "^Orvalise Helper$"});
  ASSERT_EQ(alert.exitStatus, 0) << "no alert";
  EXPECT_TRUE(childrenNamed(helper.pid(), "orvalise-mac").empty())
      << ::testing::PrintToString(childrenNamed(helper.pid(), "orvalise-mac"));
  screenshot(std::string("menubar_bridge_ended_") + c.name + ".png");
  // Twenty refused or unanswered requests take about five seconds: a chain
  // that went on would have opened the page by now.
  std::this_thread::sleep_until(started + 7s);
  EXPECT_TRUE(opened().empty()) << "the web app was opened: " << ::testing::PrintToString(opened());

  ASSERT_EQ(xdotool({"windowfocus", "--sync", lines(alert.out).at(0), "key", "Return"}).exitStatus, 0);
  helper.signal(SIGTERM);
  std::optional<RunResult> ended = helper.wait(20s);
  ASSERT_TRUE(ended) << "the helper did not quit";
  EXPECT_EQ(ended->exitStatus, 0) << ended->err;
  // The alert's text, as the helper also writes it to standard error.
  EXPECT_EQ(ended->err, std::string("Orvalise Helper: ") + c.alertText + "\n");
  EXPECT_TRUE(opened().empty());
  if (otherBridge) {
    EXPECT_TRUE(otherBridge->running()) << "the other bridge must not be touched";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Causes, HelperWhoseBridgeEnds,
    ::testing::Values(
        BridgeEnd{"AnotherBridgeAnswersOnThePort", BridgeEnd::Holder::anotherBridge, "",
                  "The local bridge could not start. Another program is using port 48117."},
        BridgeEnd{"AProgramHoldsThePortWithoutAnswering", BridgeEnd::Holder::socketOnly, "",
                  "The local bridge could not start. Another program is using port 48117."},
        BridgeEnd{"TheBridgeStopsByItself", BridgeEnd::Holder::none, "#!/bin/sh\nexit 7\n",
                  "The local bridge could not start. It stopped unexpectedly (exit status 7)."}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a display the helper says so in one line instead of letting the
// toolkit abort; validating Launch at Login needs none (below).
TEST_F(HelperDesktop, WithoutADisplayItSaysSoAndEndsWithStatusOne) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> set;
    std::vector<std::string> unset;
  } cases[] = {
      {"no DISPLAY", {}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}},
      {"a DISPLAY where no server runs", {{"DISPLAY", ":65000"}}, {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options = options_;
    for (const auto& [name, value] : c.set) options.environment[name] = value;
    for (const std::string& name : c.unset) {
      options.environment.erase(name);
      options.unsetEnvironment.push_back(name);
    }
    options.timeout = 20s;
    RunResult result = run({binary("orvalise-menubar")}, options);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Orvalise Helper needs a graphical desktop session (no display found).\n");
    EXPECT_EQ(listDirectory(scratch_.at("home")), std::vector<std::string>{});
  }
  EXPECT_TRUE(opened().empty());
}

TEST_F(HelperDesktop, ValidationNeedsNoScreenAndLeavesNoAutostartEntry) {
  RunOptions options = options_;
  options.unsetEnvironment.push_back("DISPLAY");
  options.timeout = 20s;
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{binary("orvalise-menubar"), "--validate-launch-at-login"},
        {binary("orvalise-menubar"), "ignored", "--validate-launch-at-login"}}) {
    RunResult result = run(argv, options);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "Launch at Login registration is available.\n");
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(std::filesystem::exists(autostartEntry()));
    // The directories it made for the entry go with the entry.
    EXPECT_EQ(listDirectory(scratch_.at("home")), std::vector<std::string>{});
  }
  EXPECT_TRUE(opened().empty());
}

// The entry is flushed before it gets its name, and its directory after it;
// a failed flush fails the validation and leaves nothing behind.
TEST_F(HelperDesktop, ValidationFlushesTheEntryAndFailsWhenAFlushFails) {
  struct Case {
    const char* name;
    const char* injection;  // strace's fault injection, or empty
    int exitStatus;
  } cases[] = {
      {"flushes succeed", "", 0},
      {"the entry's flush fails", "fsync:error=EIO:when=1", 1},
      {"the directory's flush fails", "fsync:error=EIO:when=2", 1},
      {"a new directory's flush fails", "fsync:error=EIO:when=3", 1},
      {"the flush after removing the entry fails", "fsync:error=EIO:when=5", 1},
  };
  const std::string home = scratch_.at("home");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string trace = scratch_.at("trace");
    std::filesystem::remove(trace);
    std::vector<std::string> argv{"strace", "-f", "-y", "-qq", "-o", trace, "-e",
                                  "trace=fsync,renameat2,rename,unlink,mkdir,rmdir"};
    if (c.injection[0]) argv.insert(argv.end(), {"-e", std::string("inject=") + c.injection});
    argv.insert(argv.end(), {binary("orvalise-menubar"), "--validate-launch-at-login"});
    RunOptions options = options_;
    options.timeout = 60s;
    // LeakSanitizer cannot stop the world of a traced process.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    options.environment["ASAN_OPTIONS"] = std::string(sanitizer ? sanitizer : "") + ":detect_leaks=0";
    RunResult result = run(argv, options);
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result.err;
    EXPECT_EQ(listDirectory(home), std::vector<std::string>{}) << "validation left something in the home directory";
    std::vector<std::string> calls = lines(readIfPresent(trace));
    // The first such call at or after `from`; calls.size() when there is none.
    auto position = [&](const std::string& call, const std::string& path, long from = 0) {
      auto found = std::find_if(calls.begin() + from, calls.end(), [&](const std::string& line) {
        return line.find(call + "(") != std::string::npos && line.find(path) != std::string::npos;
      });
      return static_cast<long>(found - calls.begin());
    };
    const std::string autostart = home + "/.config/autostart";
    const auto stagingFlushed = position("fsync", autostart + "/.orvalise-menubar.desktop-");
    const auto named = position("renameat2", "RENAME_NOREPLACE");
    const auto directoryFlushed = position("fsync", autostart + ">)");
    if (c.exitStatus == 0) {
      EXPECT_LT(stagingFlushed, named);
      EXPECT_LT(named, directoryFlushed);
      // The new directories' names are flushed too, before the entry goes.
      const auto removed = position("unlink", autostart + "/orvalise-menubar.desktop", named);
      EXPECT_LT(directoryFlushed, removed);
      EXPECT_LT(position("fsync", home + ">)"), removed);
      EXPECT_LT(position("fsync", home + "/.config>)"), removed);
      EXPECT_LT(removed, static_cast<long>(calls.size()));
      EXPECT_EQ(result.out, "Launch at Login registration is available.\n");
    } else {
      EXPECT_EQ(result.err.rfind("Launch at Login validation failed: Could not flush \"", 0), 0u) << result.err;
      EXPECT_NE(result.err.find("Input/output error"), std::string::npos) << result.err;
    }
  }
}

TEST_F(HelperDesktop, ValidationReportsAnAutostartDirectoryThatCannotBeMade) {
  writeFile(scratch_.at("home/.config"), "not a directory");
  RunOptions options = options_;
  options.timeout = 20s;
  RunResult result = run({binary("orvalise-menubar"), "--validate-launch-at-login"}, options);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Launch at Login validation failed: Could not create directory \"" + scratch_.at("home") +
                            "/.config\": Not a directory\n");
}

}  // namespace
}  // namespace orvalise::testing
