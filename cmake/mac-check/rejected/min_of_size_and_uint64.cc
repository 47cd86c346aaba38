// expect: no matching function for call to 'min'
// uint64_t is unsigned long on Linux and unsigned long long on macOS, so the
// two arguments are of one type only on Linux.
#include <algorithm>
#include <cstddef>
#include <cstdint>

size_t step(size_t buffer, uint64_t left) { return std::min(buffer, left); }
