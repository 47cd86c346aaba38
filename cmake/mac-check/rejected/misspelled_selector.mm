// expect: no visible @interface for 'NSPasteboard' declares the selector 'dataForTyp:'
#import <AppKit/AppKit.h>

NSData* read(NSPasteboard* pasteboard) { return [pasteboard dataForTyp:NSPasteboardTypeString]; }
