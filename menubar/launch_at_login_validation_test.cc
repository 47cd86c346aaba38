/*
 * Runs the validation against a fake login item and compares three things: the outcome texts, the
 * exact order of registry calls and the status left behind. The call list shows where a failing
 * run stopped. The flag check is tested apart, on plain argument arrays.
 */
#include "menubar/launch_at_login_validation.h"

#include <gtest/gtest.h>

#include "menubar/fake_platform.h"

namespace orvalise::menubar {
namespace {

using platform::LoginItemStatus;
using testing::FakeLoginItem;

TEST(LaunchAtLoginValidation, SucceedsAndLeavesTheAppUnregistered) {
  // An item already enabled is registered again all the same, and ends up unregistered like the
  // other.
  for (LoginItemStatus before : {LoginItemStatus::notRegistered, LoginItemStatus::enabled}) {
    FakeLoginItem item;
    item.current = before;
    ValidationOutcome outcome = validateLaunchAtLogin(item);
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(outcome.standardOutput, "Launch at Login registration is available.\n");
    EXPECT_EQ(outcome.standardError, "");
    EXPECT_EQ(item.calls, (std::vector<std::string>{"register", "status", "unregister"}));
    EXPECT_EQ(item.current, LoginItemStatus::notRegistered);
  }
}

TEST(LaunchAtLoginValidation, AStatusThatStaysAwaitingApprovalFailsAndKeepsTheRegistration) {
  FakeLoginItem item;
  // The register call itself succeeds here; only the status read after it makes the run fail,
  // before unregister is reached.
  item.statusAfterRegister = LoginItemStatus::requiresApproval;
  ValidationOutcome outcome = validateLaunchAtLogin(item);
  EXPECT_EQ(outcome.exitStatus, 1);
  EXPECT_EQ(outcome.standardOutput, "");
  EXPECT_EQ(outcome.standardError, "Launch at Login validation failed: Launch at Login did not become enabled.\n");
  EXPECT_EQ(item.calls, (std::vector<std::string>{"register", "status"}));
  EXPECT_EQ(item.current, LoginItemStatus::requiresApproval);
}

TEST(LaunchAtLoginValidation, RegistryFailuresAreReportedWithTheirOwnText) {
  FakeLoginItem refusedRegister;
  refusedRegister.refuseRegister = true;
  ValidationOutcome first = validateLaunchAtLogin(refusedRegister);
  EXPECT_EQ(first.exitStatus, 1);
  EXPECT_EQ(first.standardError, "Launch at Login validation failed: Operation not permitted\n");
  // The refusal ends the run at once: the status is not even read.
  EXPECT_EQ(refusedRegister.calls, std::vector<std::string>{"register"});

  FakeLoginItem refusedUnregister;
  // Registration and the status check pass first, so this failure comes from the last step and the
  // item is still enabled afterwards.
  refusedUnregister.refuseUnregister = true;
  ValidationOutcome second = validateLaunchAtLogin(refusedUnregister);
  EXPECT_EQ(second.exitStatus, 1);
  EXPECT_EQ(second.standardError, "Launch at Login validation failed: Operation not permitted\n");
}

TEST(LaunchAtLoginValidation, TheFlagCountsInAnyPositionButNotAsTheProgramName) {
  const char* first[] = {"helper", "--validate-launch-at-login"};
  const char* later[] = {"helper", "-psn_0_1", "--validate-launch-at-login", "x"};
  // Neither a longer argument that begins with the flag nor a part of its name is accepted.
  const char* none[] = {"helper", "--validate-launch-at-login=1", "validate"};
  const char* programOnly[] = {"--validate-launch-at-login"};
  EXPECT_TRUE(asksForLaunchAtLoginValidation(2, first));
  EXPECT_TRUE(asksForLaunchAtLoginValidation(4, later));
  EXPECT_FALSE(asksForLaunchAtLoginValidation(3, none));
  // With a count of 1 there is nothing after the program name, so the loop does not run.
  EXPECT_FALSE(asksForLaunchAtLoginValidation(1, programOnly));
}

}  // namespace
}  // namespace orvalise::menubar
