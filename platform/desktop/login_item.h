#pragma once

#include <memory>
namespace orvalise::platform {

// The values the system reports; only `enabled` means the item starts at login.
enum class LoginItemStatus { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };

// The running app's own login-item registration, held by the system. Each
// call returns when done; a refused change raises a Failure with the system's
// own text.
class LoginItemService {
 public:
  virtual ~LoginItemService() = default;
  virtual LoginItemStatus status() = 0;
  virtual void registerItem() = 0;
  virtual void unregisterItem() = 0;
  // Shows the user where the system asks to approve login items (System
  // Settings at Login Items on a Mac); nothing where no approval exists.
  virtual void openApprovalSettings() = 0;
};

// Works without an application object, for the validation run.
std::unique_ptr<LoginItemService> makeLoginItemService();

}  // namespace orvalise::platform
