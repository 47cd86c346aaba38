// SMAppService for the app's own bundle. Its status values are the ones of
// LoginItemStatus. Not in the GNUstep compile check: GNUstep has no
// ServiceManagement.

#import <Foundation/Foundation.h>
#import <ServiceManagement/ServiceManagement.h>

#include "platform/failure.h"
#include "platform/login_item.h"

namespace orvalise::platform {
namespace {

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
};

}  // namespace

std::unique_ptr<LoginItemService> makeLoginItemService() { return std::make_unique<MainAppService>(); }

}  // namespace orvalise::platform
