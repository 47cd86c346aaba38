// expect: std::pmr compiles, but its memory resources are in the system's libc++ only from macOS 14
#include <vector>

int firstOf() {
  std::pmr::vector<int> values{1, 2};
  return values.front();
}
