// expect: 'sys/sysmacros.h' file not found
#include <sys/sysmacros.h>

dev_t nullDevice() { return makedev(1, 3); }
