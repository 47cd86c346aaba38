/*
 * Copies with truncation: a result of size or more means the text was cut.
 */
#include <string.h>

size_t copy(char* to, const char* from, size_t size) { return strlcpy(to, from, size); }
