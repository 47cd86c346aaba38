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

#include <cerrno>
#include <cstdint>
#include <thread>
#include <utility>

#include "platform/child_process.h"
#include "platform/failure.h"
#include "platform/own_executable.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace orvalise::platform {
namespace {

// The child is reaped as soon as it ends, so that an ended bridge never
// lingers as a zombie for the helper's whole life. Everything goes through a
// pidfd, which names this one process: a late terminate() reaches it or
// nothing, never a process that got its id after it was reaped.
class SpawnedProcess : public ChildProcess {
 public:
  SpawnedProcess(UniqueFd process, UniqueFd stop)
      : process_(std::move(process)), stop_(std::move(stop)), reaper_([this] { reapWhenEnded(); }) {}

  // A child still running is left to run; it is reaped by whoever inherits
  // it once the helper has gone.
  ~SpawnedProcess() override {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(stop_.get(), &one, sizeof one);
    reaper_.join();
  }

  void terminate() override { ::pidfd_send_signal(process_.get(), SIGTERM, nullptr, 0); }

 private:
  void reapWhenEnded() {
    pollfd watched[] = {{process_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    while (::poll(watched, 2, -1) < 0) {
      if (errno != EINTR) return;
    }
    if ((watched[0].revents & POLLIN) == 0) return;
    siginfo_t ended{};
    while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(process_.get()), &ended, WEXITED) != 0 &&
           errno == EINTR) {
    }
  }

  UniqueFd process_;
  UniqueFd stop_;
  std::thread reaper_;  // last: it uses the members above
};

class SpawnLauncher : public ProcessLauncher {
 public:
  std::optional<std::string> ownExecutablePath() override { return platform::ownExecutablePath(); }

  std::unique_ptr<ChildProcess> launch(const std::string& executable, const std::vector<std::string>& arguments) override {
    UniqueFd stop(::eventfd(0, EFD_CLOEXEC));
    if (!stop) throw PlatformError("Could not start", executable, errno);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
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

    // Not yet reaped, so the id still names the child, even if it has ended.
    UniqueFd process(::pidfd_open(pid, 0));
    if (!process) {
      error = errno;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
      throw PlatformError("Could not watch", executable, error);
    }
    return std::make_unique<SpawnedProcess>(std::move(process), std::move(stop));
  }
};

}  // namespace

std::unique_ptr<ProcessLauncher> makeProcessLauncher() { return std::make_unique<SpawnLauncher>(); }

}  // namespace orvalise::platform
