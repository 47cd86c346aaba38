#if !__has_feature(objc_arc)
#error "Written for automatic reference counting: build with -fobjc-arc, as orvalise_apple_sources does."
#endif

#import <Foundation/Foundation.h>

#include <algorithm>

#include "platform/text/base64.h"

namespace orvalise::platform {

std::string base64Encode(std::string_view bytes) {
  @autoreleasepool {
    NSData* data = [NSData dataWithBytesNoCopy:const_cast<char*>(bytes.data())
                                        length:bytes.size()
                                  freeWhenDone:NO];
    NSString* text = [data base64EncodedStringWithOptions:0];
    return std::string(text.UTF8String);
  }
}

void base64EncodeTo(std::string_view bytes, char* out) {
  std::string text = base64Encode(bytes);
  std::copy(text.begin(), text.end(), out);
}

}  // namespace orvalise::platform
