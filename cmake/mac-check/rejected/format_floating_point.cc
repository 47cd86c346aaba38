// expect: 'to_chars' is unavailable: introduced in macOS 13.3
// std::format of a real: libc++ marks it as needing macOS 13.3, through the
// to_chars it formats with.
#include <format>
#include <string>

std::string print(double value) { return std::format("{}", value); }
