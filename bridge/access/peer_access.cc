#include "bridge/access/peer_access.h"

#include "platform/failure.h"

namespace orvalise::bridge {

PeerAccess::PeerAccess(Lookup lookup, OnFailure onFailure, Report report)
    : lookup_(std::move(lookup)), onFailure_(onFailure), report_(std::move(report)) {}

PeerAccess::Verdict PeerAccess::check(int connection) const {
  try {
    return lookup_(connection) == platform::PeerOwner::thisUser ? Verdict::ownUser : Verdict::anotherUser;
  } catch (const std::exception& failure) {
    const bool refused = onFailure_ == OnFailure::refuse;
    // Guards the building of the line as well as the call, which throws when the report function
    // is empty; the verdict stands either way.
    try {
      report_(std::string(failure.what()) +
              (refused ? "; the connection was refused." : "; the token alone decides for this connection."));
    } catch (...) {
      // Only the line is lost.
    }
    return refused ? Verdict::unknown : Verdict::ownUser;
  }
}

PeerAccess::OnFailure PeerAccess::onFailureHere() {
#if defined(__APPLE__)
  return OnFailure::leaveToToken;
#else
  return OnFailure::refuse;
#endif
}

bool PeerAccess::slowHere() {
#if defined(__APPLE__)
  return true;
#else
  return false;
#endif
}

}  // namespace orvalise::bridge
