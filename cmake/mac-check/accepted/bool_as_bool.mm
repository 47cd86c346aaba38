// On arm64 Apple's BOOL is bool: a BOOL binds to bool& and holds only 0 or 1.
#import <Foundation/Foundation.h>

#include <type_traits>

static_assert(std::is_same_v<BOOL, bool>, "BOOL is bool on arm64");

void flag(bool& out) { out = true; }

BOOL setViaBool() {
  BOOL value = NO;
  flag(value);
  return value;
}
