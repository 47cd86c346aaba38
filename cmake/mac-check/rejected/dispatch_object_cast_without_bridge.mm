// expect: cast of Objective-C pointer type 'dispatch_queue_t' (aka 'NSObject<OS_dispatch_queue> *') to C pointer type 'void *' requires a bridged cast
#import <Foundation/Foundation.h>
#include <dispatch/dispatch.h>

void* mainQueue() { return (void*)dispatch_get_main_queue(); }
