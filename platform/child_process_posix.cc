#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include "platform/child_process.h"
#include "platform/failure.h"
#include "platform/own_executable.h"

extern char** environ;

namespace orvalise::platform {
namespace {

// The child is never reaped while the helper runs: its process id stays
// reserved, so a late terminate() can never reach an unrelated process.
class SpawnedProcess : public ChildProcess {
 public:
  explicit SpawnedProcess(pid_t pid) : pid_(pid) {}
  void terminate() override { ::kill(pid_, SIGTERM); }

 private:
  pid_t pid_;
};

class SpawnLauncher : public ProcessLauncher {
 public:
  std::optional<std::string> ownExecutablePath() override { return platform::ownExecutablePath(); }

  std::unique_ptr<ChildProcess> launch(const std::string& executable, const std::vector<std::string>& arguments) override {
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
    return std::make_unique<SpawnedProcess>(pid);
  }
};

}  // namespace

std::unique_ptr<ProcessLauncher> makeProcessLauncher() { return std::make_unique<SpawnLauncher>(); }

}  // namespace orvalise::platform
