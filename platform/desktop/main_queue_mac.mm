#if !__has_feature(objc_arc)
#error "Written for automatic reference counting: build with -fobjc-arc, as orvalise_apple_sources does."
#endif

#import <Foundation/Foundation.h>
#include <dispatch/dispatch.h>

#include "platform/desktop/main_queue.h"

namespace orvalise::platform {
namespace {

class DispatchMainQueue : public MainQueue {
 public:
  void async(std::function<void()> work) override {
    dispatch_async(dispatch_get_main_queue(), ^{
      work();
    });
  }

  void asyncAfter(std::chrono::milliseconds delay, std::function<void()> work) override {
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(delay.count()) * 1'000'000),
                   dispatch_get_main_queue(), ^{
                     work();
                   });
  }
};

}  // namespace

std::unique_ptr<MainQueue> makeMainQueue() { return std::make_unique<DispatchMainQueue>(); }

}  // namespace orvalise::platform
