// NSWorkspaceOpenConfiguration (macOS 10.15) opening an app.
#import <AppKit/AppKit.h>

void openApp(NSURL* app) {
  NSWorkspaceOpenConfiguration* configuration = [NSWorkspaceOpenConfiguration configuration];
  configuration.activates = YES;
  configuration.promptsUserIfNeeded = NO;
  [[NSWorkspace sharedWorkspace] openApplicationAtURL:app
                                        configuration:configuration
                                    completionHandler:^(NSRunningApplication* opened, NSError* error) {
                                      (void)opened;
                                      (void)error;
                                    }];
}
