#if !__has_feature(objc_arc)
#error "Written for automatic reference counting: build with -fobjc-arc, as orvalise_apple_sources does."
#endif

#import <AppKit/AppKit.h>

#include "platform/desktop/open_url.h"

namespace orvalise::platform {
namespace {

class WorkspaceUrlOpener : public UrlOpener {
 public:
  void open(const std::string& address) override {
    @autoreleasepool {
      NSURL* url = [NSURL URLWithString:[NSString stringWithUTF8String:address.c_str()]];
      if (url != nil) (void)[NSWorkspace.sharedWorkspace openURL:url];
    }
  }
};

}  // namespace

std::unique_ptr<UrlOpener> makeUrlOpener() { return std::make_unique<WorkspaceUrlOpener>(); }

}  // namespace orvalise::platform
