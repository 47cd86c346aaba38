// expect: ARC forbids explicit message send of 'release'
#import <Foundation/Foundation.h>

void drop(NSString* text) { [text release]; }
