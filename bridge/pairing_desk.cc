/*
 * Trades a short code, shown on screen through the notice board, for a random bearer token that is
 * stored with the origin that asked for it. start fills the single pending slot and redeem empties
 * it, both holding the mutex from beginning to end. No timer runs: each of them calls expire
 * first, so a pairing that ran out is cleared by the next call. Dropping the slot also destroys
 * its notice, and an ending without a token sets the time before which start refuses.
 */
#include "bridge/pairing_desk.h"

#include "archive/store/ascii_case.h"
#include "bridge/bridge_error.h"
#include "bridge/error_codes.h"
#include "platform/base64.h"
#include "platform/constant_time.h"
#include "platform/files.h"
#include "platform/random_bytes.h"

namespace orvalise::bridge {
namespace {

// 256 bits, which become 43 characters in unpadded base64url.
constexpr size_t kTokenBytes = 32;

std::string newCode() {
  const std::string digits = std::to_string(platform::uniformRandom(1'000'000));
  // Pads with leading zeros, so 42 becomes "000042". The subtraction is unsigned: a draw of seven
  // digits would wrap around.
  return std::string(6 - digits.size(), '0') + digits;
}

std::string newToken() {
  std::string bytes(kTokenBytes, '\0');
  platform::fillRandom(bytes.data(), bytes.size());
  return platform::base64UrlEncodeUnpadded(bytes);
}

BridgeError unknownPairing() {
  return BridgeError(404, codes::pairingUnknown,
                     "There is no pairing with that identifier: it has ended or never began. Start a new one.");
}

}  // namespace

PairingDesk::PairingDesk(platform::NoticeBoard& notices, PairedBrowsers& browsers,
                         std::function<Clock::time_point()> now)
    : notices_(notices), browsers_(browsers), now_(std::move(now)) {}

std::string PairingDesk::noticeBody(std::string_view code) {
  return std::string(code.substr(0, 3)) + " " + std::string(code.substr(3)) +
         "\nEnter this code in the Orvalise web app to let it export your Freeform boards. If you did not just ask "
         "for this, ignore this message.";
}

void PairingDesk::endWithoutToken(Clock::time_point endedAt) {
  pending_.reset();  // withdraws the notice
  nextStartAllowed_ = endedAt + kCoolDown;
}

void PairingDesk::expire(Clock::time_point now) {
  // The cool-down counts from the expiry, not from the call that notices it: a code that ran out
  // at 120 s and is noticed at 125 s lets the next start in at 130 s.
  if (pending_ && now >= pending_->expires) endWithoutToken(pending_->expires);
}

PairingDesk::Started PairingDesk::start(const std::string& origin) {
  std::lock_guard lock(mutex_);
  const Clock::time_point now = now_();
  expire(now);
  if (pending_) {
    throw BridgeError(409, codes::pairingInProgress,
                      "A pairing is already waiting for its code. Enter that code, or wait until it ends.");
  }
  if (now < nextStartAllowed_) {
    // Rounded up, so a client that waits as told is not early: 6.2 s left is sent as 7.
    const auto wait = std::chrono::ceil<std::chrono::seconds>(nextStartAllowed_ - now);
    throw BridgeError(429, codes::pairingTooSoon, "A pairing just ended without its code. Try again shortly.")
        .withField("Retry-After", std::to_string(std::max<int64_t>(wait.count(), 1)));
  }
  Pending pairing;
  pairing.id = archive::asciiLowercased(platform::randomUuidString());
  pairing.code = newCode();
  pairing.origin = origin;
  try {
    pairing.notice = notices_.show(std::string(kNoticeTitle), noticeBody(pairing.code), kLifetime);
  } catch (const platform::NoticeUnavailable& failure) {
    // Nothing is kept: a pairing no one can see the code of could only be guessed.
    throw BridgeError(503, codes::pairingUnavailable, failure.description());
  }
  // The code's time runs from the moment it is on screen.
  pairing.expires = now_() + kLifetime;
  // From here the id must be read from pending_, since pairing has been moved from.
  pending_ = std::move(pairing);
  return {pending_->id, static_cast<int>(kLifetime.count())};
}

std::string PairingDesk::redeem(std::string_view id, std::string_view code) {
  std::lock_guard lock(mutex_);
  const Clock::time_point now = now_();
  expire(now);
  // A wrong id is refused before the code is compared, so it costs no try.
  if (!pending_ || pending_->id != id) throw unknownPairing();
  if (!platform::equalInConstantTime(code, pending_->code)) {
    // Copied out, because endWithoutToken destroys the counter before the error is built.
    const int left = --pending_->attemptsLeft;
    if (left == 0) endWithoutToken(now);
    throw BridgeError(403, codes::pairingCodeWrong,
                      left == 0 ? "The pairing code is wrong, and that was the last try. Start a new pairing."
                                : "The pairing code is wrong. Check it against the notice and try again.")
        .withAttemptsLeft(left);
  }
  // Copied before the reset below destroys it.
  const std::string origin = pending_->origin;
  // The pairing ends here whatever follows: its code has been used.
  pending_.reset();
  std::string token = newToken();
  try {
    browsers_.add(token, origin);
  } catch (...) {
    // The pairing is already gone but gave no token, so the cool-down applies here too.
    nextStartAllowed_ = now + kCoolDown;
    throw;
  }
  return token;
}

}  // namespace orvalise::bridge
