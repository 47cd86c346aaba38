#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvalise::platform {

// A launched program. It is reaped as soon as it ends, so an ended program
// never lingers as a zombie; nobody else is told that it ended.
class ChildProcess {
 public:
  // Leaves a running program running.
  virtual ~ChildProcess() = default;
  // Sends the termination signal and returns at once; does nothing once the
  // program has ended, and never reaches another process.
  virtual void terminate() = 0;
};

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // Absolute path of the running program's own executable, if known.
  virtual std::optional<std::string> ownExecutablePath() = 0;
  // Starts `executable` with `arguments` (its own name not included) without
  // waiting. It inherits environment, working directory and standard input;
  // its standard output and error go to the null device. A program that
  // cannot be started raises a Failure with the system's own text.
  virtual std::unique_ptr<ChildProcess> launch(const std::string& executable,
                                               const std::vector<std::string>& arguments) = 0;
};

std::unique_ptr<ProcessLauncher> makeProcessLauncher();

}  // namespace orvalise::platform
