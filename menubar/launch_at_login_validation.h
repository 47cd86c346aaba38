#pragma once

#include <string>

#include "platform/desktop/login_item.h"

namespace orvalise::menubar {

// What the validation run prints and how it exits; the entry point writes it.
struct ValidationOutcome {
  int exitStatus;
  std::string standardOutput;
  std::string standardError;
};

// Registers, checks that the item became enabled and unregisters again. A
// failed check leaves the registration in place.
ValidationOutcome validateLaunchAtLogin(platform::LoginItemService& loginItem);

// True when any argument after the program name asks for the validation run.
bool asksForLaunchAtLoginValidation(int argc, const char* const* argv);

}  // namespace orvalise::menubar
