// The macOS API our *_mac.mm files use that GNUstep's headers lack.
// Declarations only, for the compile check; add a name here when a source
// starts using it, with the exact type Apple's SDK gives it.
#pragma once

#ifdef __OBJC__
#import <AppKit/AppKit.h>

typedef NSString* NSPasteboardType;

#endif

// The menu-bar helper's API.
#ifdef __OBJC__
@interface NSStatusItem (MacOS13)
@property(readonly, strong) NSStatusBarButton* button;
@end

static const NSAlertStyle NSAlertStyleWarning = 0;

@interface NSApplication (MacOS13)
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy;
- (void)activate __attribute__((availability(macos, introduced = 14.0)));
@end

@interface NSTask (MacOS13)
@property(copy) NSURL* executableURL;
- (BOOL)launchAndReturnError:(NSError**)error;
@end

@interface NSFileHandle (MacOS13)
@property(copy) void (^readabilityHandler)(NSFileHandle* handle);
@end

#if !GS_HAVE_NSURLSESSION
@interface NSURLSessionTask : NSObject
- (void)resume;
@end
@interface NSURLSessionDataTask : NSURLSessionTask
@end
@interface NSURLSession : NSObject
@end
@interface NSURLSessionConfiguration : NSObject <NSCopying>
@end
#endif
@interface NSURLSessionConfiguration (MacOS13)
@property(class, readonly, strong) NSURLSessionConfiguration* defaultSessionConfiguration;
@property(class, readonly, strong) NSURLSessionConfiguration* ephemeralSessionConfiguration;
@property NSTimeInterval timeoutIntervalForRequest;
@property NSTimeInterval timeoutIntervalForResource;
@property NSURLRequestCachePolicy requestCachePolicy;
@property(strong) NSURLCache* URLCache;
@property(copy) NSDictionary* HTTPAdditionalHeaders;
@property BOOL HTTPShouldSetCookies;
@property(strong) NSHTTPCookieStorage* HTTPCookieStorage;
@property(strong) NSURLCredentialStorage* URLCredentialStorage;
@end
@interface NSURLSession (MacOS13)
@property(class, readonly, strong) NSURLSession* sharedSession;
+ (NSURLSession*)sessionWithConfiguration:(NSURLSessionConfiguration*)configuration;
- (void)finishTasksAndInvalidate;
- (void)invalidateAndCancel;
- (NSURLSessionDataTask*)dataTaskWithRequest:(NSURLRequest*)request
                           completionHandler:(void (^)(NSData* data, NSURLResponse* response,
                                                       NSError* error))completionHandler;
@end
#endif

// Opening apps and documents (macOS 10.15).
#ifdef __OBJC__
@interface NSWorkspaceOpenConfiguration : NSObject <NSCopying>
+ (instancetype)configuration;
@property BOOL promptsUserIfNeeded;
@property BOOL addsToRecentItems;
@property BOOL activates;
@property BOOL hides;
@property BOOL hidesOthers;
@property BOOL createsNewApplicationInstance;
@property(copy) NSArray<NSString*>* arguments;
@property(copy) NSDictionary<NSString*, NSString*>* environment;
@end

@interface NSWorkspace (MacOS13)
- (void)openApplicationAtURL:(NSURL*)applicationURL
               configuration:(NSWorkspaceOpenConfiguration*)configuration
           completionHandler:(void (^)(NSRunningApplication* app, NSError* error))completionHandler;
- (void)openURL:(NSURL*)url
        configuration:(NSWorkspaceOpenConfiguration*)configuration
    completionHandler:(void (^)(NSRunningApplication* app, NSError* error))completionHandler;
@end
#endif
