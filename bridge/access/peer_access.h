#pragma once

#include <functional>
#include <string>

#include "platform/net/peer_owner.h"

namespace orvalise::bridge {

// The first check of every connection, before a byte of it is read: whether
// it comes from a program of the user the bridge runs as. The loopback
// address is shared by every user of the computer; the bridge serves its own
// user only.
class PeerAccess {
 public:
  enum class Verdict { ownUser, anotherUser, unknown };
  // What a lookup that failed (as opposed to one that found another user)
  // leads to: the connection refused, or the token check alone deciding.
  enum class OnFailure { refuse, leaveToToken };
  using Lookup = std::function<platform::PeerOwner(int connection)>;
  // Takes one line, without its line break, when a lookup fails.
  using Report = std::function<void(const std::string& line)>;

  PeerAccess(Lookup lookup, OnFailure onFailure, Report report);

  // Asks anew for every connection. Never throws.
  Verdict check(int connection) const;

  // Where the lookup has been run and tested (Linux), a failure refuses; on
  // macOS, where it has only been compile-checked so far, it leaves the
  // decision to the token, so that a lookup that does not work there cannot
  // lock the user's own browser out.
  static OnFailure onFailureHere();

  // Whether a lookup here may take long enough to be kept off the serving
  // thread: on macOS it looks through every process of the user; on Linux it
  // is one question to the kernel.
  static bool slowHere();

 private:
  Lookup lookup_;
  OnFailure onFailure_;
  Report report_;
};

}  // namespace orvalise::bridge
