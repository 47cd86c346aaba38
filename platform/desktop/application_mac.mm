#if !__has_feature(objc_arc)
#error "Written for automatic reference counting: build with -fobjc-arc, as orvalise_apple_sources does."
#endif

// The shared NSApplication as a status-bar app with no Dock icon.

#import <AppKit/AppKit.h>

#include "platform/desktop/application.h"
#include "platform/process/quit_signals.h"

@interface OrvaliseApplicationDelegate : NSObject <NSApplicationDelegate>
- (instancetype)initWithCallbacks:(orvalise::platform::ApplicationCallbacks)callbacks;
@end

@implementation OrvaliseApplicationDelegate {
  orvalise::platform::ApplicationCallbacks _callbacks;
}

- (instancetype)initWithCallbacks:(orvalise::platform::ApplicationCallbacks)callbacks {
  self = [super init];
  if (self != nil) _callbacks = std::move(callbacks);
  return self;
}

- (void)applicationDidFinishLaunching:(NSNotification*)notification {
  (void)notification;
  if (_callbacks.didFinishLaunching) _callbacks.didFinishLaunching();
}

// Opening the app again (Finder, the Dock, "open") while it runs comes here,
// since Info.plist prohibits a second instance.
- (BOOL)applicationShouldHandleReopen:(NSApplication*)sender hasVisibleWindows:(BOOL)flag {
  (void)sender;
  (void)flag;
  if (_callbacks.launchedAgain) _callbacks.launchedAgain();
  return NO;
}

- (void)applicationWillTerminate:(NSNotification*)notification {
  (void)notification;
  if (_callbacks.willTerminate) _callbacks.willTerminate();
}

@end

namespace orvalise::platform {
namespace {

class MacApplication : public Application {
 public:
  MacApplication() : application_([NSApplication sharedApplication]) {}

  void run(ApplicationCallbacks callbacks) override {
    // The application keeps only a weak reference to its delegate.
    delegate_ = [[OrvaliseApplicationDelegate alloc] initWithCallbacks:std::move(callbacks)];
    application_.delegate = delegate_;
    [application_ setActivationPolicy:NSApplicationActivationPolicyAccessory];
    // Logging out, `kill` and Ctrl-C in the Terminal that started it quit as
    // "Quit Helper" does (status 0, the bridge asked to end), not by dying.
    MainQueueQuitSignals quitSignals([this] { terminate(); });
    [application_ run];
  }

  void terminate() override { [application_ terminate:nil]; }

 private:
  NSApplication* application_;
  OrvaliseApplicationDelegate* delegate_ = nil;
};

}  // namespace

std::unique_ptr<Application> makeApplication(int& argc, char** argv) {
  (void)argc;
  (void)argv;
  return std::make_unique<MacApplication>();
}

}  // namespace orvalise::platform
