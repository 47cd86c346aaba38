// The macOS 13 API our *_mac.mm files use that GNUstep's headers lack.
// Declarations only, for the compile check; add a name here when a source
// starts using it, with the exact type Apple's SDK gives it.
#pragma once

#ifdef __OBJC__
#import <AppKit/AppKit.h>

typedef NSString* NSPasteboardType;

#endif
