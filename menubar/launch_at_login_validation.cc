/*
 * Tries a login item registration and its removal in one run and turns the result into an exit
 * status and text.
 */
#include "menubar/launch_at_login_validation.h"

#include <string_view>

#include "menubar/helper_error.h"

namespace orvalise::menubar {

ValidationOutcome validateLaunchAtLogin(platform::LoginItemService& loginItem) {
  // Only Failure becomes an outcome; other exceptions reach the caller.
  try {
    loginItem.registerItem();
    if (loginItem.status() != platform::LoginItemStatus::enabled) throw HelperError::launchAtLoginNotEnabled();
    loginItem.unregisterItem();
  } catch (const Failure& failure) {
    return {1, "", "Launch at Login validation failed: " + failure.description() + "\n"};
  }
  return {0, "Launch at Login registration is available.\n", ""};
}

bool asksForLaunchAtLoginValidation(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    // The whole argument has to match, so a form with "=1" appended does not count.
    if (std::string_view(argv[i]) == "--validate-launch-at-login") return true;
  }
  return false;
}

}  // namespace orvalise::menubar
