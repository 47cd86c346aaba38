// expect: no matching function for call to 'fclonefileat'
#include <sys/clonefile.h>

int clone(int from, const char* to) { return fclonefileat(from, to, 0); }
