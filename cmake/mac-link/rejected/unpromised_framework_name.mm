// expect: undefined symbol: _OBJC_CLASS_$_NSNotARealFoundationClass
// A class declared here but in no framework header: the link refuses it.
#if !__has_feature(objc_arc)
#error ARC
#endif
#import <Foundation/Foundation.h>

@interface NSNotARealFoundationClass : NSObject
@end

int main() { return [NSNotARealFoundationClass new] == nil; }
