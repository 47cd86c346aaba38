#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/access/paired_browsers.h"
#include "bridge/access/pairing_failures.h"
#include "platform/desktop/notice.h"

namespace orvalise::bridge {

// Pairing a browser: the bridge shows a short code through the desktop's
// notice facility, where only the person at the screen can read it, and gives
// a bearer token for it. One pairing at a time; its code is good for 120 s
// and three tries. After a pairing ends without a token the next may start
// only after a wait: 10 s, doubled for every pairing in a row that ended
// without its token after a wrong code, up to an hour, so that guessing is
// hopeless; a pairing that gives a token starts the count anew. The count is
// kept on disk beside the paired browsers, so a restart does not reset it.
// Three wrong codes also show a notice that says so, at most one an hour, and
// leave it on screen. Every failure is a BridgeError or a PlatformError.
// Calls may wait for the desktop and for the disk: they belong on a worker.
// The pairing desk's clocks: the one its waits run on, and the one of the
// times it writes down.
struct PairingClocks {
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  std::function<std::chrono::system_clock::time_point()> wallNow = std::chrono::system_clock::now;
};

class PairingDesk {
 public:
  using Clock = std::chrono::steady_clock;
  using WallClock = std::chrono::system_clock;
  using Clocks = PairingClocks;

  static constexpr std::chrono::seconds kLifetime{120};
  static constexpr int kAttempts = 3;
  static constexpr std::chrono::seconds kCoolDown{10};
  static constexpr std::chrono::seconds kLongestCoolDown{3600};
  static constexpr std::chrono::seconds kFailureNoticeInterval{3600};
  static constexpr std::string_view kNoticeTitle = "Orvalise pairing code";
  static constexpr std::string_view kFailureTitle = "Orvalise pairing failed";
  static constexpr std::string_view kFailureBody =
      "Someone entered 3 wrong pairing codes. If this was not you, a program on this computer is trying to reach "
      "your Freeform boards.";

  // Keeps the count of failed pairings in the paired browsers' directory;
  // throws PlatformError when that file is refused. `log` takes a line for
  // standard error: a count that could not be saved.
  PairingDesk(platform::NoticeBoard& notices, PairedBrowsers& browsers, Clocks clocks = {},
              std::function<void(const std::string&)> log = {});

  struct Started {
    std::string id;  // a lower-case UUID
    int expiresInSeconds;
  };
  // Draws a code, shows it and keeps the pairing. A store on disk that is
  // refused, or that cannot be written now, fails it before any code is
  // shown.
  Started start(const std::string& origin);
  // The token for the right code, kept among the paired browsers; a wrong
  // code costs one try; a code that is not six digits costs nothing.
  std::string redeem(std::string_view id, std::string_view code);

  // The six digits of a code as a person types it: "482193", or with the
  // space it is shown with or a hyphen between its halves ("482 193",
  // "482-193"); nothing for anything else.
  static std::optional<std::string> typedCode(std::string_view typed);
  // The wait after a pairing that ended without a token, when `failedPairings`
  // ended so in a row.
  static std::chrono::seconds coolDownAfter(int failedPairings);
  // The notice's body for a code: "482 193", a line break, the advice.
  static std::string noticeBody(std::string_view code);

 private:
  struct Pending {
    std::string id;
    std::string code;
    std::string origin;
    Clock::time_point expires;
    int attemptsLeft = kAttempts;
    std::unique_ptr<platform::Notice> notice;
  };
  // Ends a pairing that ran out of time, as if it had ended then.
  void expire(Clock::time_point now);
  // Ends the pairing without a token at `endedAt`; counts it as failed when a
  // wrong code was tried, and sets the wait before the next.
  void endWithoutToken(Clock::time_point endedAt);
  void showFailureNotice(PairingFailures::State& state, int64_t now);

  platform::NoticeBoard& notices_;
  PairedBrowsers& browsers_;
  Clocks clocks_;
  std::function<void(const std::string&)> log_;
  std::mutex mutex_;
  PairingFailures failures_;
  std::optional<Pending> pending_;
  Clock::time_point nextStartAllowed_{};
  std::unique_ptr<platform::Notice> failureNotice_;  // left on screen
};

}  // namespace orvalise::bridge
