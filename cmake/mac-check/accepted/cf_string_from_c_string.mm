// A CFString from a C string, released by its owner.
#include <CoreFoundation/CoreFoundation.h>

bool madeTitle() {
  CFStringRef title = CFStringCreateWithCString(kCFAllocatorDefault, "Orvalise", kCFStringEncodingUTF8);
  if (title == nullptr) return false;
  CFRelease(title);
  return true;
}
