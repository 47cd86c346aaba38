#include "menubar/app_delegate.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "menubar/fake_platform.h"

namespace orvalise::menubar {
namespace {

using testing::FakeWorld;
using testing::Milliseconds;
using platform::LoginItemStatus;

const std::string origin = "https://orvalise.example";
// The delegate is given only the origin and builds this address from it, so the two constants have
// to change together.
const std::string page = "https://orvalise.example/#export";

// Member order matters: the delegate works on the fakes inside world, so world is built before it
// and destroyed after it.
struct Helper {
  FakeWorld world;
  AppDelegate delegate{world.platform(), origin};

  Helper() {
    // Captures this, so a Helper has to stay where it was built; a copy would send the quit step
    // to the first object's delegate.
    world.application.onTerminate = [this] { delegate.applicationWillTerminate(); };
  }
  // Usable only after applicationDidFinishLaunching() has set the menu, as the pointer is null
  // until then. The separator counts: 0 opens the page, 1 is the login toggle, 2 the separator and
  // 3 quits.
  testing::FakeMenuItem& entry(size_t index) { return *world.statusBar.item.menu->items.at(index); }
};

TEST(AppDelegateLaunch, BuildsTheStatusItemAndItsFourEntryMenu) {
  Helper helper;
  helper.delegate.applicationDidFinishLaunching();
  const auto& item = helper.world.statusBar.item;
  EXPECT_EQ(helper.world.statusBar.itemsCreated, 1);
  EXPECT_EQ(item.title, "\u2197");
  EXPECT_EQ(item.toolTip, "Orvalise Helper");
  ASSERT_NE(item.menu, nullptr);
  ASSERT_EQ(item.menu->items.size(), 4u);
  EXPECT_EQ(helper.entry(0).title, "Open Orvalise");
  EXPECT_EQ(helper.entry(0).key, "o");
  EXPECT_EQ(helper.entry(1).title, "Launch at Login");
  EXPECT_EQ(helper.entry(1).key, "");
  // The fake's mark is an optional, so this also proves that the delegate set it: an item never
  // touched holds nothing, which does not equal false.
  EXPECT_EQ(helper.entry(1).checked, false);
  EXPECT_TRUE(helper.entry(2).separator);
  EXPECT_EQ(helper.entry(3).title, "Quit Helper");
  EXPECT_EQ(helper.entry(3).key, "q");
}

TEST(AppDelegateLaunch, AStatusItemWithoutAButtonStillGetsTheMenu) {
  Helper helper;
  // Read when the status item is created, so it has no effect if changed after the launch call.
  helper.world.statusBar.withButton = false;
  helper.delegate.applicationDidFinishLaunching();
  // An empty optional means the setter was not called at all, which is stricter than an empty
  // title.
  EXPECT_FALSE(helper.world.statusBar.item.title);
  EXPECT_FALSE(helper.world.statusBar.item.toolTip);
  ASSERT_NE(helper.world.statusBar.item.menu, nullptr);
  EXPECT_EQ(helper.world.statusBar.item.menu->items.size(), 4u);
}

TEST(AppDelegateBridge, StartsTheBridgeBesideItsOwnExecutableWithOneArgument) {
  Helper helper;
  helper.delegate.applicationDidFinishLaunching();
  ASSERT_EQ(helper.world.processes.launches.size(), 1u);
  // The directory comes from the fake's own executable path; only the last component is replaced.
  EXPECT_EQ(helper.world.processes.launches[0].first, "/Applications/Orvalise Helper.app/Contents/MacOS/orvalise-mac");
  EXPECT_EQ(helper.world.processes.launches[0].second, std::vector<std::string>{"bridge"});
  EXPECT_TRUE(helper.world.alert.shown.empty());
}

struct StartFailure {
  const char* name;
  // Runs on the fake launcher before the delegate starts, since the launch happens inside
  // applicationDidFinishLaunching().
  std::function<void(testing::FakeProcessLauncher&)> arrange;
  const char* alertText;
};

class BridgeStartFailure : public ::testing::TestWithParam<StartFailure> {};

TEST_P(BridgeStartFailure, ShowsTheAlertStartsNoPollingAndQuitSignalsNothing) {
  Helper helper;
  GetParam().arrange(helper.world.processes);
  helper.delegate.applicationDidFinishLaunching();
  ASSERT_EQ(helper.world.alert.shown.size(), 1u);
  EXPECT_EQ(helper.world.alert.shown[0].first, "Orvalise Helper");
  EXPECT_EQ(helper.world.alert.shown[0].second, GetParam().alertText);
  // With no open request and no queued block this returns at once. Had a polling chain been
  // started in spite of the failure, its requests would show up here.
  helper.world.settle();
  EXPECT_TRUE(helper.world.http.sent.empty());
  EXPECT_TRUE(helper.world.opener.opened.empty());

  helper.entry(0).action();  // the menu still works
  EXPECT_EQ(helper.world.opener.opened.size(), 1u);
  helper.entry(3).action();
  EXPECT_EQ(helper.world.application.terminateRequests, 1);
  // No child process exists after a failed start, so neither the menu action nor the
  // will-terminate step has anything to signal.
  EXPECT_EQ(helper.world.processes.terminations, 0);
}

// Each text is a fixed sentence followed by the failure's own description. With no runnable path
// the fake launch() throws; with no own path the delegate cannot tell where the bridge lies and
// reports the incomplete bundle.
INSTANTIATE_TEST_SUITE_P(
    Causes, BridgeStartFailure,
    ::testing::Values(
        StartFailure{"MissingExecutable", [](testing::FakeProcessLauncher& p) { p.runnable.clear(); },
                     "The local bridge could not start. Could not start "
                     "\"/Applications/Orvalise Helper.app/Contents/MacOS/orvalise-mac\": No such file or directory"},
        StartFailure{"NoOwnLocation", [](testing::FakeProcessLauncher& p) { p.executable.reset(); },
                     "The local bridge could not start. The app bundle is incomplete."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppDelegateBridge, QuitAsksTheRunningBridgeToTerminateWithoutWaiting) {
  Helper helper;
  helper.delegate.applicationDidFinishLaunching();
  // The fake terminate() calls applicationWillTerminate() before it returns, so both steps have
  // run when this line is done. The fake child only counts signals and still looks alive at the
  // second one.
  helper.entry(3).action();
  EXPECT_EQ(helper.world.application.terminateRequests, 1);
  // once from the menu action and once from the will-terminate step
  EXPECT_EQ(helper.world.processes.terminations, 2);
}

struct ChainCase {
  const char* name;
  std::optional<int> answer;  // nothing: no HTTP response (refused, timed out)
  size_t expectedRequests;
};

class PollingChain : public ::testing::TestWithParam<ChainCase> {};

// Relies on the fake child having written its line by default; otherwise the 200 of the first case
// would not count.
TEST_P(PollingChain, OpensThePageExactlyOnceAfterTheRightNumberOfRequests) {
  Helper helper;
  helper.world.http.answer = [](size_t) { return GetParam().answer; };
  helper.delegate.applicationDidFinishLaunching();
  helper.world.settle();

  const auto& sent = helper.world.http.sent;
  ASSERT_EQ(sent.size(), GetParam().expectedRequests);
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].request.url, "http://127.0.0.1:48117/v1/status");
    // Compares the whole list, so an additional header fails the test as well as a missing one.
    EXPECT_EQ(sent[i].request.headers, (std::vector<std::pair<std::string, std::string>>{{"Origin", origin}}));
    EXPECT_EQ(sent[i].request.timeout, Milliseconds(60'000));
    // Answers take no fake time, so only the pauses move the clock: request 0 goes out at 0 ms,
    // request 1 at 250 ms and request 19 at 4750 ms.
    EXPECT_EQ(sent[i].sentAt, Milliseconds(250) * i) << "request " << i;
  }
  ASSERT_EQ(helper.world.opener.opened.size(), 1u);
  EXPECT_EQ(helper.world.opener.opened[0].address, page);
  // A missing answer does not equal 200, so it takes the second branch. After the twentieth
  // request at 4750 ms one more pause of 250 ms passes before the page opens anyway, at 5000 ms.
  Milliseconds expectedOpen = GetParam().answer == 200 ? Milliseconds(0) : Milliseconds(250) * 20;
  EXPECT_EQ(helper.world.opener.opened[0].at, expectedOpen);
}

// The 204 case shows that a success status other than 200 is not taken as ready.
INSTANTIATE_TEST_SUITE_P(Answers, PollingChain,
                         ::testing::Values(ChainCase{"ReadyAtOnce", 200, 1}, ChainCase{"NoContent", 204, 20},
                                           ChainCase{"Unavailable", 503, 20}, ChainCase{"Refused", std::nullopt, 20}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PollingChainTiming, ReadyOnTheFifthRequestOpensAtOnceAndStops) {
  Helper helper;
  // Indexes start at zero, so 4 is the fifth request, sent after four pauses: 4 * 250 = 1000 ms.
  helper.world.http.answer = [](size_t index) { return index == 4 ? std::optional<int>(200) : std::optional<int>(503); };
  helper.delegate.applicationDidFinishLaunching();
  helper.world.settle();
  EXPECT_EQ(helper.world.http.sent.size(), 5u);
  ASSERT_EQ(helper.world.opener.opened.size(), 1u);
  EXPECT_EQ(helper.world.opener.opened[0].at, Milliseconds(1000));
}

TEST(PollingChainTiming, TheCompletionOnlyPostsToTheMainQueue) {
  Helper helper;
  helper.world.http.answer = [](size_t) { return std::optional<int>(200); };
  helper.delegate.applicationDidFinishLaunching();
  // Runs the completion outside the queue. All it may do is post a block, which runNext() then
  // executes and which opens the page.
  helper.world.http.answerAll();
  EXPECT_TRUE(helper.world.opener.opened.empty()) << "opened off the main queue";
  helper.world.queue.runNext();
  EXPECT_EQ(helper.world.opener.opened.size(), 1u);
}

TEST(PollingChainTiming, OpenOrvaliseDuringAChainOpensAtOnceAndTheChainStillOpensOnce) {
  Helper helper;
  helper.world.http.answer = [](size_t) { return std::optional<int>(503); };
  helper.delegate.applicationDidFinishLaunching();
  // Steps by hand to stop in the middle of a chain. Each further request takes two rounds: the
  // first handles the answer and queues the pause, the second finds nothing to answer and runs the
  // delayed block that sends. The third request therefore leaves at 500 ms and is still open when
  // the loop ends.
  while (helper.world.http.sent.size() < 3) {
    helper.world.http.answerAll();
    helper.world.queue.runNext();
  }
  helper.entry(0).action();
  ASSERT_EQ(helper.world.opener.opened.size(), 1u);
  EXPECT_EQ(helper.world.opener.opened[0].at, Milliseconds(500));
  helper.world.settle();
  EXPECT_EQ(helper.world.http.sent.size(), 20u);
  ASSERT_EQ(helper.world.opener.opened.size(), 2u);
  EXPECT_EQ(helper.world.opener.opened[0].address, page);
  EXPECT_EQ(helper.world.opener.opened[1].address, page);
  // The menu choice neither stops nor restarts the chain: it still makes all 20 attempts and opens
  // the page at its usual time.
  EXPECT_EQ(helper.world.opener.opened[1].at, Milliseconds(5000));
}

TEST(PollingChainTiming, ThePageFollowsTheConfiguredOrigin) {
  // Built without Helper, which fixes the origin. The world is again declared before the delegate
  // that uses it.
  FakeWorld world;
  AppDelegate delegate(world.platform(), "http://localhost:8080");
  delegate.applicationDidFinishLaunching();
  world.settle();
  delegate.openOrvalise();
  // One opening comes from the chain, as the fake answers 200 by default, and one from the direct
  // call.
  ASSERT_EQ(world.opener.opened.size(), 2u);
  for (const auto& opened : world.opener.opened) EXPECT_EQ(opened.address, "http://localhost:8080/#export");
  EXPECT_EQ(world.http.sent.at(0).request.headers.at(0).second, "http://localhost:8080");
}

// The bridge the helper started ends before it answered: the port's answers
// (another program's, if any) open nothing, and the alert says why.
struct EndCase {
  const char* name;
  platform::ProcessEnd end;
  size_t endsBeforeAnswer;     // the end is there when this request's answer comes
  std::optional<int> answer;   // what the port answers meanwhile
  bool wroteLine;              // whether the bridge had said that it serves
  const char* alertText;
  // The end comes this long after that answer, in the pause before the next
  // request.
  Milliseconds endsLater{0};
};

// Found by GoogleTest when it prints a parameter; without it a failure would show the raw bytes of
// the struct.
void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class BridgeEndsBeforeItAnswers : public ::testing::TestWithParam<EndCase> {};

TEST_P(BridgeEndsBeforeItAnswers, ShowsWhyAndOpensNothing) {
  const EndCase& c = GetParam();
  Helper helper;
  auto& processes = helper.world.processes;
  processes.childWroteLine = c.wroteLine;
  helper.world.http.answer = [&](size_t index) {
    if (index == c.endsBeforeAnswer && c.endsLater > Milliseconds(0)) {
      helper.world.queue.asyncAfter(c.endsLater, [&] { processes.childEnd = c.end; });
    } else if (index >= c.endsBeforeAnswer) {
      processes.childEnd = c.end;
    }
    return c.answer;
  };
  helper.delegate.applicationDidFinishLaunching();
  helper.world.settle();

  EXPECT_TRUE(helper.world.opener.opened.empty());
  EXPECT_EQ(helper.world.http.sent.size(), c.endsBeforeAnswer + 1) << "no request after the end was seen";
  ASSERT_EQ(helper.world.alert.shown.size(), 1u);
  EXPECT_EQ(helper.world.alert.shown[0].first, "Orvalise Helper");
  EXPECT_EQ(helper.world.alert.shown[0].second, c.alertText);

  helper.entry(0).action();  // the menu still opens the web app on request
  EXPECT_EQ(helper.world.opener.opened.size(), 1u);
  helper.entry(3).action();
  EXPECT_EQ(helper.world.application.terminateRequests, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, BridgeEndsBeforeItAnswers,
    ::testing::Values(
        // Another bridge holds the port and answers at once.
        EndCase{"PortTakenByABridgeThatAnswers", {false, 3}, 0, 200, false,
                "The local bridge could not start. Another program is using port 48117."},
        EndCase{"PortTakenByAProgramThatRefuses", {false, 3}, 0, std::nullopt, false,
                "The local bridge could not start. Another program is using port 48117."},
        EndCase{"ExitedWhileStarting", {false, 1}, 2, 503, false,
                "The local bridge could not start. It stopped unexpectedly (exit status 1)."},
        EndCase{"KilledAfterSayingItServes", {true, 9}, 5, std::nullopt, true,
                "The local bridge could not start. It stopped unexpectedly (signal 9)."},
        EndCase{"EndedOnTheLastAttempt", {false, 0}, 19, 503, true,
                "The local bridge could not start. It stopped unexpectedly (exit status 0)."},
        // After the last answer, before the web app would open all the same.
        EndCase{"EndedAfterTheLastAnswer", {false, 0}, 19, 503, true,
                "The local bridge could not start. It stopped unexpectedly (exit status 0).", Milliseconds(100)},
        // Status 3 is the port only as an exit status.
        EndCase{"SignalThree", {true, 3}, 0, 200, false,
                "The local bridge could not start. It stopped unexpectedly (signal 3)."}),
    [](const auto& info) { return std::string(info.param.name); });

// Another program answers 200 from the start. That opens the web app only
// once the bridge has said it serves; a bridge that runs but never says so
// is waited for as long as the attempts last, and the web app then opens as
// it always did.
struct SayingCase {
  const char* name;
  std::optional<size_t> saysItServesAt;  // while this request is on its way
  size_t expectedRequests;
  Milliseconds expectedOpen;
};

void PrintTo(const SayingCase& c, std::ostream* out) { *out << c.name; }

class PollingChainOwnBridge : public ::testing::TestWithParam<SayingCase> {};

TEST_P(PollingChainOwnBridge, A200CountsOnlyOnceTheBridgeSaidItServes) {
  const SayingCase& c = GetParam();
  Helper helper;
  auto& processes = helper.world.processes;
  // Has to be set before the launch, because the fake's default is true and the first 200 would
  // then open the page.
  processes.childWroteLine = false;
  helper.world.http.answer = [&](size_t index) {
    // An empty optional equals no index, so in the second case the line is never written.
    if (c.saysItServesAt == index) processes.childWroteLine = true;
    return std::optional<int>(200);
  };
  helper.delegate.applicationDidFinishLaunching();
  helper.world.settle();
  EXPECT_EQ(helper.world.http.sent.size(), c.expectedRequests);
  ASSERT_EQ(helper.world.opener.opened.size(), 1u);
  EXPECT_EQ(helper.world.opener.opened[0].at, c.expectedOpen);
  // A bridge that is silent but still running is not treated as a failure, even when the attempts
  // are used up.
  EXPECT_TRUE(helper.world.alert.shown.empty());
}

// In the first case requests 0 to 2 get a 200 that is passed over. The line appears with index 3,
// so the page opens at 3 * 250 = 750 ms.
INSTANTIATE_TEST_SUITE_P(Sayings, PollingChainOwnBridge,
                         ::testing::Values(SayingCase{"OnTheFourthRequest", 3, 4, Milliseconds(750)},
                                           SayingCase{"Never", std::nullopt, 20, Milliseconds(5000)}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ToggleCase {
  const char* name;
  LoginItemStatus before;
  // Makes registering and unregistering both throw, whichever of them the toggle picks.
  bool refuse;
  bool checkedAtLaunch;
  const char* change;  // the registry call the toggle makes
  bool checkedAfter;
  bool alert;
};

class LaunchAtLoginToggle : public ::testing::TestWithParam<ToggleCase> {};

TEST_P(LaunchAtLoginToggle, ChangesTheRegistrationAndItsCheckMark) {
  const ToggleCase& c = GetParam();
  Helper helper;
  // Set before the launch, when the delegate reads the status for the first check mark.
  helper.world.loginItem.current = c.before;
  helper.world.loginItem.refuseRegister = helper.world.loginItem.refuseUnregister = c.refuse;
  helper.delegate.applicationDidFinishLaunching();
  EXPECT_EQ(helper.entry(1).checked, c.checkedAtLaunch);

  // Drops the calls made during the launch, so that index 0 below is the first call of the toggle
  // itself.
  helper.world.loginItem.calls.clear();
  helper.entry(1).action();
  // Stops the test here if there are too few calls, as the next lines would read past the end of
  // the vector.
  ASSERT_GE(helper.world.loginItem.calls.size(), 2u);
  EXPECT_EQ(helper.world.loginItem.calls[0], "status");
  EXPECT_EQ(helper.world.loginItem.calls[1], c.change);
  // After a successful change the fake reports the new status; after a refused one the mark has to
  // stay as it was at launch.
  EXPECT_EQ(helper.entry(1).checked, c.checkedAfter);
  if (c.alert) {
    ASSERT_EQ(helper.world.alert.shown.size(), 1u);
    EXPECT_EQ(helper.world.alert.shown[0].first, "Orvalise Helper");
    EXPECT_EQ(helper.world.alert.shown[0].second,
              "Launch at Login could not be changed. Move Orvalise Helper to Applications and try again.");
    EXPECT_EQ(helper.world.loginItem.calls.size(), 2u) << "the check mark must not be refreshed after a failure";
  } else {
    EXPECT_TRUE(helper.world.alert.shown.empty());
  }
  // Registering or unregistering with a plain result must not bring up the system settings.
  if (std::string(c.change) != "openApprovalSettings") {
    EXPECT_EQ(
        std::count(helper.world.loginItem.calls.begin(), helper.world.loginItem.calls.end(), "openApprovalSettings"), 0);
  }
}

// The approval case sets refuse on purpose: a register call would throw and raise the alert, so
// the case passes only if none is made.
INSTANTIATE_TEST_SUITE_P(
    Statuses, LaunchAtLoginToggle,
    ::testing::Values(
        ToggleCase{"EnabledUnregisters", LoginItemStatus::enabled, false, true, "unregister", false, false},
        ToggleCase{"NotRegisteredRegisters", LoginItemStatus::notRegistered, false, false, "register", true, false},
        // Only the settings change it now: registering again may be refused.
        ToggleCase{"RequiresApprovalOpensTheSettings", LoginItemStatus::requiresApproval, true, false,
                   "openApprovalSettings", false, false},
        ToggleCase{"NotFoundRegisters", LoginItemStatus::notFound, false, false, "register", true, false},
        ToggleCase{"RefusedRegistration", LoginItemStatus::notRegistered, true, false, "register", false, true},
        ToggleCase{"RefusedRemoval", LoginItemStatus::enabled, true, true, "unregister", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LaunchAtLoginToggleStatus, RegistrationThatNeedsApprovalLeavesTheItemUnchecked) {
  Helper helper;
  // Registration succeeds but leaves the item waiting, a state the table above cannot express
  // because its fake goes straight to enabled.
  helper.world.loginItem.statusAfterRegister = LoginItemStatus::requiresApproval;
  helper.delegate.applicationDidFinishLaunching();
  helper.entry(1).action();
  EXPECT_EQ(helper.world.loginItem.current, LoginItemStatus::requiresApproval);
  EXPECT_EQ(helper.entry(1).checked, false);
  EXPECT_TRUE(helper.world.alert.shown.empty());
  // System Settings opens at the login items, where the user can approve it;
  // the next choice opens them again and registers nothing.
  EXPECT_EQ(helper.world.loginItem.calls.back(), "openApprovalSettings");
  helper.world.loginItem.calls.clear();
  helper.entry(1).action();
  // Compares the complete list, so a register call anywhere in it would fail the test.
  EXPECT_EQ(helper.world.loginItem.calls, (std::vector<std::string>{"status", "openApprovalSettings"}));
  EXPECT_TRUE(helper.world.alert.shown.empty());
}

}  // namespace
}  // namespace orvalise::menubar
