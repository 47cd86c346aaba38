#include "tests/support/faults.h"

#include <sys/stat.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "platform/files/files.h"
#include "platform/files/path.h"
#include "tests/support/scratch.h"
#include "tests/support/strace.h"

namespace orvalise::testing {

namespace {

// The build may sit below a directory only root may enter (a clone in
// /root, say), so the program runs from a copy where everyone may reach it.
std::string reachableByEveryone(const std::string& program) {
  // Both statics last until the test program exits, so the copies outlive each command line that
  // names them, and the chmod happens once, on the first call.
  static ScratchDir shelf;
  static const int opened = ::chmod(shelf.path().c_str(), 0755);
  (void)opened;
  // Copies are told apart by file name alone and reused on later calls, so programs passed here
  // need distinct names.
  const std::string copy = shelf.at(platform::lastPathComponent(program));
  if (!platform::itemExists(copy)) platform::copyFileExclusive(program, copy);
  return copy;
}

}  // namespace

std::vector<std::string> asUnprivilegedUser(const std::vector<std::string>& argv) {
  // at(0) throws std::out_of_range on an empty command line, before begin() + 1 below is formed.
  std::vector<std::string> wrapped = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                      reachableByEveryone(argv.at(0))};
  wrapped.insert(wrapped.end(), argv.begin() + 1, argv.end());
  return wrapped;
}

std::vector<std::string> withReadOnly(const std::string& directory, const std::vector<std::string>& argv) {
  // The word after the script becomes $0, so the directory arrives there and "$@" is exactly argv,
  // with no quoting to do. The bind mount comes first because the remount needs a mount point to
  // act on. Private propagation keeps both mounts inside the namespace, and exec puts the program
  // in the shell's place, so its exit status is the one reported.
  std::vector<std::string> wrapped = {
      "unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
      "mount --bind \"$0\" \"$0\" && mount -o remount,ro,bind \"$0\" && exec \"$@\"", directory};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

std::vector<std::string> withTmpfs(const std::string& directory, const std::string& size,
                                   const std::vector<std::string>& argv) {
  // Here $1 is the size, and shift drops it while leaving $0 alone. With "1m" and {"ls", "-l"} the
  // shell starts with $1=1m, $2=ls, $3=-l, and after the shift runs ls -l.
  std::vector<std::string> wrapped = {
      "unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
      "mount -t tmpfs -o \"size=$1\" orvalise-test \"$0\" && shift && exec \"$@\"", directory, size};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

namespace {

// CMake names the fault-making tools' libraries where it builds them: on
// Linux, which they are written for.
#if defined(ORVALISE_CORRUPT_COPY_LIBRARY)
#define ORVALISE_TEST_LIBRARY(name) ORVALISE_##name##_LIBRARY
#else
// A null library makes preloading() throw when a test asks for the tool, so the code still
// compiles where the libraries are not built.
#define ORVALISE_TEST_LIBRARY(name) nullptr
#endif

// A run with a fault-making tool preloaded. A sanitized build wants its
// runtime first among the libraries; the tool is preloaded ahead of it on
// purpose.
RunOptions preloading(const char* library, const std::string& tool) {
  if (!library) throw std::runtime_error("the " + tool + " test tool works on Linux only");
  RunOptions options;
  options.environment["LD_PRELOAD"] = library;
  options.environment["ASAN_OPTIONS"] = sanitizerOptionsWith("verify_asan_link_order=0");
  return options;
}

}  // namespace

RunOptions fillingDisk(long long bytes) {
  RunOptions options = preloading(ORVALISE_TEST_LIBRARY(FULL_DISK), "disk-filling");
  options.environment["ORVALISE_TEST_FULL_DISK_AFTER"] = std::to_string(bytes);
  return options;
}

bool readOnlyMountsPossible() {
  ScratchDir probe;
  // The inner shell exits with 0 only if touch fails. A refused unshare or mount gives a non-zero
  // status before that, so it is not mistaken for a working read-only mount.
  RunResult result = run(withReadOnly(probe.path(), {"sh", "-c", "! touch \"$0/probe\" 2>/dev/null", probe.path()}));
  return result.exitStatus == 0 && listDirectory(probe.path()).empty();
}

RunOptions damagingCopy(const std::string& suffix, Damaged which) {
  RunOptions options = preloading(ORVALISE_TEST_LIBRARY(CORRUPT_COPY), "copy-damaging");
  options.environment["ORVALISE_TEST_CORRUPT_SUFFIX"] = suffix;
  if (which == Damaged::everyCopy) options.environment["ORVALISE_TEST_CORRUPT_EVERY"] = "1";
  return options;
}

RunOptions changingAfterCopy(const std::string& copySuffix, const std::string& liveFile, const std::string& how) {
  RunOptions options = preloading(ORVALISE_TEST_LIBRARY(CHANGE_AFTER_COPY), "live-file-changing");
  options.environment["ORVALISE_TEST_CHANGE_AFTER_SUFFIX"] = copySuffix;
  options.environment["ORVALISE_TEST_CHANGE_FILE"] = liveFile;
  options.environment["ORVALISE_TEST_CHANGE_HOW"] = how;
  return options;
}

RunOptions changingAfterEveryCopy(const std::string& copySuffix, const std::string& liveFile, const std::string& how,
                                  const std::string& log) {
  RunOptions options = changingAfterCopy(copySuffix, liveFile, how);
  options.environment["ORVALISE_TEST_CHANGE_LOG"] = log;
  return options;
}

RunOptions withoutSocketDiagnostics() {
  return preloading(ORVALISE_TEST_LIBRARY(NO_SOCKET_DIAGNOSTICS), "socket-diagnostics-refusing");
}

RunOptions socketDiagnosticsAnswering(int error) {
  RunOptions options = withoutSocketDiagnostics();
  options.environment["ORVALISE_TEST_SOCKET_DIAGNOSTICS_ERROR"] = std::to_string(error);
  return options;
}

RunOptions failingDirectoryFlush(const std::string& prefix) {
  RunOptions options = preloading(ORVALISE_TEST_LIBRARY(FAILING_FLUSH), "flush-failing");
  options.environment["ORVALISE_TEST_FAILING_FLUSH_PREFIX"] = prefix;
  return options;
}

namespace {

// System calls that change the file system, or write through a descriptor.
const std::regex kChanging(
    R"(^(\d+ +)?(creat|truncate|ftruncate|unlink|unlinkat|rename|renameat|renameat2|mkdir|mkdirat|rmdir|link|linkat|)"
    R"(symlink|symlinkat|mknod|mknodat|write|writev|pwrite64|pwritev|pwritev2|fallocate|chmod|fchmod|fchmodat|)"
    R"(chown|fchown|fchownat|lchown|utimensat|setxattr|lsetxattr|fsetxattr|removexattr|lremovexattr|fremovexattr)\()");
const std::regex kOpen(R"(^(\d+ +)?(open|openat|openat2)\()");
// An open counts as a change only if its flags include one of these; one with plain O_RDONLY does
// not.
const std::regex kWriteMode(R"(O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND|O_TMPFILE)");

}  // namespace

TracedRun runTraced(const std::vector<std::string>& argv, const std::string& directory) {
  std::vector<TracedCall> calls;
  TracedRun outcome;
  // A call is reported only if it is both in this filter and matched by the patterns above, so a
  // new one has to be added in both places.
  outcome.result = runUnderStrace(
      argv,
      {"-e",
       "trace=open,openat,creat,truncate,ftruncate,unlink,unlinkat,rename,renameat,renameat2,mkdir,mkdirat,rmdir,"
       "link,linkat,symlink,symlinkat,mknod,mknodat,write,writev,pwrite64,pwritev,pwritev2,fallocate,chmod,fchmod,"
       "fchmodat,chown,fchown,fchownat,lchown,utimensat,setxattr,lsetxattr,fsetxattr,removexattr,lremovexattr,"
       "fremovexattr"},
      calls);
  for (const TracedCall& call : calls) {
    const std::string line = call.name + "(" + call.arguments + ") = " + call.result;
    // The directory may appear as a prefix, as a whole quoted argument, or as a descriptor's path
    // in angle brackets. For /tmp/a, "/tmp/a/x", "/tmp/a" and 3</tmp/a> match, while "/tmp/ab"
    // does not.
    bool mentions = line.find(directory + "/") != std::string::npos ||
                    line.find("\"" + directory + "\"") != std::string::npos ||
                    line.find("<" + directory + ">") != std::string::npos;
    if (!mentions) continue;
    // Set before the kind of call is judged, so that an empty list of changes can be told from a
    // trace that never met the directory.
    outcome.sawDirectory = true;
    bool changing = std::regex_search(line, kChanging) ||
                    (std::regex_search(line, kOpen) && std::regex_search(line, kWriteMode));
    // The call's result is not looked at, so an attempt that failed is listed too.
    if (changing) outcome.changes.push_back(line);
  }
  return outcome;
}

}  // namespace orvalise::testing
