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
#endif
@interface NSURLSession (MacOS13)
@property(class, readonly, strong) NSURLSession* sharedSession;
- (NSURLSessionDataTask*)dataTaskWithRequest:(NSURLRequest*)request
                           completionHandler:(void (^)(NSData* data, NSURLResponse* response,
                                                       NSError* error))completionHandler;
@end
#endif
