#if !__has_feature(objc_arc)
#error "Written for automatic reference counting: build with -fobjc-arc, as orvalise_apple_sources does."
#endif

#import <Foundation/Foundation.h>

#include <cstdlib>

#include "platform/desktop/user_directories.h"
#include "platform/failure.h"

namespace orvalise::platform {

std::string userCacheDirectory() {
  if (std::optional<std::string> directory = cacheDirectoryOverride([](const char* name) { return std::getenv(name); }))
    return *directory;
  NSArray<NSString*>* found = NSSearchPathForDirectoriesInDomains(NSCachesDirectory, NSUserDomainMask, YES);
  if (found.count == 0) throw PlatformError("Could not find the cache directory of", "this user", "none is known");
  return std::string(found.firstObject.fileSystemRepresentation);
}

std::string orvaliseConfigurationDirectory() {
  NSArray<NSString*>* found =
      NSSearchPathForDirectoriesInDomains(NSApplicationSupportDirectory, NSUserDomainMask, YES);
  if (found.count == 0) {
    throw PlatformError("Could not find the Application Support directory of", "this user", "none is known");
  }
  return std::string([found.firstObject stringByAppendingPathComponent:@"Orvalise"].fileSystemRepresentation);
}

std::optional<std::string> userHomeDirectory() {
  NSString* home = NSHomeDirectory();
  if (home.length == 0) return std::nullopt;
  return std::string(home.fileSystemRepresentation);
}

std::optional<std::string> freeformContainerDirectory() {
  NSString* path = [NSHomeDirectory() stringByAppendingPathComponent:@"Library/Containers/com.apple.freeform/Data"];
  return std::string(path.fileSystemRepresentation);
}

}  // namespace orvalise::platform
