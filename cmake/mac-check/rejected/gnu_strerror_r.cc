// expect: cannot initialize a variable of type 'char *' with an rvalue of type 'int'
// GNU's strerror_r returns the text; POSIX's, the only one on macOS, a status.
#include <string.h>

const char* describe(int error, char* buffer, size_t size) {
  char* text = strerror_r(error, buffer, size);
  return text;
}
