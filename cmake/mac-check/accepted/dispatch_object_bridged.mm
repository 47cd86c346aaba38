// A dispatch object is an Objective-C object: kept in a C++ struct under ARC,
// and cast to a C pointer with __bridge.
#import <Foundation/Foundation.h>
#include <dispatch/dispatch.h>

#include <vector>

struct Held {
  dispatch_queue_t queue;
};

void* asPointer() {
  std::vector<Held> held{{dispatch_get_main_queue()}};
  return (__bridge void*)held.front().queue;
}
