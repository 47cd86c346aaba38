#import <AppKit/AppKit.h>

#include "platform/alert.h"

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
      [alert runModal];
    }
  }
};

}  // namespace

std::unique_ptr<Alert> makeSystemAlert() { return std::make_unique<MacAlert>(); }

}  // namespace orvalise::platform
