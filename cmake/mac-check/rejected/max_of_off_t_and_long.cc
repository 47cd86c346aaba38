// expect: no matching function for call to 'max'
// off_t is long on 64-bit Linux and long long on macOS.
#include <sys/types.h>

#include <algorithm>

long furthest(off_t end, long offset) { return std::max(end, offset); }
