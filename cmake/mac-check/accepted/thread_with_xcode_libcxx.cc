// std::thread and std::vector against Xcode's libc++ with its markup.
// libc++: xcode
#include <string>
#include <thread>
#include <vector>

size_t run() {
  std::vector<std::string> names{"a", "b"};
  std::thread worker([&] { names.push_back("c"); });
  worker.join();
  return names.size();
}
