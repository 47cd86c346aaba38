#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace orvalise::testing {

// A fresh directory under /tmp, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string at(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, std::string_view bytes);  // replaces
std::vector<std::string> listDirectory(const std::string& path);  // sorted names, without "." and ".."
// The permission bits of the item itself (never followed), or an expectation
// failure and 0 when it cannot be looked at.
mode_t permissionsOf(const std::string& path);

}  // namespace orvalise::testing
