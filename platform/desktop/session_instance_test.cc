#include "platform/desktop/session_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/failure.h"
#include "platform/unique_fd.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace orvalise::platform {
namespace {

using Outcome = SessionClaim::Outcome;
using testing::ScratchDir;

TEST(SessionInstanceTest, TheFirstHoldsTheSessionAndEachLaterOneHandsOver) {
  ScratchDir scratch;
  const std::string directory = scratch.at("runtime/deeper");  // made when missing
  std::atomic<int> asked{0};
  SessionClaim first = claimSession(directory, [&] { ++asked; });
  ASSERT_EQ(first.outcome, Outcome::first);
  for (int later = 1; later <= 3; ++later) {
    SessionClaim again = claimSession(directory, [] { ADD_FAILURE() << "a later helper was asked"; });
    EXPECT_EQ(again.outcome, Outcome::handedOver);
    EXPECT_EQ(again.instance, nullptr);
    // The first is told before it answers.
    EXPECT_EQ(asked.load(), later);
  }
  // Gone, the first leaves the session to the next.
  first.instance.reset();
  EXPECT_EQ(claimSession(directory, [] {}).outcome, Outcome::first);
}

// A helper killed outright leaves its socket; the lock went with it.
TEST(SessionInstanceTest, ASocketLeftByADeadHelperIsNoClaim) {
  ScratchDir scratch;
  testing::RunResult made = testing::run({"python3", "-c",
                                          "import socket,sys; s=socket.socket(socket.AF_UNIX); s.bind(sys.argv[1])",
                                          scratch.at("orvalise-menubar.socket")});
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  SessionClaim claim = claimSession(scratch.path(), [] {});
  EXPECT_EQ(claim.outcome, Outcome::first);
  SessionClaim later = claimSession(scratch.path(), [] {});
  EXPECT_EQ(later.outcome, Outcome::handedOver);
}

// A holder of the lock that never listens is not waited for for ever.
TEST(SessionInstanceTest, AClaimThatNeverAnswersIsGivenUp) {
  ScratchDir scratch;
  UniqueFd lock(::open(scratch.at("orvalise-menubar.lock").c_str(), O_RDWR | O_CREAT, 0600));
  ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
  const auto started = std::chrono::steady_clock::now();
  SessionClaim claim = claimSession(scratch.path(), [] {});
  EXPECT_EQ(claim.outcome, Outcome::unanswered);
  EXPECT_EQ(claim.instance, nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(1));
}

TEST(SessionInstanceTest, ADirectoryTooLongForASocketIsAFailure) {
  ScratchDir scratch;
  const std::string directory = scratch.at(std::string(120, 'd'));
  EXPECT_THROW(claimSession(directory, [] {}), PlatformError);
}

}  // namespace
}  // namespace orvalise::platform
