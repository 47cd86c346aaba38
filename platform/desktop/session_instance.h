#pragma once

#include <functional>
#include <memory>
#include <string>

namespace orvalise::platform {

// The one menu-bar helper of a user's session: the first to start holds a
// lock in the session's runtime directory and listens beside it; a later
// one finds it there and hands its launch over instead of starting again.
class SessionInstance {
 public:
  virtual ~SessionInstance() = default;
};

struct SessionClaim {
  enum class Outcome {
    first,       // `instance` holds the claim for as long as it lives
    handedOver,  // the helper already running was asked and answered
    unanswered,  // another holds the claim but did not answer
  };
  Outcome outcome;
  std::unique_ptr<SessionInstance> instance;
};

// Claims the session in `directory` (created when missing). While the claim
// is held, `anotherLaunched` is called, from a thread of the claim's own,
// each time a later helper asks. A directory where no lock or socket can be
// made throws PlatformError.
SessionClaim claimSession(const std::string& directory, std::function<void()> anotherLaunched);

// The session's runtime directory for the claim: $XDG_RUNTIME_DIR when it is
// an absolute path, else orvalise-session in the user's cache directory.
std::string sessionRuntimeDirectory();

}  // namespace orvalise::platform
