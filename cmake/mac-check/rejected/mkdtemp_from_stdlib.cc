// expect: use of undeclared identifier 'mkdtemp'
// glibc declares mkdtemp in <stdlib.h>, macOS in <unistd.h>.
#include <stdlib.h>

char* makeDirectory(char* pattern) { return mkdtemp(pattern); }
