// expect: 'from_chars' is unavailable: introduced in macOS
#include <charconv>

double read(const char* text, const char* end) {
  double value = 0;
  std::from_chars(text, end, value);
  return value;
}
