// expect: no visible @interface for 'NSString' declares the selector 'stringByTrimmingSpaces'
#import <Foundation/Foundation.h>

NSString* trimmed(NSString* text) { return [text stringByTrimmingSpaces]; }
