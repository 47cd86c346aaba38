// The real helper, with the real bridge beside it, under a private X server
// with a tray host: how it starts its bridge and opens the web app, what its
// tray menu does, and how it and its bridge end. Validating Launch at Login
// is in the file beside this one.

#include <netinet/in.h>
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "tests/menubar_fixture.h"
#include "tests/support/bridge_process.h"
#include "tests/support/loopback_http.h"
#include "tests/support/process.h"
#include "web_app_origin.h"

namespace orvalise::testing {
namespace {

using namespace std::chrono_literals;
using namespace menubar;
using Clock = std::chrono::steady_clock;

TEST_F(HelperDesktop, StartsTheBridgeOpensThePageAndQuitsFromTheTrayMenu) {
  startTrayHost();
  Clock::time_point started = Clock::now();
  Child helper({binary("orvalise-menubar")}, options_, true);

  // Without a 200 the chain cannot open the page before 19 pauses of 0.25 s;
  // an earlier open proves the status request reached the bridge with the
  // origin it accepts.
  ASSERT_TRUE(eventually([&] { return !opened().empty(); }, 20s)) << "the web app was never opened";
  EXPECT_LT(Clock::now() - started, 4500ms);
  EXPECT_EQ(opened(), std::vector<std::string>{kPage});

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
  EXPECT_EQ(opened().back(), kPage);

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

// A second helper of the session (here given Qt's -display option, which it
// ignores) hands over to the first: the web app opens once more, and there
// is still one tray icon, one bridge and no alert. The claim goes with the
// first helper, even one killed outright: the next to start is first again.
TEST_F(HelperDesktop, ASecondHelperHandsOverToTheFirst) {
  startTrayHost();
  auto first = std::make_unique<Child>(std::vector<std::string>{binary("orvalise-menubar")}, options_, true);
  ASSERT_TRUE(eventually([&] { return opened().size() == 1; }, 20s)) << "the web app was never opened";
  ASSERT_EQ(xdotool({"search", "--sync", "--onlyvisible", "--class", "orvalise-menubar"}).exitStatus, 0);
  bridge_ = childrenRunning(first->pid(), binary("orvalise-mac")).at(0);

  RunOptions options = options_;
  options.timeout = 20s;
  RunResult second = run({binary("orvalise-menubar"), "-display", ":9999"}, options);
  EXPECT_EQ(second.exitStatus, 0) << second.err;
  EXPECT_EQ(second.err, "");
  ASSERT_TRUE(eventually([&] { return opened().size() == 2; })) << "the first helper did not open the web app";
  EXPECT_EQ(opened(), (std::vector<std::string>{kPage, kPage}));
  EXPECT_EQ(visibleWindows().size(), 1u) << "a second tray icon, or an alert";
  EXPECT_TRUE(lines(xdotool({"search", "--onlyvisible", "--name", "^Orvalise Helper$"}).out).empty());
  EXPECT_EQ(childrenRunning(first->pid(), binary("orvalise-mac")), std::vector<pid_t>{bridge_});
  EXPECT_TRUE(first->running());

  // Killed outright, the first leaves its socket behind; its bridge ends by
  // itself.
  first->signal(SIGKILL);
  ASSERT_TRUE(first->wait(10s));
  std::optional<int> status;
  ASSERT_TRUE(bridgeEnds(10s, status));
  ASSERT_TRUE(eventually([&] { return portIsFree(BridgeProcess::kPort); }));
  Child third({binary("orvalise-menubar")}, options_, true);
  ASSERT_TRUE(eventually([&] { return opened().size() == 3; }, 20s)) << "the next helper did not start as the first";
  ASSERT_TRUE(eventually([&] { return childrenRunning(third.pid(), binary("orvalise-mac")).size() == 1; }));
  bridge_ = childrenRunning(third.pid(), binary("orvalise-mac")).at(0);
  third.signal(SIGTERM);
  std::optional<RunResult> ended = third.wait(20s);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->exitStatus, 0) << ended->err;
  EXPECT_TRUE(bridgeEnds(10s, status));
}

// On a desktop too, help and the version are only printed: no icon, no
// bridge, no claim on the session.
TEST_F(HelperDesktop, HelpAndVersionStartNothing) {
  startTrayHost();
  for (const char* option : {"--help", "--version"}) {
    RunResult result = run({binary("orvalise-menubar"), option}, options_);
    EXPECT_EQ(result.exitStatus, 0) << option << result.err;
    EXPECT_NE(result.out, "") << option;
  }
  EXPECT_TRUE(visibleWindows().empty());
  EXPECT_TRUE(portIsFree(BridgeProcess::kPort));
  EXPECT_EQ(listDirectory(scratch_.at("runtime")), std::vector<std::string>{});
  EXPECT_TRUE(opened().empty());
}

// How the helper's life ends: a signal sent to it, or the X server going away.
struct Ending {
  const char* name;
  int signal;      // 0: the X server ends instead
  int exitStatus;  // the helper's, or -1 when the signal killed it
};

// The name alone: printed as bytes, the parameter (and so the test's name in
// CTest) would change with every build.
void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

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
  ASSERT_TRUE(waitForListener(BridgeProcess::kPort, 20s)) << "the bridge never listened";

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
  EXPECT_TRUE(portIsFree(BridgeProcess::kPort)) << "port 48117 is still taken";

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
  std::unique_ptr<BridgeProcess> otherBridge;
  if (c.holder == BridgeEnd::Holder::socketOnly) {
    // Bound but not listening: the helper's status requests are refused.
    holder = newTcpSocket();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(BridgeProcess::kPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  } else if (c.holder == BridgeEnd::Holder::anotherBridge) {
    // Another user's bridge, as far as the helper can tell: it answers the
    // status with 200 from the first request on.
    RunOptions other = options_;
    other.environment["XDG_CONFIG_HOME"] = scratch_.at("other-config");
    otherBridge = std::make_unique<BridgeProcess>("orvalise-mac", webAppOrigin, scratch_.at("other-cache"), other,
                                                  BridgeSetup{.pair = false});
    ASSERT_EQ(otherBridge->call("GET", "/v1/status").status, 200);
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
    EXPECT_TRUE(otherBridge->child().running()) << "the other bridge must not be touched";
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
// toolkit abort; validating Launch at Login needs none (in the file beside
// this one).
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

}  // namespace
}  // namespace orvalise::testing
