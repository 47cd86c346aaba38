#include <signal.h>
#include <sys/event.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/failure.h"
#include "platform/process/parent_watch.h"

namespace orvalise::platform {
namespace {

constexpr uintptr_t stopIdent = 1;

// A kqueue that reports the parent's exit, read by a thread of its own; a
// user event wakes that thread when the watch ends first.
class KqueueParentWatch : public ParentWatch {
 public:
  KqueueParentWatch(pid_t parent, int signal) : queue_(::kqueue()), signal_(signal) {
    if (queue_ < 0) throw PlatformError("Could not watch the parent process", "", errno);
    struct kevent change;
    EV_SET(&change, stopIdent, EVFILT_USER, EV_ADD | EV_CLEAR, 0, 0, nullptr);
    if (::kevent(queue_, &change, 1, nullptr, 0, nullptr) != 0) fail();
    EV_SET(&change, static_cast<uintptr_t>(parent), EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT, 0, nullptr);
    bool gone = ::kevent(queue_, &change, 1, nullptr, 0, nullptr) != 0;
    if (gone && errno != ESRCH) fail();
    // Also a parent that ended before it was registered: the process has
    // been handed to another parent by then.
    if (gone || ::getppid() != parent) ::kill(::getpid(), signal_);
    waiter_ = std::thread([this] { waitForExit(); });
  }

  ~KqueueParentWatch() override {
    struct kevent wake;
    EV_SET(&wake, stopIdent, EVFILT_USER, 0, NOTE_TRIGGER, 0, nullptr);
    ::kevent(queue_, &wake, 1, nullptr, 0, nullptr);
    waiter_.join();
    ::close(queue_);
  }

 private:
  [[noreturn]] void fail() {
    int error = errno;
    ::close(queue_);
    throw PlatformError("Could not watch the parent process", "", error);
  }

  void waitForExit() {
    for (;;) {
      struct kevent event;
      int count = ::kevent(queue_, nullptr, 0, &event, 1, nullptr);
      if (count < 0 && errno == EINTR) continue;
      if (count == 1 && event.filter == EVFILT_PROC) ::kill(::getpid(), signal_);
      return;
    }
  }

  int queue_;
  int signal_;
  std::thread waiter_;
};

}  // namespace

std::unique_ptr<ParentWatch> watchParent(pid_t parent, int signal) {
  return std::make_unique<KqueueParentWatch>(parent, signal);
}

}  // namespace orvalise::platform
