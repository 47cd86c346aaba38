#pragma once

#include <sys/types.h>

#include <memory>

namespace orvalise::platform {

// Keeps a child from outliving the program that started it: once `parent`
// has ended, this process receives `signal`, as if the parent had sent it.
// That also holds when the parent was killed outright and could not ask.
//
// `parent` is getppid() as read first thing in main. A parent that has
// already ended when the watch starts is noticed too: the process then has
// another parent, and the signal is sent at once.
//
// On Linux the kernel tracks the thread that started the process, so the
// parent must start its children from a thread that lives as long as it does
// (the helper starts the bridge on its main thread).
class ParentWatch {
 public:
  virtual ~ParentWatch() = default;
};

// Raises a PlatformError when the watch cannot be set up.
std::unique_ptr<ParentWatch> watchParent(pid_t parent, int signal);

}  // namespace orvalise::platform
