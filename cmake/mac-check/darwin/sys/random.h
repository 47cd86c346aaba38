// macOS's <sys/random.h> offers getentropy only.
#pragma once

#include_next <sys/random.h>

#undef GRND_NONBLOCK
#undef GRND_RANDOM
#pragma GCC poison getrandom
