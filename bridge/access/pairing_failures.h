#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvalise::bridge {

// How many pairings in a row ended without a token after a wrong code, when
// the last of them ended and when the last notice of a failed pairing was
// shown: "pairing-failures.json" beside the paired browsers, with the same
// care (directory 0700, file 0600, replaced atomically and durably, a damaged
// file or another user's refused with a PlatformError and never written over).
// Kept on disk so that restarting the bridge does not shorten the wait that
// makes guessing codes hopeless. Only the bridge writes it; its pairing desk
// alone uses this object, under the desk's lock.
class PairingFailures {
 public:
  static constexpr const char* kFileName = "pairing-failures.json";

  struct State {
    int failedPairings = 0;
    int64_t lastFailure = 0;              // seconds since 1970, UTC; when failedPairings > 0
    std::optional<int64_t> lastNotice;    // likewise
    bool operator==(const State&) const = default;
  };

  // Reads the file if there is one, after taking away any mode bits beyond
  // 0600; throws PlatformError when it is refused.
  explicit PairingFailures(std::string directory);

  const State& state() const { return state_; }
  // On disk before it returns; throws PlatformError (and keeps the new state
  // in memory all the same, so that a failed write never shortens a wait).
  void save(const State& state);
  // Throws the PlatformError of a file that is refused now.
  void checkUsable() const;

  const std::string& path() const { return path_; }

 private:
  // The state on disk; throws PlatformError when the file is refused.
  std::optional<State> readFromDisk() const;

  std::string directory_;
  std::string path_;
  State state_;
};

}  // namespace orvalise::bridge
