// macOS defines major(), minor() and makedev() in <sys/types.h>.
#include <sys/types.h>

int majorOf(dev_t device) { return major(device); }
dev_t nullDevice() { return makedev(3, 2); }
