// expect: no matching function for call to 'pthread_setname_np'
// Linux names any thread; macOS only the calling one, with one argument.
#include <pthread.h>

int name(pthread_t thread) { return pthread_setname_np(thread, "orvalise worker"); }
