// expect: "<sys/sysmacros.h> does not exist on macOS"
#include <sys/sysmacros.h>

dev_t nullDevice() { return makedev(1, 3); }
