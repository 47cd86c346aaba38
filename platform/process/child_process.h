#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvalise::platform {

// How a program ended: its exit status, or the signal that ended it.
struct ProcessEnd {
  bool bySignal = false;
  int number = 0;
  bool operator==(const ProcessEnd&) const = default;
};

// A launched program. It is reaped as soon as it ends, so an ended program
// never lingers as a zombie.
class ChildProcess {
 public:
  // Leaves a running program running.
  virtual ~ChildProcess() = default;
  // Sends the termination signal and returns at once; does nothing once the
  // program has ended, and never reaches another process.
  virtual void terminate() = 0;
  // How it ended, once it has been reaped; nothing while it runs. Safe to ask
  // from any thread, as often as wanted.
  virtual std::optional<ProcessEnd> ended() const = 0;
  // Whether it has written a whole line to its standard output yet.
  virtual bool wroteLine() const = 0;
};

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // Absolute path of the running program's own executable, if known.
  virtual std::optional<std::string> ownExecutablePath() = 0;
  // Starts `executable` with `arguments` (its own name not included) without
  // waiting. It inherits environment, working directory and standard input;
  // its standard output is a pipe that the launcher reads to the end, keeping
  // only whether a whole line came (wroteLine), and its standard error goes to
  // the null device. A program that cannot be started raises a Failure with
  // the system's own text.
  virtual std::unique_ptr<ChildProcess> launch(const std::string& executable,
                                               const std::vector<std::string>& arguments) = 0;
};

std::unique_ptr<ProcessLauncher> makeProcessLauncher();

}  // namespace orvalise::platform
