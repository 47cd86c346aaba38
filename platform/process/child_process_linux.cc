#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
// glibc 2.36 (Debian 12) declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/failure.h"
#include "platform/process/child_process.h"
#include "platform/process/own_executable.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace orvalise::platform {
namespace {

// The child is reaped as soon as it ends, so that an ended bridge never
// lingers as a zombie for the helper's whole life. Everything goes through a
// pidfd, which names this one process: a late terminate() reaches it or
// nothing, never a process that got its id after it was reaped. The same
// thread reads the child's standard output, so that the child never blocks
// on a full pipe.
class SpawnedProcess : public ChildProcess {
 public:
  SpawnedProcess(UniqueFd process, UniqueFd output, UniqueFd stop)
      : process_(std::move(process)),
        output_(std::move(output)),
        stop_(std::move(stop)),
        watcher_([this] { watchUntilEnded(); }) {}

  // A child still running is left to run; it is reaped by whoever inherits
  // it once the helper has gone.
  ~SpawnedProcess() override {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(stop_.get(), &one, sizeof one);
    watcher_.join();
  }

  void terminate() override { ::pidfd_send_signal(process_.get(), SIGTERM, nullptr, 0); }

  std::optional<ProcessEnd> ended() const override {
    std::lock_guard lock(mutex_);
    return end_;
  }

  bool wroteLine() const override { return wroteLine_.load(); }

 private:
  void watchUntilEnded() {
    pollfd watched[] = {{process_.get(), POLLIN, 0}, {output_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    for (;;) {
      if (::poll(watched, 3, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (watched[2].revents != 0) return;
      // Whatever the child wrote before it ended is read before it is reaped.
      if (watched[1].revents != 0 && !readOutput()) watched[1].fd = -1;
      if (watched[0].revents != 0) break;
    }
    if (watched[1].fd >= 0) readOutput();
    siginfo_t info{};
    while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(process_.get()), &info, WEXITED) != 0) {
      if (errno != EINTR) return;
    }
    std::lock_guard lock(mutex_);
    end_ = ProcessEnd{info.si_code != CLD_EXITED, info.si_status};
  }

  // Reads what is there; false once the pipe is closed or broken.
  bool readOutput() {
    char buffer[4096];
    for (;;) {
      ssize_t got = ::read(output_.get(), buffer, sizeof buffer);
      if (got > 0) {
        if (std::memchr(buffer, '\n', static_cast<size_t>(got)) != nullptr) wroteLine_ = true;
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      return got < 0 && errno == EAGAIN;
    }
  }

  UniqueFd process_;
  UniqueFd output_;  // the reading end, non-blocking
  UniqueFd stop_;
  mutable std::mutex mutex_;
  std::optional<ProcessEnd> end_;
  std::atomic<bool> wroteLine_{false};
  std::thread watcher_;  // last: it uses the members above
};

class SpawnLauncher : public ProcessLauncher {
 public:
  std::optional<std::string> ownExecutablePath() override { return platform::ownExecutablePath(); }

  std::unique_ptr<ChildProcess> launch(const std::string& executable, const std::vector<std::string>& arguments) override {
    UniqueFd stop(::eventfd(0, EFD_CLOEXEC));
    if (!stop) throw PlatformError("Could not start", executable, errno);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw PlatformError("Could not start", executable, errno);
    UniqueFd output(ends[0]);
    UniqueFd childOutput(ends[1]);
    ::fcntl(output.get(), F_SETFL, O_NONBLOCK);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childOutput.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Signal dispositions and the mask of the interface toolkit are not the
    // child's business.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv{const_cast<char*>(executable.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int error = posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) throw PlatformError("Could not start", executable, error);
    // Only the child holds the writing end now, so its end closes the pipe.
    childOutput.close();

    // Not yet reaped, so the id still names the child, even if it has ended.
    UniqueFd process(::pidfd_open(pid, 0));
    if (!process) {
      error = errno;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
      throw PlatformError("Could not watch", executable, error);
    }
    return std::make_unique<SpawnedProcess>(std::move(process), std::move(output), std::move(stop));
  }
};

}  // namespace

std::unique_ptr<ProcessLauncher> makeProcessLauncher() { return std::make_unique<SpawnLauncher>(); }

}  // namespace orvalise::platform
