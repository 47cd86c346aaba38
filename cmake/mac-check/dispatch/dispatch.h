// The part of libdispatch the menu-bar helper uses, for the Objective-C++
// check only: the SDK's own headers declare dispatch objects against Apple's
// runtime headers, which cannot stand beside GNUstep's. Here they are
// Objective-C objects too, as Apple documents them for Objective-C code
// (retained and released by ARC, cast to C pointers only with __bridge), on
// GNUstep's NSObject. Declarations only, as libdispatch documents them.
#pragma once

#include <stdint.h>

#import <Foundation/NSObject.h>

@protocol OS_dispatch_object <NSObject>
@end
@protocol OS_dispatch_queue <OS_dispatch_object>
@end
@protocol OS_dispatch_source <OS_dispatch_object>
@end

typedef NSObject<OS_dispatch_object>* dispatch_object_t;
typedef NSObject<OS_dispatch_queue>* dispatch_queue_t;
typedef NSObject<OS_dispatch_source>* dispatch_source_t;
typedef uint64_t dispatch_time_t;
typedef void (^dispatch_block_t)(void);

#define DISPATCH_TIME_NOW (0ull)

// The main queue is a libdispatch object, not a call: the SDK's
// dispatch_get_main_queue is an inline function returning it.
extern "C" struct dispatch_queue_s _dispatch_main_q;
static inline dispatch_queue_t dispatch_get_main_queue(void) {
  return (__bridge dispatch_queue_t)static_cast<void*>(&_dispatch_main_q);
}

extern "C" {
void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);
void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block);
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta);
}

// Dispatch sources, for the quit signals.
typedef const struct dispatch_source_type_s* dispatch_source_type_t;
extern "C" const struct dispatch_source_type_s _dispatch_source_type_signal;
#define DISPATCH_SOURCE_TYPE_SIGNAL (&_dispatch_source_type_signal)

extern "C" {
dispatch_source_t dispatch_source_create(dispatch_source_type_t type, uintptr_t handle, uintptr_t mask,
                                         dispatch_queue_t queue);
void dispatch_source_set_event_handler(dispatch_source_t source, dispatch_block_t handler);
void dispatch_source_cancel(dispatch_source_t source);
void dispatch_activate(dispatch_object_t object);
void dispatch_resume(dispatch_object_t object);
}
