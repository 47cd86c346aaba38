#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "tests/support/document_collector.h"

extern char** environ;

namespace orvalise::testing {
namespace {

std::vector<std::string> environmentFor(const RunOptions& options) {
  std::map<std::string, std::string> merged;
  // Split at the first "=" so that a value keeps its own: "A=b=c" gives A the value "b=c".
  for (char** entry = environ; *entry; ++entry) {
    std::string text(*entry);
    size_t equals = text.find('=');
    if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  // Removals come before additions, so a name given in both ends up set.
  for (const std::string& name : options.unsetEnvironment) merged.erase(name);
  for (const auto& [name, value] : options.environment) merged[name] = value;
  std::vector<std::string> result;
  for (const auto& [name, value] : merged) result.push_back(name + "=" + value);
  return result;
}

// Both ends close on exec, so that no other child holds a pipe open.
void openPipe(int fds[2]) {
#if defined(__APPLE__)
  // No pipe2 on macOS. Our own children cannot inherit the ends in the gap
  // before FD_CLOEXEC is set: spawn() closes every descriptor it does not pass.
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#else
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
#endif
}

pid_t spawn(const std::vector<std::string>& argv, const RunOptions& options, int outWrite, int errWrite) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The copies made by dup2 do not close on exec, so 1 and 2 stay open in the program while the
  // pipe's original descriptors close.
  posix_spawn_file_actions_adddup2(&actions, outWrite, 1);
  posix_spawn_file_actions_adddup2(&actions, errWrite, 2);
  if (options.workingDirectory) posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory->c_str());
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // envp points into these strings, so they must live until posix_spawnp has returned.
  std::vector<std::string> env = environmentFor(options);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  // Whatever ran this test may ignore some of these; the programs under test
  // must see them as a session would send them.
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGHUP);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // The set of blocked signals also passes through exec, so the program is started with none
  // blocked.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
#if defined(__APPLE__)
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  posix_spawnattr_setflags(&attributes, flags);
  pid_t pid = -1;
  int error = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawnp returns the error number instead of setting errno.
  if (error != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
  return pid;
}

// Blocks until end of file, which comes when the last write end is closed.
void drain(int fd, std::string& into) {
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      into.append(buffer, static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return;
  }
}

void fillStatus(int status, RunResult& result) {
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

}  // namespace

RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
  int out[2], err[2];
  openPipe(out);
  openPipe(err);
  pid_t pid = spawn(argv, options, out[1], err[1]);
  ::close(out[1]);
  ::close(err[1]);
  RunResult result;
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  bool timedOut = false;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    int ready = ::poll(fds, 2, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& p : fds) {
    if (p.fd >= 0) ::close(p.fd);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  fillStatus(status, result);
  if (timedOut) throw std::runtime_error(argv[0] + " did not finish in time");
  collectDocuments(argv, options.workingDirectory, result);
  return result;
}

Child::Child(const std::vector<std::string>& argv, const RunOptions& options, bool keepOutput) {
  int out[2], err[2];
  if (keepOutput) {
    openPipe(out);
    openPipe(err);
  } else {
    out[0] = err[0] = -1;
    // One descriptor serves both streams here, so it is closed just once below.
    out[1] = err[1] = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  }
  pid_ = spawn(argv, options, out[1], err[1]);
  ::close(out[1]);
  if (keepOutput) ::close(err[1]);
  outFd_ = out[0];
  errFd_ = err[0];
}

Child::~Child() {
  // After reaping, the pid may belong to another process, and kill with -1 would reach far beyond
  // this child.
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  if (outFd_ >= 0) ::close(outFd_);
  if (errFd_ >= 0) ::close(errFd_);
}

void Child::signal(int number) {
  if (!reaped_) ::kill(pid_, number);
}

bool Child::running() {
  if (reaped_) return false;
  int status = 0;
  // Zero means still running. An exit status can be collected once, so it is kept in result_ for
  // later calls.
  pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == pid_) {
    reaped_ = true;
    fillStatus(status, result_);
    return false;
  }
  return true;
}

std::optional<RunResult> Child::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Both descriptors are set together, so testing one is enough. A second wait() finds the pipes
  // at end of file and returns the same result.
  if (outFd_ >= 0) {
    drain(outFd_, result_.out);
    drain(errFd_, result_.err);
  }
  return result_;
}

RunResult runRedirected(const std::string& redirections, const std::vector<std::string>& argv) {
  // The "sh" after the script becomes $0. The words of argv reach "$@" unchanged, while the
  // redirections are read as shell text; exec makes the exit status the program's own.
  std::vector<std::string> wrapped = {"sh", "-c", "exec \"$@\" " + redirections, "sh"};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return run(wrapped);
}

std::string binary(const std::string& name) {
  return name.starts_with('/') ? name : std::string(ORVALISE_BIN_DIR) + "/" + name;
}

std::string sanitizerOptionsWith(const std::string& option) {
  const char* inherited = std::getenv("ASAN_OPTIONS");
  // An empty variable counts as unset, which avoids a leading colon; "a=1" with "b=2" gives
  // "a=1:b=2".
  return inherited && *inherited ? std::string(inherited) + ":" + option : option;
}

}  // namespace orvalise::testing
