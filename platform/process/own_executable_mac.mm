#if !__has_feature(objc_arc)
#error "Written for automatic reference counting: build with -fobjc-arc, as orvalise_apple_sources does."
#endif

#import <Foundation/Foundation.h>

#include "platform/process/own_executable.h"

namespace orvalise::platform {

std::optional<std::string> ownExecutablePath() {
  @autoreleasepool {
    NSURL* url = NSBundle.mainBundle.executableURL;
    const char* path = url.path.fileSystemRepresentation;
    if (url == nil || path == nullptr) return std::nullopt;
    return std::string(path);
  }
}

}  // namespace orvalise::platform
