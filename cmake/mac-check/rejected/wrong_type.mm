// expect: cannot initialize a variable of type 'NSString
#import <AppKit/AppKit.h>

void read(NSPasteboard* pasteboard) {
  NSString* text = [pasteboard dataForType:NSPasteboardTypeString];
  (void)text;
}
