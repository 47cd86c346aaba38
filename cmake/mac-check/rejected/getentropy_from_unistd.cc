// expect: use of undeclared identifier 'getentropy'
// glibc declares getentropy in <unistd.h>, macOS in <sys/random.h>.
#include <stddef.h>
#include <unistd.h>

int fill(void* buffer, size_t size) { return getentropy(buffer, size); }
