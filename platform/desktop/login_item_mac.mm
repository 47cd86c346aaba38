#if !__has_feature(objc_arc)
#error "Written for automatic reference counting: build with -fobjc-arc, as orvalise_apple_sources does."
#endif

// SMAppService for the app's own bundle.

#import <Foundation/Foundation.h>
#import <ServiceManagement/ServiceManagement.h>

#include "platform/desktop/login_item.h"
#include "platform/failure.h"

namespace orvalise::platform {
namespace {

// status() hands the system's value on unchanged.
static_assert(static_cast<NSInteger>(LoginItemStatus::notRegistered) == SMAppServiceStatusNotRegistered);
static_assert(static_cast<NSInteger>(LoginItemStatus::enabled) == SMAppServiceStatusEnabled);
static_assert(static_cast<NSInteger>(LoginItemStatus::requiresApproval) == SMAppServiceStatusRequiresApproval);
static_assert(static_cast<NSInteger>(LoginItemStatus::notFound) == SMAppServiceStatusNotFound);

[[noreturn]] void fail(NSError* error) {
  const char* description = error.localizedDescription.UTF8String;
  throw Failure(description != nullptr ? description : "");
}

class MainAppService : public LoginItemService {
 public:
  LoginItemStatus status() override { return static_cast<LoginItemStatus>(SMAppService.mainAppService.status); }

  void registerItem() override {
    NSError* error = nil;
    if (![SMAppService.mainAppService registerAndReturnError:&error]) fail(error);
  }

  void unregisterItem() override {
    NSError* error = nil;
    if (![SMAppService.mainAppService unregisterAndReturnError:&error]) fail(error);
  }

  void openApprovalSettings() override { [SMAppService openSystemSettingsLoginItems]; }
};

}  // namespace

std::unique_ptr<LoginItemService> makeLoginItemService() { return std::make_unique<MainAppService>(); }

}  // namespace orvalise::platform
