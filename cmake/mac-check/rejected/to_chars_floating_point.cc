// expect: 'to_chars' is unavailable: introduced in macOS 13.3
#include <charconv>

int print(char* buffer, double value) { return static_cast<int>(std::to_chars(buffer, buffer + 32, value).ptr - buffer); }
