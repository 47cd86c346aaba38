/*
 * Runs PairingDesk against a fake notice board, from which the tests read the code a person would
 * see, and a list of paired browsers in a scratch directory. Time is a member that moves only when
 * a test adds to it, so lifetimes and cool-downs are checked at their exact limits without
 * waiting. Refusals are compared by status and code, and the tests also look at what each ending
 * leaves behind: the notice, the stored browsers and whether a new pairing may start.
 */
#include "bridge/pairing_desk.h"

#include <gtest/gtest.h>

#include <set>

#include "bridge/bridge_error.h"
#include "bridge/fake_notice_board.h"
#include "tests/support/scratch.h"

namespace orvalise::bridge {
namespace {

using namespace std::chrono_literals;
constexpr const char* kOrigin = "https://app.example";

class Pairing : public ::testing::Test {
 protected:
  // The refusal a call ends in, as status and code.
  template <typename Call>
  static std::pair<int, std::string> refusal(Call call) {
    // Only a BridgeError counts as a refusal; another exception escapes and fails the test. A call
    // that succeeds gives a pair that matches no expected refusal.
    try {
      call();
    } catch (const BridgeError& error) {
      return {error.status(), std::string(error.code())};
    }
    return {0, "no refusal"};
  }
  // Differs from the latest code whatever was drawn, so no test fails by a lucky guess.
  std::string wrongCode() const { return notices_.lastCode() == "000000" ? "000001" : "000000"; }

  testing::ScratchDir scratch_;
  FakeNoticeBoard notices_;
  PairedBrowsers browsers_{scratch_.at("config")};
  PairingDesk::Clock::time_point now_ = PairingDesk::Clock::now();
  // Declared last because it keeps references to the board and the browsers, which must be built
  // before it and outlive it. The lambda reads now_ at each call, so a later change reaches the
  // desk.
  PairingDesk desk_{notices_, browsers_, [this] { return now_; }};
};

TEST_F(Pairing, TheRightCodeGivesATokenOnceAndWithdrawsTheNotice) {
  PairingDesk::Started started = desk_.start(kOrigin);
  EXPECT_EQ(started.expiresInSeconds, 120);
  // 32 hexadecimal digits and four hyphens.
  EXPECT_EQ(started.id.size(), 36u);
  EXPECT_EQ(started.id.find_first_of("ABCDEF"), std::string::npos);
  ASSERT_EQ(notices_.shown.size(), 1u);
  EXPECT_EQ(notices_.shown[0]->title, "Orvalise pairing code");
  EXPECT_EQ(notices_.shown[0]->lasting, 120s);
  const std::string code = notices_.lastCode();
  EXPECT_EQ(notices_.shown[0]->body,
            code.substr(0, 3) + " " + code.substr(3) +
                "\nEnter this code in the Orvalise web app to let it export your Freeform boards. If you did not "
                "just ask for this, ignore this message.");

  const std::string token = desk_.redeem(started.id, code);
  // 32 bytes are 256 bits, at six bits a character: 42 full characters and one for the rest.
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_TRUE(notices_.shown[0]->withdrawn);
  EXPECT_TRUE(browsers_.admits(token, kOrigin));
  // A token is admitted only together with the origin that started its pairing.
  EXPECT_FALSE(browsers_.admits(token, "https://other.example"));
  // Used once, the pairing is gone; a new one may start at once.
  EXPECT_EQ(refusal([&] { desk_.redeem(started.id, code); }), std::pair(404, std::string("pairingUnknown")));
  EXPECT_NO_THROW(desk_.start(kOrigin));
}

TEST_F(Pairing, ThreeWrongCodesEndThePairingAndTheNextWaitsTenSeconds) {
  PairingDesk::Started started = desk_.start(kOrigin);
  for (int left : {2, 1, 0}) {
    try {
      desk_.redeem(started.id, wrongCode());
      ADD_FAILURE() << "a wrong code was taken";
    } catch (const BridgeError& error) {
      EXPECT_EQ(error.status(), 403);
      EXPECT_EQ(error.code(), "pairingCodeWrong");
      EXPECT_EQ(error.attemptsLeft(), left);
    }
  }
  EXPECT_TRUE(notices_.shown[0]->withdrawn);
  // Even the right code is refused now, since the third miss removed the pairing.
  EXPECT_EQ(refusal([&] { desk_.redeem(started.id, notices_.lastCode()); }),
            std::pair(404, std::string("pairingUnknown")));
  // 3 s into the 10 s cool-down leaves the 7 s expected in Retry-After.
  now_ += 3s;
  try {
    desk_.start(kOrigin);
    ADD_FAILURE() << "started during the cool-down";
  } catch (const BridgeError& error) {
    EXPECT_EQ(error.status(), 429);
    EXPECT_EQ(error.code(), "pairingTooSoon");
    ASSERT_EQ(error.fields().size(), 1u);
    EXPECT_EQ(error.fields()[0], std::pair(std::string("Retry-After"), std::string("7")));
  }
  // Exactly 10 s after the last miss: start refuses only while the time is before the limit.
  now_ += 7s;
  EXPECT_NO_THROW(desk_.start(kOrigin));
  EXPECT_EQ(browsers_.count(), 0u);
}

TEST_F(Pairing, OneAtATimeAndOnlyFor120Seconds) {
  PairingDesk::Started started = desk_.start(kOrigin);
  EXPECT_EQ(refusal([&] { desk_.start(kOrigin); }), std::pair(409, std::string("pairingInProgress")));
  // The right code under another id is refused too: both must match.
  EXPECT_EQ(refusal([&] { desk_.redeem("0f8fad5b-d9cb-469f-a165-70867728950e", notices_.lastCode()); }),
            std::pair(404, std::string("pairingUnknown")));
  // The limit itself is already too late, because expire compares with >=.
  now_ += 120s;
  EXPECT_EQ(refusal([&] { desk_.redeem(started.id, notices_.lastCode()); }),
            std::pair(404, std::string("pairingUnknown")));
  // The redeem above did this by running expire; the passing of time alone withdraws nothing.
  EXPECT_TRUE(notices_.shown[0]->withdrawn);
  // The cool-down runs from the moment the code ran out.
  now_ += 10s;
  EXPECT_NO_THROW(desk_.start(kOrigin));
}

TEST_F(Pairing, WithoutANoticeFacilityNothingIsKept) {
  notices_.available = false;
  EXPECT_EQ(refusal([&] { desk_.start(kOrigin); }), std::pair(503, std::string("pairingUnavailable")));
  notices_.available = true;
  // The clock has not moved, so this shows that the failed start left neither a pending pairing
  // nor a cool-down.
  EXPECT_NO_THROW(desk_.start(kOrigin));
}

TEST_F(Pairing, CodesAreSixDigitsAndVary) {
  std::set<std::string> codes;
  for (int i = 0; i < 20; ++i) {
    PairingDesk::Started started = desk_.start(kOrigin);
    const std::string code = notices_.lastCode();
    EXPECT_EQ(code.size(), 6u);
    EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << code;
    codes.insert(code);
    // Redeeming frees the slot without a cool-down, which lets the next round start at the same
    // clock time.
    desk_.redeem(started.id, code);
  }
  // Draws may repeat by chance, so up to four repeats among the 20 are tolerated; a constant or
  // barely varying code still fails.
  EXPECT_GT(codes.size(), 15u);
  EXPECT_EQ(browsers_.count(), 20u);
}

}  // namespace
}  // namespace orvalise::bridge
