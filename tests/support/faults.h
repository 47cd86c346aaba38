#pragma once

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace orvalise::testing {

// The faults that running as root would hide, made on purpose.

// The command line that runs `argv` as the unprivileged user nobody (65534),
// without supplementary groups, from a copy of the program that everyone may
// run. The tests run as root, here and in CI.
std::vector<std::string> asUnprivilegedUser(const std::vector<std::string>& argv);

// Whether this machine lets a test give a process its own mount namespace
// with a read-only bind mount in it.
bool readOnlyMountsPossible();

// The command line that runs `argv` in a mount namespace of its own in which
// `directory` is a read-only bind mount of itself; outside nothing changes.
std::vector<std::string> withReadOnly(const std::string& directory, const std::vector<std::string>& argv);

// The command line that runs `argv` in a mount namespace of its own in which
// `directory` is a new, empty tmpfs of `size` (as mount(8) takes it, "1m");
// outside nothing changes. /proc/<pid>/root/<directory> shows it from here.
std::vector<std::string> withTmpfs(const std::string& directory, const std::string& size,
                                   const std::vector<std::string>& argv);

// Options that preload the test tool which makes copies fail with ENOSPC once
// `bytes` have been copied.
RunOptions fillingDisk(long long bytes);

// Options that preload the test tool which damages the first file the program
// writes whose path ends with `suffix`, or every such file.
enum class Damaged { firstCopy, everyCopy };
RunOptions damagingCopy(const std::string& suffix, Damaged which = Damaged::firstCopy);

// Options that preload the test tool which changes `liveFile` just after the
// program has closed the first file it wrote whose path ends with
// `copySuffix`, in the way `how` names ("append", "rewrite", "touch",
// "replace"; tests/tools/change_after_copy.cc tells what each alters).
RunOptions changingAfterCopy(const std::string& copySuffix, const std::string& liveFile, const std::string& how);
// The same after every such file, each change noted as a line in `log`.
RunOptions changingAfterEveryCopy(const std::string& copySuffix, const std::string& liveFile, const std::string& how,
                                  const std::string& log);

// Options that preload the test tool which fails every flush of a directory
// whose name begins with `prefix`.
RunOptions failingDirectoryFlush(const std::string& prefix);

// Options that preload the test tool which refuses every netlink socket, so
// that the program cannot ask the kernel who owns a connection.
RunOptions withoutSocketDiagnostics();
// Options that preload the same tool so that every answer of the kernel's
// socket diagnostics says `error` instead (ENOENT: no such socket).
RunOptions socketDiagnosticsAnswering(int error);

// A run under strace -f, and every system call in it that created, opened
// for writing, wrote, truncated, renamed or removed anything under
// `directory`.
struct TracedRun {
  RunResult result;
  std::vector<std::string> changes;
  bool sawDirectory = false;  // the trace mentions `directory` at all
};
TracedRun runTraced(const std::vector<std::string>& argv, const std::string& directory);

}  // namespace orvalise::testing
