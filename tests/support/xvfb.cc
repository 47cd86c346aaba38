/*
 * Starts an X server as a child process and learns through a pipe which display it chose. The
 * constructor returns only after the whole number has arrived, so a finished object has a usable
 * display. Both stop and a failed start signal the child and reap it.
 */
#include "tests/support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace orvalise::testing {
namespace {

// Expects a child of this process: waitpid both detects the exit and reaps it. After five seconds
// of SIGTERM it falls back to SIGKILL.
void stopServer(pid_t pid) {
  ::kill(pid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

Xvfb::Xvfb() {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // Only the write end goes to the server.
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  std::string fdText = std::to_string(fds[1]);
  std::vector<std::string> argv = {"Xvfb", "-displayfd", fdText, "-nolisten", "tcp", "-screen", "0", "640x480x24"};
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  int error = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (error != 0) {
    ::close(fds[0]);
    throw std::runtime_error(std::string("cannot start Xvfb: ") + std::strerror(error));
  }
  std::string number;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The number may come in pieces, so only the newline completes it. This process has closed its
  // write end, so a server that dies early gives end of file here, not a 20-second wait.
  while (number.empty() || number.back() != '\n') {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd descriptor{fds[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&descriptor, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[32];
    ssize_t got = ::read(fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    number.append(buffer, static_cast<size_t>(got));
  }
  ::close(fds[0]);
  if (number.empty() || number.back() != '\n') {
    // A throwing constructor runs no destructor, so the child must be ended here.
    stopServer(pid_);
    throw std::runtime_error("Xvfb did not report its display");
  }
  // "12\n" becomes ":12".
  number.pop_back();
  display_ = ":" + number;
}

void Xvfb::stop() {
  if (pid_ > 0) stopServer(pid_);
  // Makes a second stop, or the destructor after one, do nothing.
  pid_ = -1;
}

Xvfb::~Xvfb() { stop(); }

}  // namespace orvalise::testing
