#pragma once

#include <string>

#include "platform/unique_fd.h"

namespace orvalise::platform {

// Working inside a directory held open, so that nothing done there depends
// on the names of the folders above it: one renamed or swapped after the
// directory was opened changes nothing.

// Makes `name` inside `parent` and opens it, mode 0700 whatever the umask.
// Throws PlatformError "Could not create directory "<shownAs>": …".
UniqueFd makePrivateDirectoryAt(int parent, const std::string& name, const std::string& shownAs);

// Opens the directory `name` inside `parent` without following a link.
// Throws PlatformError naming `shownAs`.
UniqueFd openDirectoryAt(int parent, const std::string& name, const std::string& shownAs);

// Removes `name` inside `parent` with everything in it, links as links and
// never entered; nothing when there is nothing of that name. Throws
// PlatformError naming `shownAs`.
void removeTreeAt(int parent, const std::string& name, const std::string& shownAs);

// A path that reaches the open directory itself, for calls that take a path:
// on Linux whatever is below it is reached through the descriptor, not
// through the names above it; macOS has no such path and gives the
// directory's present one, so ask anew before each use. Valid while the
// descriptor stays open. Throws PlatformError when there is none.
std::string pathThroughDescriptor(int directory);

}  // namespace orvalise::platform
