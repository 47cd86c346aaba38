// expect: std::pmr compiles, but its memory resources are in the system's libc++ only from macOS 14
#include <memory_resource>

int arena() {
  char buffer[256];
  std::pmr::monotonic_buffer_resource resource(buffer, sizeof buffer);
  return resource.allocate(16) != nullptr;
}
