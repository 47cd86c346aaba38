// A zeroing weak reference, which Apple's runtime of macOS 13 has.
#import <Foundation/Foundation.h>

@interface Watcher : NSObject
@property(nonatomic, weak) id target;
@end

@implementation Watcher
@end

bool targetGone(Watcher* watcher) {
  __weak id seen = watcher.target;
  return seen == nil;
}
