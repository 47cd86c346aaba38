#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/paired_browsers.h"
#include "platform/notice.h"

namespace orvalise::bridge {

// Pairing a browser: the bridge shows a short code through the desktop's
// notice facility, where only the person at the screen can read it, and gives
// a bearer token for it. One pairing at a time; its code is good for 120 s
// and three tries; after a pairing ends without a token the next may start
// only 10 s later. Every failure is a BridgeError. Calls may wait for the
// desktop and for the disk: they belong on a worker.
class PairingDesk {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kLifetime{120};
  static constexpr int kAttempts = 3;
  static constexpr std::chrono::seconds kCoolDown{10};
  static constexpr std::string_view kNoticeTitle = "Orvalise pairing code";

  PairingDesk(platform::NoticeBoard& notices, PairedBrowsers& browsers,
              std::function<Clock::time_point()> now = Clock::now);

  struct Started {
    std::string id;  // a lower-case UUID
    int expiresInSeconds;
  };
  // Draws a code, shows it and keeps the pairing.
  Started start(const std::string& origin);
  // The token for the right code, kept among the paired browsers; a wrong
  // code costs one try.
  std::string redeem(std::string_view id, std::string_view code);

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
  // Ends the pairing without a token; the next may start after the cool-down.
  void endWithoutToken(Clock::time_point endedAt);

  platform::NoticeBoard& notices_;
  PairedBrowsers& browsers_;
  std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  std::optional<Pending> pending_;
  Clock::time_point nextStartAllowed_{};
};

}  // namespace orvalise::bridge
