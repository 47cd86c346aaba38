#if !__has_feature(objc_arc)
#error "Written for automatic reference counting: build with -fobjc-arc, as orvalise_apple_sources does."
#endif

// The general pasteboard through AppKit.

#import <AppKit/AppKit.h>

#include "platform/desktop/clipboard.h"

namespace orvalise::platform {
namespace {

class MacClipboard final : public Clipboard {
 public:
  int64_t changeCount() override {
    @autoreleasepool {
      return static_cast<int64_t>(NSPasteboard.generalPasteboard.changeCount);
    }
  }

  std::optional<std::vector<std::string>> types() override {
    @autoreleasepool {
      NSArray<NSPasteboardType>* types = NSPasteboard.generalPasteboard.types;
      if (types == nil) return std::nullopt;
      std::vector<std::string> names;
      names.reserve(types.count);
      for (NSPasteboardType type in types) {
        const char* text = type.UTF8String;
        if (text == nullptr) return std::nullopt;
        names.emplace_back(text);
      }
      return names;
    }
  }

  // The pasteboard hands over a flavour only whole, so the limit is left to
  // the caller. When it cannot reach the flavour's owner, dataForType: raises
  // an Objective-C exception instead of returning nil; uncaught, it would end
  // the process. Either way the flavour is unavailable. (Under ARC what the
  // raising call held may leak; once per failed capture is harmless.)
  std::optional<std::string> dataForType(const std::string& type, size_t) override {
    @autoreleasepool {
      NSString* name = [[NSString alloc] initWithBytes:type.data() length:type.size() encoding:NSUTF8StringEncoding];
      if (name == nil) return std::nullopt;
      NSData* data = nil;
      @try {
        data = [NSPasteboard.generalPasteboard dataForType:name];
      } @catch (NSException*) {
        return std::nullopt;
      }
      if (data == nil) return std::nullopt;
      if (data.length == 0) return std::string();
      return std::string(static_cast<const char*>(data.bytes), data.length);
    }
  }
};

}  // namespace

std::unique_ptr<Clipboard> openGeneralClipboard() { return std::make_unique<MacClipboard>(); }

}  // namespace orvalise::platform
