// SMAppService (macOS 13), as its documentation describes it: the login-item
// service of the running app's own bundle. GNUstep has no ServiceManagement.
// Declarations only, for the compile check.
#pragma once

#import <Foundation/Foundation.h>

typedef NS_ENUM(NSInteger, SMAppServiceStatus) {
  SMAppServiceStatusNotRegistered = 0,
  SMAppServiceStatusEnabled = 1,
  SMAppServiceStatusRequiresApproval = 2,
  SMAppServiceStatusNotFound = 3,
};

@interface SMAppService : NSObject
@property(class, readonly) SMAppService* mainAppService;
+ (SMAppService*)agentServiceWithPlistName:(NSString*)plistName;
+ (SMAppService*)daemonServiceWithPlistName:(NSString*)plistName;
+ (SMAppService*)loginItemServiceWithIdentifier:(NSString*)identifier;
@property(readonly) SMAppServiceStatus status;
- (BOOL)registerAndReturnError:(NSError**)error;
- (BOOL)unregisterAndReturnError:(NSError**)error;
+ (void)openSystemSettingsLoginItems;
@end
