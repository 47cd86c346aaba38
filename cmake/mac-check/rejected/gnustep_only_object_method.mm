// expect: no visible @interface for 'Shape' declares the selector 'subclassResponsibility:'
#import <Foundation/Foundation.h>

@interface Shape : NSObject
- (double)area;
@end

@implementation Shape
- (double)area {
  [self subclassResponsibility:_cmd];
  return 0;
}
@end
