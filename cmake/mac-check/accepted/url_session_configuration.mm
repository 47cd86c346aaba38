// A session of its own, with no cache, cookies or credentials kept.
#import <Foundation/Foundation.h>

NSURLSession* privateSession() {
  NSURLSessionConfiguration* configuration = [NSURLSessionConfiguration ephemeralSessionConfiguration];
  configuration.timeoutIntervalForRequest = 5;
  configuration.URLCache = nil;
  return [NSURLSession sessionWithConfiguration:configuration];
}
