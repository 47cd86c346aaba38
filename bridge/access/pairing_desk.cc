#include "bridge/access/pairing_desk.h"

#include <algorithm>

#include "archive/store/ascii_case.h"
#include "bridge/access/state_file.h"
#include "bridge/errors/bridge_error.h"
#include "bridge/errors/error_codes.h"
#include "platform/files/files.h"
#include "platform/secrets/constant_time.h"
#include "platform/secrets/random_bytes.h"
#include "platform/text/base64.h"

namespace orvalise::bridge {
namespace {

constexpr size_t kTokenBytes = 32;

std::string newCode() {
  const std::string digits = std::to_string(platform::uniformRandom(1'000'000));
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

int64_t secondsSince1970(PairingDesk::WallClock::time_point when) {
  return std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
}

// Whole seconds until `later`, rounded up so that a client told to come back
// then never comes too early; at least 1.
std::string secondsUntil(PairingDesk::Clock::time_point later, PairingDesk::Clock::time_point now) {
  const auto wait = std::chrono::ceil<std::chrono::seconds>(later - now);
  return std::to_string(std::max<int64_t>(wait.count(), 1));
}

}  // namespace

PairingDesk::PairingDesk(platform::NoticeBoard& notices, PairedBrowsers& browsers, Clocks clocks,
                         std::function<void(const std::string&)> log)
    : notices_(notices),
      browsers_(browsers),
      clocks_(std::move(clocks)),
      log_(std::move(log)),
      failures_(browsers.directory()) {
  // The wait a bridge before this one set runs on, as far as the system's
  // clock tells; never longer than a whole wait when that clock went back.
  const PairingFailures::State& state = failures_.state();
  if (state.failedPairings > 0) {
    const std::chrono::seconds wait = coolDownAfter(state.failedPairings);
    const std::chrono::seconds since(secondsSince1970(clocks_.wallNow()) - state.lastFailure);
    nextStartAllowed_ = clocks_.now() + std::clamp(wait - since, std::chrono::seconds(0), wait);
  }
}

std::string PairingDesk::noticeBody(std::string_view code) {
  return std::string(code.substr(0, 3)) + " " + std::string(code.substr(3)) +
         "\nEnter this code in the Orvalise web app to let it export your Freeform boards. If you did not just ask "
         "for this, ignore this message.";
}

std::optional<std::string> PairingDesk::typedCode(std::string_view typed) {
  auto digits = [](std::string_view part) {
    return part.size() == 3 && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (typed.size() == 7 && (typed[3] == ' ' || typed[3] == '-')) {
    if (digits(typed.substr(0, 3)) && digits(typed.substr(4))) {
      return std::string(typed.substr(0, 3)) + std::string(typed.substr(4));
    }
  } else if (typed.size() == 6 && digits(typed.substr(0, 3)) && digits(typed.substr(3))) {
    return std::string(typed);
  }
  return std::nullopt;
}

std::chrono::seconds PairingDesk::coolDownAfter(int failedPairings) {
  std::chrono::seconds wait = kCoolDown;
  for (int i = 1; i < failedPairings && wait < kLongestCoolDown; ++i) wait *= 2;
  return std::min(wait, kLongestCoolDown);
}

void PairingDesk::showFailureNotice(PairingFailures::State& state, int64_t now) {
  if (state.lastNotice && now >= *state.lastNotice && now - *state.lastNotice < kFailureNoticeInterval.count()) return;
  try {
    // It stays until the next one takes its place, or the bridge ends.
    failureNotice_ = notices_.show(std::string(kFailureTitle), std::string(kFailureBody), std::chrono::hours(24));
    state.lastNotice = now;
  } catch (const platform::NoticeUnavailable&) {
    // The wait holds all the same; the next failure tries again.
  }
}

void PairingDesk::endWithoutToken(Clock::time_point endedAt) {
  const int wrongCodes = kAttempts - pending_->attemptsLeft;
  pending_.reset();  // withdraws the notice
  PairingFailures::State state = failures_.state();
  if (wrongCodes > 0) {
    const int64_t ended = secondsSince1970(clocks_.wallNow()) -
                          std::chrono::duration_cast<std::chrono::seconds>(clocks_.now() - endedAt).count();
    ++state.failedPairings;
    state.lastFailure = ended;
    if (wrongCodes == kAttempts) showFailureNotice(state, ended);
  }
  nextStartAllowed_ = endedAt + coolDownAfter(state.failedPairings);
  if (state == failures_.state()) return;
  try {
    failures_.save(state);
  } catch (const Failure& failure) {
    // The count holds in memory and the wait with it; the client is told
    // what its code earned, and the user reads why the count is not kept.
    if (log_) log_("the count of failed pairings was not saved: " + failure.description());
  }
}

void PairingDesk::expire(Clock::time_point now) {
  if (pending_ && now >= pending_->expires) endWithoutToken(pending_->expires);
}

PairingDesk::Started PairingDesk::start(const std::string& origin) {
  std::lock_guard lock(mutex_);
  const Clock::time_point now = clocks_.now();
  expire(now);
  if (pending_) {
    throw BridgeError(409, codes::pairingInProgress,
                      "A pairing is already waiting for its code. Enter that code, or wait until it ends.")
        .withField("Retry-After", secondsUntil(pending_->expires, now));
  }
  if (now < nextStartAllowed_) {
    throw BridgeError(429, codes::pairingTooSoon,
                      "A pairing ended without its code a short while ago. Try again when the wait is over.")
        .withField("Retry-After", secondsUntil(nextStartAllowed_, now));
  }
  // A code that could only end in a store the bridge refuses is never shown.
  browsers_.checkUsable();
  failures_.checkUsable();
  proveStateDirectoryWritable(browsers_.directory());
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
  pairing.expires = clocks_.now() + kLifetime;
  pending_ = std::move(pairing);
  return {pending_->id, static_cast<int>(kLifetime.count())};
}

std::string PairingDesk::redeem(std::string_view id, std::string_view typed) {
  const std::optional<std::string> code = typedCode(typed);
  if (!code) {
    throw BridgeError(400, codes::malformedRequest,
                      "A pairing code is six digits, as the notice shows them. Nothing was counted as a try.");
  }
  std::lock_guard lock(mutex_);
  const Clock::time_point now = clocks_.now();
  expire(now);
  if (!pending_ || pending_->id != id) throw unknownPairing();
  if (!platform::equalInConstantTime(*code, pending_->code)) {
    const int left = --pending_->attemptsLeft;
    if (left == 0) endWithoutToken(now);
    throw BridgeError(403, codes::pairingCodeWrong,
                      left == 0 ? "The pairing code is wrong, and that was the last try. Start a new pairing."
                                : "The pairing code is wrong. Check it against the notice and try again.")
        .withAttemptsLeft(left);
  }
  const std::string origin = pending_->origin;
  // The pairing ends here whatever follows: its code has been used.
  pending_.reset();
  std::string token = newToken();
  try {
    browsers_.add(token, origin);
  } catch (...) {
    // Not paired: the same wait as after any pairing that ended without a token.
    nextStartAllowed_ = now + coolDownAfter(failures_.state().failedPairings);
    throw;
  }
  if (failures_.state().failedPairings > 0) {
    PairingFailures::State state = failures_.state();
    state.failedPairings = 0;
    try {
      failures_.save(state);
    } catch (const Failure&) {
      // The browser is paired and must get its token. The count stays at 0
      // in memory; only a restart before the next save would see the old one.
    }
  }
  return token;
}

}  // namespace orvalise::bridge
