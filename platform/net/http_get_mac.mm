#if !__has_feature(objc_arc)
#error "Written for automatic reference counting: build with -fobjc-arc, as orvalise_apple_sources does."
#endif

#import <Foundation/Foundation.h>

#include "platform/net/http_get.h"

namespace orvalise::platform {
namespace {

class SessionHttpClient : public HttpClient {
 public:
  void get(const HttpGetRequest& request, std::function<void(std::optional<int>)> completion) override {
    @autoreleasepool {
      NSURL* url = [NSURL URLWithString:[NSString stringWithUTF8String:request.url.c_str()]];
      NSMutableURLRequest* urlRequest =
          [NSMutableURLRequest requestWithURL:url
                                  cachePolicy:NSURLRequestUseProtocolCachePolicy
                              timeoutInterval:static_cast<double>(request.timeout.count()) / 1000.0];
      for (const auto& [name, value] : request.headers) {
        [urlRequest setValue:[NSString stringWithUTF8String:value.c_str()]
            forHTTPHeaderField:[NSString stringWithUTF8String:name.c_str()]];
      }
      NSURLSessionDataTask* task = [NSURLSession.sharedSession
          dataTaskWithRequest:urlRequest
            completionHandler:^(NSData* data, NSURLResponse* response, NSError* error) {
              (void)data;
              (void)error;
              std::optional<int> status;
              if ([response isKindOfClass:[NSHTTPURLResponse class]]) {
                status = static_cast<int>(static_cast<NSHTTPURLResponse*>(response).statusCode);
              }
              completion(status);
            }];
      [task resume];
    }
  }
};

}  // namespace

std::unique_ptr<HttpClient> makeHttpClient() { return std::make_unique<SessionHttpClient>(); }

}  // namespace orvalise::platform
