// On macOS a thread names only itself: one argument.
#include <pthread.h>

int name() { return pthread_setname_np("orvalise worker"); }
