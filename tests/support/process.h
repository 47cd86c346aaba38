#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvalise::testing {

struct RunResult {
  int exitStatus = -1;  // the exit code, or -1 when a signal ended the process
  int signal = 0;       // the signal that ended it, or 0
  std::string out;
  std::string err;
};

struct RunOptions {
  std::optional<std::string> workingDirectory;
  std::map<std::string, std::string> environment;  // added to (or replacing in) the inherited one
  std::vector<std::string> unsetEnvironment;
  std::chrono::milliseconds timeout{std::chrono::minutes(5)};
};

// Runs a program to completion and collects both output streams. A program
// still running at the timeout is killed and the test fails loudly.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// Runs `argv` through sh with the given redirections, e.g. "1<file".
RunResult runRedirected(const std::string& redirections, const std::vector<std::string>& argv);

// A program left running in the background; killed (SIGKILL) and reaped on
// destruction unless waited for.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const RunOptions& options = {}, bool keepOutput = false);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int number);
  // Exit status as run() reports it; waits at most `timeout`.
  std::optional<RunResult> wait(std::chrono::milliseconds timeout);
  bool running();

 private:
  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  bool reaped_ = false;
  RunResult result_;
};

// Path of a program built by this project; an absolute path (a program
// installed elsewhere) is taken as it is.
std::string binary(const std::string& name);

// The inherited AddressSanitizer options with one more, for the environment
// of a program to run; harmless in a build without the sanitizer.
std::string sanitizerOptionsWith(const std::string& option);

// Asks `condition` every 20 ms until it holds (true) or `timeout` has passed
// (false).
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace orvalise::testing
