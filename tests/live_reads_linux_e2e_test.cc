// Live files read as only Linux's own tools can show: an open held at the
// moment something else is put at the live file's name (a preloaded test
// tool), copies on an XFS image with reflinks (a loop device), a command
// blocked on a full pipe, and verify under strace.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <regex>

#include "platform/files/files.h"
#include "platform/unique_fd.h"
#include "tests/assets_scene.h"
#include "tests/fixtures/fixture_database.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"
#include "tests/support/strace.h"

namespace orvalise::testing {
namespace {

using namespace assets;
using namespace std::chrono_literals;

constexpr const char* kNotRegular =
    "Orvalise archive helper failed: Snapshot sources must be regular files and cannot be symlinks.\n";

// A live database in WAL mode, as a running Freeform keeps it, in `directory`.
void liveDatabase(const std::string& directory, int boards = 2) {
  FixtureDatabase db(directory + "/boards.db");
  db.addBoard(kBoard, boardData("Board"), 1.0);
  db.checkpoint();
  db.keepInWal();
  for (int i = 1; i < boards; ++i) db.addBoard(uuid('b', i), boardData("Board number " + std::to_string(i)), i);
}

TEST(LiveReadsLinuxTest, ALinkFifoOrDeviceSwappedInJustBeforeTheOpenIsRefusedWithoutWaitingOnIt) {
  struct Case {
    const char* name;
    std::function<void(const std::string&, const std::string&)> putInPlace;  // (path, a regular file elsewhere)
  };
  const Case cases[] = {
      {"a FIFO", [](const std::string& path, const std::string&) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }},
      {"a link to a regular file",
       [](const std::string& path, const std::string& file) { ASSERT_EQ(::symlink(file.c_str(), path.c_str()), 0); }},
      {"a character device",
       [](const std::string& path, const std::string&) {
         ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 3)), 0);  // as /dev/null
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    platform::createDirectory(scratch.at("live"));
    platform::createDirectory(scratch.at("gates"));
    liveDatabase(scratch.at("live"));
    const std::string shm = scratch.at("live/boards.db-shm");
    ASSERT_TRUE(platform::itemExists(shm));
    writeFile(scratch.at("elsewhere"), std::string(32768, 's'));

    // Every open of the live -shm waits at the gate, after the tool has
    // looked at it and seen a regular file.
    writeFile(scratch.at("gates/shm.part"), shm);
    ASSERT_EQ(::rename(scratch.at("gates/shm.part").c_str(), scratch.at("gates/shm.gate").c_str()), 0);
    RunOptions options;
    options.environment = {{"LD_PRELOAD", ORVALISE_SLOW_READS_LIBRARY},
                           {"ORVALISE_TEST_HOLD_DIRECTORY", scratch.at("gates")},
                           {"ASAN_OPTIONS", sanitizerOptionsWith("verify_asan_link_order=0")}};
    Child snapshot({binary("orvalise-archive-helper"), "snapshot", scratch.at("live/boards.db"), scratch.at("snap")},
                   options, true);
    ASSERT_TRUE(eventually([&] { return platform::itemExists(scratch.at("gates/held")); }, 60s));
    ASSERT_EQ(::unlink(shm.c_str()), 0);
    c.putInPlace(shm, scratch.at("elsewhere"));
    ASSERT_EQ(::unlink(scratch.at("gates/shm.gate").c_str()), 0);

    std::optional<RunResult> result = snapshot.wait(120s);
    ASSERT_TRUE(result) << "snapshot waits on what was put at the live file's name";
    EXPECT_EQ(result->exitStatus, 1);
    EXPECT_EQ(result->err, kNotRegular);
    EXPECT_EQ(result->out, "");
    EXPECT_EQ(listDirectory(scratch.path()), (std::vector<std::string>{"elsewhere", "gates", "live"}));
  }
}

// Whether any extent of the file is shared with another file (a reflink).
bool sharesBlocks(const std::string& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw std::runtime_error("cannot open " + path);
  constexpr unsigned kExtents = 256;
  std::vector<char> buffer(sizeof(struct fiemap) + kExtents * sizeof(struct fiemap_extent));
  auto* map = reinterpret_cast<struct fiemap*>(buffer.data());
  map->fm_start = 0;
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_flags = FIEMAP_FLAG_SYNC;
  map->fm_extent_count = kExtents;
  if (::ioctl(fd.get(), FS_IOC_FIEMAP, map) != 0) throw std::runtime_error("FIEMAP fails on " + path);
  for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
    if (map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED) return true;
  }
  return false;
}

// A new XFS file system with reflinks, loop-mounted on a directory for the
// test's length.
class XfsImage {
 public:
  XfsImage() {
    writeFile(scratch_.at("image"), "");
    EXPECT_EQ(::truncate(scratch_.at("image").c_str(), 320 << 20), 0);
    RunResult made = run({"mkfs.xfs", "-q", "-m", "reflink=1", scratch_.at("image")});
    EXPECT_EQ(made.exitStatus, 0) << "mkfs.xfs (xfsprogs, from scripts/setup): " << made.err;
    platform::createDirectory(scratch_.at("mnt"));
    RunResult mounted = run({"mount", "-o", "loop", scratch_.at("image"), scratch_.at("mnt")});
    mounted_ = mounted.exitStatus == 0;
    why_ = mounted.err;
  }
  ~XfsImage() {
    if (mounted_) run({"umount", scratch_.at("mnt")});
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  std::string at(const std::string& name) const { return scratch_.at("mnt/" + name); }

 private:
  ScratchDir scratch_;
  bool mounted_ = false;
  std::string why_;
};

TEST(LiveReadsLinuxTest, OnXfsWithReflinksNoCopySharesABlockWithFreeformsFiles) {
  XfsImage xfs;
  if (!xfs.mounted()) GTEST_SKIP() << "this kernel cannot loop-mount the image here: " << xfs.why();
  // The file system shares blocks when asked to: the check below can see it.
  writeFile(xfs.at("probe"), std::string(1 << 20, 'p'));
  ASSERT_EQ(run({"cp", "--reflink=always", xfs.at("probe"), xfs.at("probe-clone")}).exitStatus, 0);
  ASSERT_TRUE(sharesBlocks(xfs.at("probe")));

  platform::createDirectory(xfs.at("live"));
  platform::createDirectory(xfs.at("live/Assets"));
  {
    FixtureDatabase db(xfs.at("live/boards.db"));
    db.addBoard(kBoard, boardData("Board"), 1.0);
    for (int i = 0; i < 40; ++i) db.addBoard(uuid('b', i), boardData(std::string(2000, 'x')), i);
    db.checkpoint();
    db.keepInWal();
    recordedReference(db, uuid('a', 1), "png", uuid('1', 1), "image");
  }
  std::string asset = uuid('a', 1);
  for (char& c : asset) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  writeFile(xfs.at("live/Assets/" + asset + ".png"), std::string(1 << 20, 'i'));
  ASSERT_EQ(run({"sync"}).exitStatus, 0);
  const std::vector<std::string> live = {xfs.at("live/boards.db"), xfs.at("live/boards.db-wal"),
                                         xfs.at("live/boards.db-shm"), xfs.at("live/Assets/" + asset + ".png")};
  for (const std::string& file : live) ASSERT_FALSE(sharesBlocks(file)) << file;

  RunResult snapshot = run({binary("orvalise-archive-helper"), "snapshot", live[0], xfs.at("snap")});
  ASSERT_EQ(snapshot.exitStatus, 0) << snapshot.err;
  RunResult assets = run({binary("orvalise-archive-helper-fixture"), "assets", xfs.at("snap"), kBoard,
                          xfs.at("live/Assets"), xfs.at("assets")});
  ASSERT_EQ(assets.exitStatus, 0) << assets.err;
  EXPECT_EQ(assets.out, "Assets preserved: 1; missing: 0.\n");
  for (const std::string& file : live) EXPECT_FALSE(sharesBlocks(file)) << file;
  for (const std::string& name : listDirectory(xfs.at("snap")))
    EXPECT_FALSE(sharesBlocks(xfs.at("snap/" + name))) << name;
}

// The tool's standard output (and, when `sharedError`, its standard error)
// into a pipe nobody reads.
struct BlockedRun {
  int exitStatus = -1;
  int signal = 0;
  std::string err;
};

BlockedRun blockOnFullPipe(const std::vector<std::string>& argv, int signalNumber, bool sharedError,
                           const std::string& errorFile) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  platform::UniqueFd reader(pipeFds[0]), writer(pipeFds[1]);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(writer.get(), STDOUT_FILENO);
    if (sharedError) {
      ::dup2(writer.get(), STDERR_FILENO);
    } else {
      int err = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(err, STDERR_FILENO);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  writer.close();
  // Blocked: the pipe is full and the tool sits in write(2) (number 1).
  bool blocked = eventually(
      [&] {
        int queued = 0;
        const std::string call = readFile("/proc/" + std::to_string(pid) + "/syscall");
        return ::ioctl(reader.get(), FIONREAD, &queued) == 0 && queued >= 65536 && call.rfind("1 ", 0) == 0;
      },
      60s);
  EXPECT_TRUE(blocked) << "the tool never blocked on its standard output";
  ::kill(pid, signalNumber);
  int status = 0;
  // The pipe is still open and unread: only the signal can end the tool.
  bool ended = eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 120s);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ADD_FAILURE() << "the tool went on after the signal";
  }
  BlockedRun run;
  if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  if (!sharedError) run.err = readFile(errorFile);
  return run;
}

TEST(LiveReadsLinuxTest, ACommandBlockedOnAFullPipeEndsAtTheSignal) {
  ScratchDir scratch;
  platform::createDirectory(scratch.at("live"));
  liveDatabase(scratch.at("live"), 1500);  // a catalog far larger than a pipe holds
  takeSnapshot(scratch.at("live/boards.db"), scratch.at("snap"));
  const std::vector<std::string> catalog = {binary("orvalise-archive-helper-fixture"), "catalog", scratch.at("snap")};
  struct Case {
    int signal;
    const char* name;
    bool sharedError;
  };
  for (const Case& c : {Case{SIGTERM, "SIGTERM", false}, Case{SIGINT, "SIGINT", false}, Case{SIGHUP, "SIGHUP", false},
                        Case{SIGTERM, "SIGTERM", true}}) {
    SCOPED_TRACE(std::string(c.name) + (c.sharedError ? ", standard error into the same pipe" : ""));
    BlockedRun result = blockOnFullPipe(catalog, c.signal, c.sharedError, scratch.at("err"));
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitStatus, 128 + c.signal);
    if (!c.sharedError) {
      EXPECT_EQ(result.err, "Orvalise archive helper failed: Interrupted by " + std::string(c.name) + ".\n");
    }
    EXPECT_EQ(snapshotDrift(scratch.at("snap")), "");
  }
}

// verify writes nothing anywhere and takes no lock: the only writes are its
// line on standard output, and every open is for reading.
TEST(LiveReadsLinuxTest, VerifyWritesNothingAndLocksNothing) {
  ScratchDir scratch;
  platform::createDirectory(scratch.at("live"));
  liveDatabase(scratch.at("live"));
  takeSnapshot(scratch.at("live/boards.db"), scratch.at("snap"));
  std::vector<TracedCall> calls;
  RunResult result = runUnderStrace(
      {binary("orvalise-archive-helper-fixture"), "verify", scratch.at("snap")},
      {"-e",
       "trace=open,openat,openat2,creat,write,writev,pwrite64,pwritev,pwritev2,fcntl,flock,truncate,ftruncate,unlink,"
       "unlinkat,rename,renameat,renameat2,mkdir,mkdirat,rmdir,link,linkat,symlink,symlinkat,mknod,mknodat,"
       "fallocate,fsync,fdatasync,utimensat,fchmod,chmod"},
      calls);
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "Snapshot verified: 3 files match snapshot.json and the database is intact.\n");
  const std::regex writeMode(R"(O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND|O_TMPFILE)");
  const std::regex lock(R"(F_SETLK|F_SETLKW|F_OFD_SETLK|F_OFD_SETLKW)");
  bool sawSnapshot = false;
  for (const TracedCall& call : calls) {
    const std::string line = call.name + "(" + call.arguments + ") = " + call.result;
    if (line.find(scratch.at("snap")) != std::string::npos) sawSnapshot = true;
    if (call.name.starts_with("open") || call.name == "creat") {
      EXPECT_FALSE(std::regex_search(call.arguments, writeMode)) << line;
    } else if (call.name.starts_with("write") || call.name.starts_with("pwrite")) {
      // Besides its own line, only pipes of the process's own (the sanitizer
      // probes its memory through one): nothing on a file system.
      EXPECT_TRUE(call.arguments.starts_with("1<") || call.arguments.starts_with("2<") ||
                  call.descriptorPath().starts_with("pipe:"))
          << line;
    } else if (call.name == "fcntl") {
      EXPECT_FALSE(std::regex_search(call.arguments, lock)) << line;
    } else {
      ADD_FAILURE() << line;
    }
  }
  EXPECT_TRUE(sawSnapshot);
  EXPECT_EQ(snapshotDrift(scratch.at("snap")), "");
}

}  // namespace
}  // namespace orvalise::testing
