// expect: undeclared selector 'applicationDidFinishLaunchng:'
#import <Foundation/Foundation.h>

SEL launched() { return @selector(applicationDidFinishLaunchng:); }
