#if !__has_feature(objc_arc)
#error "Written for automatic reference counting: build with -fobjc-arc, as orvalise_apple_sources does."
#endif

#import <AppKit/AppKit.h>

#include "platform/desktop/alert.h"

namespace orvalise::platform {
namespace {

class MacAlert : public Alert {
 public:
  void runWarning(const std::string& messageText, const std::string& informativeText) override {
    @autoreleasepool {
      NSAlert* alert = [[NSAlert alloc] init];
      alert.messageText = [NSString stringWithUTF8String:messageText.c_str()];
      alert.informativeText = [NSString stringWithUTF8String:informativeText.c_str()];
      alert.alertStyle = NSAlertStyleWarning;
      // A menu-bar-only app is not active on its own, and its alert would open
      // behind the frontmost app while blocking our menu.
      if (@available(macOS 14.0, *)) {
        [NSApp activate];
      } else {
        [NSApp activateIgnoringOtherApps:YES];
      }
      [alert runModal];
    }
  }
};

}  // namespace

std::unique_ptr<Alert> makeSystemAlert() { return std::make_unique<MacAlert>(); }

}  // namespace orvalise::platform
