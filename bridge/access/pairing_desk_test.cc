#include "bridge/access/pairing_desk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <optional>
#include <cstdio>
#include <set>

#include "bridge/access/fake_notice_board.h"
#include "bridge/errors/bridge_error.h"
#include "platform/failure.h"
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
    try {
      call();
    } catch (const BridgeError& error) {
      return {error.status(), std::string(error.code())};
    } catch (const PlatformError& error) {
      return {500, error.description()};
    }
    return {0, "no refusal"};
  }
  // The Retry-After of the refusal a call ends in.
  template <typename Call>
  static std::string retryAfter(Call call) {
    try {
      call();
    } catch (const BridgeError& error) {
      for (const auto& [name, value] : error.fields()) {
        if (name == "Retry-After") return value;
      }
      return "no Retry-After";
    }
    return "no refusal";
  }
  std::string wrongCode(int i = 0) const {
    const std::string digits = std::to_string(i == std::stoi(notices_.lastCode()) ? i + 1 : i);
    return std::string(6 - digits.size(), '0') + digits;
  }
  // Starts a pairing and ends it with `wrong` wrong codes, then, when fewer
  // than three, by running out of time.
  void failOnePairing(int wrong = PairingDesk::kAttempts) {
    PairingDesk::Started started = desk_->start(kOrigin);
    for (int i = 0; i < wrong; ++i) EXPECT_EQ(refusal([&] { desk_->redeem(started.id, wrongCode(i)); }).first, 403);
    if (wrong < PairingDesk::kAttempts) advance(PairingDesk::kLifetime);
  }
  void advance(std::chrono::milliseconds by) {
    now_ += by;
    wall_ += by;
  }
  PairingDesk::Clocks clocks() {
    return {[this] { return now_; }, [this] { return wall_; }};
  }
  std::string directory() const { return scratch_.at("config"); }
  std::string failuresFile() const { return directory() + "/pairing-failures.json"; }
  const FakeNoticeBoard::Shown* failureNotice(size_t i = 0) const {
    for (const auto& shown : notices_.shown) {
      if (shown->title == PairingDesk::kFailureTitle && i-- == 0) return shown.get();
    }
    return nullptr;
  }

  testing::ScratchDir scratch_;
  FakeNoticeBoard notices_;
  PairedBrowsers browsers_{directory()};
  PairingDesk::Clock::time_point now_ = PairingDesk::Clock::now();
  PairingDesk::WallClock::time_point wall_ = PairingDesk::WallClock::from_time_t(1'800'000'000);
  std::optional<PairingDesk> desk_{std::in_place, notices_, browsers_, clocks()};

  // As a new bridge would, on the same files and clocks; the old one's
  // notices go with it.
  void restart() {
    desk_.reset();
    desk_.emplace(notices_, browsers_, clocks());
  }
};

TEST_F(Pairing, TheRightCodeGivesATokenOnceAndWithdrawsTheNotice) {
  PairingDesk::Started started = desk_->start(kOrigin);
  EXPECT_EQ(started.expiresInSeconds, 120);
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

  const std::string token = desk_->redeem(started.id, code);
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_TRUE(notices_.shown[0]->withdrawn);
  EXPECT_TRUE(browsers_.admits(token, kOrigin));
  EXPECT_FALSE(browsers_.admits(token, "https://other.example"));
  // Used once, the pairing is gone; a new one may start at once.
  EXPECT_EQ(refusal([&] { desk_->redeem(started.id, code); }), std::pair(404, std::string("pairingUnknown")));
  EXPECT_NO_THROW(desk_->start(kOrigin));
}

// The code as the notice shows it, or with a hyphen, is the same code;
// anything else that is not six digits is refused and costs no try.
TEST_F(Pairing, ACodeTypedWithItsSpaceIsTheCodeAndAMalformedOneCostsNothing) {
  EXPECT_EQ(PairingDesk::typedCode("482193"), "482193");
  EXPECT_EQ(PairingDesk::typedCode("482 193"), "482193");
  EXPECT_EQ(PairingDesk::typedCode("482-193"), "482193");
  for (std::string_view malformed : {"", "48219", "4821934", "48 2193", "482  193", " 482193", "482193 ", "482_193",
                                     "48219a", "482\t193", "４８２１９３", "482 19", "-482193"}) {
    EXPECT_EQ(PairingDesk::typedCode(malformed), std::nullopt) << malformed;
  }

  PairingDesk::Started started = desk_->start(kOrigin);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(refusal([&] { desk_->redeem(started.id, "48219"); }), std::pair(400, std::string("malformedRequest")));
  }
  try {
    desk_->redeem(started.id, wrongCode());
    ADD_FAILURE() << "a wrong code was taken";
  } catch (const BridgeError& error) {
    EXPECT_EQ(error.attemptsLeft(), 2) << "a malformed code cost a try";
  }
  const std::string code = notices_.lastCode();
  EXPECT_EQ(desk_->redeem(started.id, code.substr(0, 3) + " " + code.substr(3)).size(), 43u);
  started = desk_->start(kOrigin);
  const std::string next = notices_.lastCode();
  EXPECT_EQ(desk_->redeem(started.id, next.substr(0, 3) + "-" + next.substr(3)).size(), 43u);
}

TEST_F(Pairing, ThreeWrongCodesEndThePairingAndTheNextWaitsTenSeconds) {
  PairingDesk::Started started = desk_->start(kOrigin);
  for (int left : {2, 1, 0}) {
    try {
      desk_->redeem(started.id, wrongCode());
      ADD_FAILURE() << "a wrong code was taken";
    } catch (const BridgeError& error) {
      EXPECT_EQ(error.status(), 403);
      EXPECT_EQ(error.code(), "pairingCodeWrong");
      EXPECT_EQ(error.attemptsLeft(), left);
    }
  }
  EXPECT_TRUE(notices_.shown[0]->withdrawn);
  EXPECT_EQ(refusal([&] { desk_->redeem(started.id, notices_.lastCode()); }),
            std::pair(404, std::string("pairingUnknown")));
  advance(3s);
  try {
    desk_->start(kOrigin);
    ADD_FAILURE() << "started during the cool-down";
  } catch (const BridgeError& error) {
    EXPECT_EQ(error.status(), 429);
    EXPECT_EQ(error.code(), "pairingTooSoon");
    ASSERT_EQ(error.fields().size(), 1u);
    EXPECT_EQ(error.fields()[0], std::pair(std::string("Retry-After"), std::string("7")));
  }
  advance(7s);
  EXPECT_NO_THROW(desk_->start(kOrigin));
  EXPECT_EQ(browsers_.count(), 0u);
}

// Retry-After never sends a client back before the wait is over: the time
// left, rounded up.
TEST_F(Pairing, RetryAfterIsTheTimeLeftRoundedUp) {
  PairingDesk::Started started = desk_->start(kOrigin);
  advance(30500ms);
  EXPECT_EQ(retryAfter([&] { desk_->start(kOrigin); }), "90");  // 89.5 s of the code's 120 s are left
  advance(89s);
  EXPECT_EQ(retryAfter([&] { desk_->start(kOrigin); }), "1");  // 0.5 s
  advance(500ms);  // the code runs out: the wait of 10 s starts
  advance(2500ms);
  EXPECT_EQ(retryAfter([&] { desk_->start(kOrigin); }), "8");  // 7.5 s
  advance(7400ms);
  EXPECT_EQ(retryAfter([&] { desk_->start(kOrigin); }), "1");  // 0.1 s
  advance(100ms);
  EXPECT_NO_THROW(desk_->start(kOrigin));
  (void)started;
}

TEST_F(Pairing, OneAtATimeAndOnlyFor120Seconds) {
  PairingDesk::Started started = desk_->start(kOrigin);
  EXPECT_EQ(refusal([&] { desk_->start(kOrigin); }), std::pair(409, std::string("pairingInProgress")));
  EXPECT_EQ(retryAfter([&] { desk_->start(kOrigin); }), "120");
  EXPECT_EQ(refusal([&] { desk_->redeem("0f8fad5b-d9cb-469f-a165-70867728950e", notices_.lastCode()); }),
            std::pair(404, std::string("pairingUnknown")));
  advance(120s);
  EXPECT_EQ(refusal([&] { desk_->redeem(started.id, notices_.lastCode()); }),
            std::pair(404, std::string("pairingUnknown")));
  EXPECT_TRUE(notices_.shown[0]->withdrawn);
  // The cool-down runs from the moment the code ran out.
  advance(10s);
  EXPECT_NO_THROW(desk_->start(kOrigin));
}

TEST_F(Pairing, WithoutANoticeFacilityNothingIsKept) {
  notices_.available = false;
  EXPECT_EQ(refusal([&] { desk_->start(kOrigin); }), std::pair(503, std::string("pairingUnavailable")));
  notices_.available = true;
  EXPECT_NO_THROW(desk_->start(kOrigin));
}

TEST_F(Pairing, CodesAreSixDigitsAndVary) {
  std::set<std::string> codes;
  for (int i = 0; i < 20; ++i) {
    PairingDesk::Started started = desk_->start(kOrigin);
    const std::string code = notices_.lastCode();
    EXPECT_EQ(code.size(), 6u);
    EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << code;
    codes.insert(code);
    desk_->redeem(started.id, code);
  }
  EXPECT_GT(codes.size(), 15u);
  EXPECT_EQ(browsers_.count(), 20u);
}

// Codes come from all of 000000 to 999999: 500 of them, drawn by the desk,
// spread over the ten leading digits as a uniform draw does. Each leading
// digit is expected 50 times; fewer than 10 or more than 110 is more than six
// standard deviations off, which a uniform draw does about once in 10^9
// runs. A code from 0 to 99,999 always leads with 0.
TEST_F(Pairing, CodesAreDrawnFromAMillion) {
  constexpr int kDraws = 500;
  std::array<int, 10> leading{};
  for (int i = 0; i < kDraws; ++i) {
    desk_->start(kOrigin);
    const std::string code = notices_.lastCode();
    ASSERT_EQ(code.size(), 6u);
    ASSERT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << code;
    ++leading[code[0] - '0'];
    // Run out unused: no wrong code, so no longer a wait than 10 s.
    advance(PairingDesk::kLifetime + PairingDesk::kCoolDown);
  }
  for (int digit = 0; digit < 10; ++digit) {
    EXPECT_GE(leading[digit], 10) << "codes leading with " << digit;
    EXPECT_LE(leading[digit], 110) << "codes leading with " << digit;
  }
}

// Every pairing in a row that ends without its token after a wrong code
// doubles the wait before the next: 10 s, 20 s, … up to an hour. A pairing
// that gives a token starts the count anew.
TEST_F(Pairing, EachFailedPairingDoublesTheWaitUpToAnHour) {
  const std::vector<int> waits = {10, 10, 20, 40, 80, 160, 320, 640, 1280, 2560, 3600, 3600};
  for (size_t failed = 1; failed < waits.size(); ++failed) {
    failOnePairing();
    EXPECT_EQ(retryAfter([&] { desk_->start(kOrigin); }), std::to_string(waits[failed])) << failed << " failed";
    advance(std::chrono::seconds(waits[failed]) - 1s);
    EXPECT_EQ(refusal([&] { desk_->start(kOrigin); }).first, 429) << failed << " failed";
    advance(1s);
  }
  // A pairing that just runs out leaves the wait where it is.
  failOnePairing(0);
  EXPECT_EQ(retryAfter([&] { desk_->start(kOrigin); }), "3600");
  advance(3600s);

  PairingDesk::Started started = desk_->start(kOrigin);
  desk_->redeem(started.id, notices_.lastCode());
  failOnePairing();
  EXPECT_EQ(retryAfter([&] { desk_->start(kOrigin); }), "10") << "a token did not start the count anew";
}

// A pairing that runs out after one or two wrong codes counts as failed too,
// so that a guesser gains nothing by stopping short of the third; one that
// runs out untried does not.
TEST_F(Pairing, StoppingShortOfThreeWrongCodesGainsNothing) {
  failOnePairing(2);
  EXPECT_EQ(retryAfter([&] { desk_->start(kOrigin); }), "10");
  advance(10s);
  failOnePairing(1);
  EXPECT_EQ(retryAfter([&] { desk_->start(kOrigin); }), "20");
  advance(20s);
  failOnePairing(0);
  EXPECT_EQ(retryAfter([&] { desk_->start(kOrigin); }), "20");
  EXPECT_EQ(failureNotice(), nullptr) << "a notice of three wrong codes without three";
}

// Restarting the bridge does not shorten the wait: the count and the time of
// the last failure are on disk, private, and a new desk waits out the rest.
TEST_F(Pairing, TheWaitOutlivesARestart) {
  for (int i = 0; i < 3; ++i) {
    failOnePairing();
    advance(PairingDesk::coolDownAfter(i + 1));
  }
  failOnePairing();  // the fourth: 80 s
  advance(15s);
  struct stat st;
  ASSERT_EQ(::stat(failuresFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  restart();
  EXPECT_EQ(retryAfter([&] { desk_->start(kOrigin); }), "65");
  // A clock set back cannot make the wait longer than a whole one.
  wall_ -= 24h;
  restart();
  EXPECT_EQ(retryAfter([&] { desk_->start(kOrigin); }), "80");
  wall_ += 24h;
  restart();
  advance(65s);
  // And the count goes on: the next failure waits 160 s.
  failOnePairing();
  EXPECT_EQ(retryAfter([&] { desk_->start(kOrigin); }), "160");
}

// A single failed pairing's wait is on disk as well: the first failure is
// the one a restart is likeliest to follow.
TEST_F(Pairing, TheWaitAfterOneFailedPairingOutlivesARestart) {
  failOnePairing();
  advance(3s);
  restart();
  EXPECT_EQ(refusal([&] { desk_->start(kOrigin); }), std::pair(429, std::string("pairingTooSoon")));
  EXPECT_EQ(retryAfter([&] { desk_->start(kOrigin); }), "7");
  advance(7s);
  EXPECT_NO_THROW(desk_->start(kOrigin));
}

// Three wrong codes show one notice that says so, at most one an hour, and
// leave it on screen; the time of the last one outlives a restart.
TEST_F(Pairing, ThreeWrongCodesShowOneFailureNoticeAnHourAndLeaveIt) {
  failOnePairing();
  const FakeNoticeBoard::Shown* notice = failureNotice();
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->title, "Orvalise pairing failed");
  EXPECT_EQ(notice->body,
            "Someone entered 3 wrong pairing codes. If this was not you, a program on this computer is trying to "
            "reach your Freeform boards.");
  EXPECT_GE(notice->lasting, 1h);
  // Two wrong codes and then the time running out show none; three within
  // the hour none either.
  advance(10s);
  failOnePairing(2);
  advance(20s);
  failOnePairing();
  EXPECT_EQ(failureNotice(1), nullptr) << "a second notice within the hour";
  advance(40s);
  desk_->start(kOrigin);
  EXPECT_FALSE(notice->withdrawn) << "the next pairing took the notice away";
  advance(PairingDesk::kLifetime);

  advance(1h);
  failOnePairing();
  ASSERT_NE(failureNotice(1), nullptr) << "no notice an hour later";
  EXPECT_TRUE(notice->withdrawn) << "the older notice stays beside the newer";
  EXPECT_FALSE(failureNotice(1)->withdrawn);

  // A restart within the hour shows none.
  restart();
  advance(PairingDesk::coolDownAfter(4));
  failOnePairing();
  EXPECT_EQ(failureNotice(2), nullptr) << "a restart showed another notice within the hour";
}

// A wall clock set back before the last notice's time does not keep the
// next one silent for the hour after that time.
TEST_F(Pairing, AFailureNoticeFollowsAClockSetBack) {
  failOnePairing();
  ASSERT_NE(failureNotice(), nullptr);
  advance(PairingDesk::coolDownAfter(1));
  wall_ -= 24h;
  failOnePairing();
  EXPECT_NE(failureNotice(1), nullptr) << "no notice after the clock went back";
}

// A token that could not be kept is no pairing: the same wait follows as
// after any pairing without a token.
TEST_F(Pairing, ATokenThatCouldNotBeSavedIsFollowedByTheWait) {
  PairingDesk::Started started = desk_->start(kOrigin);
  desk_->redeem(started.id, notices_.lastCode());
  // The configuration directory goes once the code is shown, and a file
  // takes its place.
  started = desk_->start(kOrigin);
  ASSERT_EQ(::rename(directory().c_str(), scratch_.at("elsewhere").c_str()), 0);
  testing::writeFile(directory(), "not a directory");
  EXPECT_THROW(desk_->redeem(started.id, notices_.lastCode()), PlatformError);
  EXPECT_EQ(refusal([&] { desk_->start(kOrigin); }).first, 429);
  EXPECT_EQ(retryAfter([&] { desk_->start(kOrigin); }), "10");
  advance(2500ms);
  EXPECT_EQ(retryAfter([&] { desk_->start(kOrigin); }), "8");
  advance(7500ms);
  // While the store cannot be written, no code is shown; once it is back, one is.
  EXPECT_THROW(desk_->start(kOrigin), PlatformError);
  ASSERT_EQ(std::remove(directory().c_str()), 0);
  ASSERT_EQ(::rename(scratch_.at("elsewhere").c_str(), directory().c_str()), 0);
  EXPECT_NO_THROW(desk_->start(kOrigin));
}

// A store the bridge refuses fails the pairing before any code is shown,
// rather than when the code is redeemed.
TEST_F(Pairing, ARefusedStoreFailsThePairingBeforeAnyCodeIsShown) {
  ASSERT_EQ(::mkdir(directory().c_str(), 0700), 0);
  const std::string browsersFile = directory() + "/paired-browsers.json";
  for (const std::string& file : {browsersFile, failuresFile()}) {
    testing::writeFile(file, "{");
    EXPECT_THROW(desk_->start(kOrigin), PlatformError) << file;
    EXPECT_TRUE(notices_.shown.empty()) << file;
    EXPECT_EQ(testing::readFile(file), "{");
    ASSERT_EQ(std::remove(file.c_str()), 0);
  }
  EXPECT_NO_THROW(desk_->start(kOrigin));
}

// A directory the count and the list cannot be written in now (here a file
// in its place; in the end-to-end tests a read-only mount): no code is
// shown that could never pair.
TEST_F(Pairing, AStoreThatCannotBeWrittenShowsNoCode) {
  testing::writeFile(directory(), "not a directory");
  EXPECT_THROW(desk_->start(kOrigin), PlatformError);
  EXPECT_TRUE(notices_.shown.empty());
  ASSERT_EQ(std::remove(directory().c_str()), 0);
  EXPECT_NO_THROW(desk_->start(kOrigin));
  EXPECT_EQ(notices_.shown.size(), 1u);
  // The probe leaves nothing behind.
  EXPECT_TRUE(testing::listDirectory(directory()).empty());
}

// The third wrong code is told as such although its count could not be
// saved; the wait holds in memory, and the failure is logged once.
TEST_F(Pairing, TheThirdWrongCodeIs403AlsoWhenItsCountCannotBeSaved) {
  std::vector<std::string> logged;
  desk_.reset();
  desk_.emplace(notices_, browsers_, clocks(), [&](const std::string& line) { logged.push_back(line); });
  PairingDesk::Started started = desk_->start(kOrigin);
  ASSERT_EQ(::rename(directory().c_str(), scratch_.at("elsewhere").c_str()), 0);
  testing::writeFile(directory(), "not a directory");
  for (int i = 0; i < PairingDesk::kAttempts; ++i) {
    try {
      desk_->redeem(started.id, wrongCode(i));
      FAIL() << "a wrong code was taken";
    } catch (const BridgeError& error) {
      EXPECT_EQ(error.status(), 403);
      EXPECT_EQ(error.attemptsLeft(), PairingDesk::kAttempts - 1 - i);
    }
  }
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("the count of failed pairings was not saved: "), std::string::npos) << logged[0];
  EXPECT_EQ(retryAfter([&] { desk_->start(kOrigin); }), "10");
  EXPECT_EQ(logged.size(), 1u);
}

// What an attacker that can reach the bridge gets, by the injected clock:
// it starts a pairing the moment the wait allows and spends its three tries
// on wrong codes at once. 27 guesses in the first hour, then 3 an hour.
TEST_F(Pairing, AnAttackerGetsThreeGuessesAnHour) {
  const PairingDesk::Clock::time_point begin = now_;
  std::vector<int> guessesPerHour(48, 0);
  while (now_ - begin < 48h) {
    try {
      PairingDesk::Started started = desk_->start(kOrigin);
      for (int i = 0; i < PairingDesk::kAttempts; ++i) {
        EXPECT_EQ(refusal([&] { desk_->redeem(started.id, wrongCode(i)); }).first, 403);
        ++guessesPerHour[std::chrono::duration_cast<std::chrono::hours>(now_ - begin).count()];
      }
    } catch (const BridgeError& error) {
      ASSERT_EQ(error.code(), "pairingTooSoon");
      advance(std::chrono::seconds(std::stoi(retryAfter([&] { throw error; }))));
    }
  }
  EXPECT_EQ(guessesPerHour[0], 27);
  for (int hour = 1; hour < 48; ++hour) EXPECT_EQ(guessesPerHour[hour], 3) << "hour " << hour;
  int total = 0;
  for (int guesses : guessesPerHour) total += guesses;
  std::printf("An attacker's wrong guesses: %d in the first hour, %d in 48 hours\n", guessesPerHour[0], total);
}

}  // namespace
}  // namespace orvalise::bridge
