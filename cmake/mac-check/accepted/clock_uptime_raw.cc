// A clock that stops while the Mac sleeps.
#include <time.h>

int uptime(struct timespec* now) { return clock_gettime(CLOCK_UPTIME_RAW, now); }
