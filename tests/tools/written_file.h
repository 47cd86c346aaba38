#pragma once

// What the preloaded test tools need to know of a descriptor the program
// closes: whether it was open for writing, and the file's path (Linux: from
// /proc), and how to reach the close they stand in front of.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace orvalise::testing::tools {

inline bool openedForWriting(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

inline std::string procName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

inline std::string pathOf(int fd) {
  char target[4096];
  ssize_t length = ::readlink(procName(fd).c_str(), target, sizeof target);
  return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

using Close = int (*)(int);

inline Close nextClose() {
  static Close next = reinterpret_cast<Close>(::dlsym(RTLD_NEXT, "close"));
  return next;
}

}  // namespace orvalise::testing::tools
