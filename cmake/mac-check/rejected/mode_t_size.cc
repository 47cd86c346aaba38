// expect: static assertion failed due to requirement 'sizeof(unsigned short) == 4'
// mode_t has 32 bits on Linux and 16 on macOS.
#include <sys/types.h>

static_assert(sizeof(mode_t) == 4);
