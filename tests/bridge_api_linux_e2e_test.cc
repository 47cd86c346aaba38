// The bridge API where only Linux's own tools make or show the fault: an
// unprivileged user (setpriv), a system-call trace (strace, /proc) and a
// copy spoiled by a preloaded library, and the released bridge, which pairs
// only through the desktop's notification service (here a recorder on a
// private session bus). The fixture name is its own, which CTest labels
// "linux-tools".

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "platform/files/files.h"
#include "tests/bridge_api_fixture.h"
#include "tests/support/faults.h"
#include "tests/support/loopback_http.h"
#include "tests/support/notification_recorder.h"
#include "tests/support/process.h"

namespace orvalise::testing {
namespace {

using namespace std::chrono_literals;
using namespace bridge_api;

// Freeform's data unreadable to the bridge's user, as on a Mac without Full
// Disk Access: the bridge runs as nobody, the database is root's alone.
class BridgeApiLinuxE2E : public BridgeApiE2E {
 protected:
  // Gives the live board `items` items of 64 KiB more, their ids numbered
  // under `tag`, and takes the live folder's state again.
  void growLiveBoard(char tag, int items) {
    {
      FixtureDatabase db(live_.data() + "/boards.db");
      db.exec("BEGIN");
      for (int n = 0; n < items; ++n) {
        db.addItem(kBoard, numberedUuid(tag, n),
                   FixtureDatabase::Value::Blob(std::string(64 * 1024, static_cast<char>(n))));
      }
      db.exec("COMMIT");
    }
    liveBefore_ = directoryState(live_.data());
  }

  // The test build with its cache on a tmpfs of 8 MiB of its own, so that
  // the free space it finds is real; its paired browsers are kept off that
  // disk, and its pairing notice goes to `notices`.
  std::unique_ptr<BridgeProcess> startOnASmallDisk(NotificationRecorder& notices, RunOptions options = {}) {
    options.environment["XDG_CONFIG_HOME"] = out_.at("config");
    return start("orvalise-mac-fixture", options,
                 {.notices = &notices, .launcher = withTmpfs(cache_.path(), "8m", {})});
  }
  // The cache as the bridge sees it, on its own disk.
  std::string smallDisk(BridgeProcess& bridge) const {
    return "/proc/" + std::to_string(bridge.child().pid()) + "/root" + cache_.path();
  }
};

unsigned modeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// What runs a program as nobody, without supplementary groups.
const std::vector<std::string> kAsNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

// A request of the web app run by nobody, through curl: a bridge that runs as
// nobody serves nobody's connections only.
RawHttpReply asNobody(const std::string& method, const std::string& path, const std::vector<std::string>& headers,
                      const std::string& body = "") {
  std::vector<std::string> argv = kAsNobody;
  argv.insert(argv.end(), {"curl", "-s", "-i", "-X", method, "-H", "Origin: " + std::string(webAppOrigin)});
  for (const std::string& header : headers) argv.insert(argv.end(), {"-H", header});
  if (!body.empty()) argv.insert(argv.end(), {"--data", body});
  argv.push_back("http://127.0.0.1:" + std::to_string(BridgeProcess::kPort) + path);
  RunOptions options;
  options.timeout = 20s;
  RunResult result = run(argv, options);
  RawHttpReply reply;
  const size_t headEnd = result.out.find("\r\n\r\n");
  EXPECT_TRUE(result.exitStatus == 0 && result.out.rfind("HTTP/1.1 ", 0) == 0 && headEnd != std::string::npos)
      << result.err << result.out;
  if (headEnd == std::string::npos || result.out.size() < 12) return reply;
  reply.status = std::stoi(result.out.substr(9, 3));
  reply.head = result.out.substr(0, headEnd);
  reply.body = result.out.substr(headEnd + 4);
  return reply;
}

// Ends a bridge started under strace and gives the trace's lines. SIGTERM
// to strace would only detach it: the bridge itself is told.
void stopTracedBridge(BridgeProcess& bridge, const std::string& log, std::vector<std::string>& lines) {
  const std::string traced = std::to_string(bridge.child().pid());
  std::ifstream children("/proc/" + traced + "/task/" + traced + "/children");
  pid_t tracee = 0;
  ASSERT_TRUE(children >> tracee);
  ASSERT_EQ(::kill(tracee, SIGTERM), 0);
  ASSERT_TRUE(bridge.child().wait(10s));
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
}

TEST_F(BridgeApiLinuxE2E, UnreadableDataIsInaccessible) {
  ASSERT_EQ(::chmod(live_.data().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(live_.at("").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((live_.data() + "/boards.db").c_str(), 0600), 0);
  ASSERT_EQ(::chown(cache_.path().c_str(), 65534, 65534), 0);
  liveBefore_ = directoryState(live_.data());
  // The build directory may lie where nobody cannot reach (a CI clone below
  // /root): nobody runs a copy that everyone may reach.
  const std::string program = live_.at("orvalise-mac-fixture");
  platform::copyFileExclusive(binary("orvalise-mac-fixture"), program);
  NotificationRecorder notices;
  RunOptions options;
  // The data lies in the home: the web page learns its path from "~" only.
  options.environment["HOME"] = live_.at("");
  // The launcher's own look at the status is another user's, answered 403:
  // the pairing is nobody's, below.
  std::unique_ptr<BridgeProcess> nobody =
      start(program, options, {.notices = &notices, .pair = false, .launcher = kAsNobody});
  RawHttpReply started = asNobody("POST", "/v1/pairings", {});
  ASSERT_EQ(started.status, 201) << started.body;
  std::optional<NotificationRecorder::Notice> notice = notices.waitForNotice(0, 10s);
  ASSERT_TRUE(notice);
  RawHttpReply granted = asNobody("POST", "/v1/pairings/" + std::string(Json::parse(started.body).at("id")) + "/token",
                                  {"Content-Type: application/json"},
                                  R"({"code":")" + NotificationRecorder::codeOf(*notice) + R"("})");
  ASSERT_EQ(granted.status, 201) << granted.body;
  const std::string token = Json::parse(granted.body).at("token");
  auto call = [&](const std::string& method) {
    return asNobody(method, method == "GET" ? "/v1/status" : "/v1/snapshots", {"Authorization: Bearer " + token});
  };
  EXPECT_EQ(Json::parse(call("GET").body).at("freeformData"), "inaccessible");
  RawHttpReply refused = call("POST");
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(errorCode(refused), "freeformDataInaccessible");
  EXPECT_EQ(errorMessage(refused), "Could not open for reading \"~/data/boards.db\": Permission denied");
  ASSERT_TRUE(nobody->terminate(5s));
}

// The disk that fills during the copy is the test tool's.
TEST_F(BridgeApiLinuxE2E, ASnapshotNeedsFreeSpaceAndADiskThatFillsLeavesNothing) {
  uint64_t live = 0;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    if (std::optional<platform::ItemInfo> info = platform::itemInfo(live_.data() + "/boards.db" + suffix)) {
      live += info->size;
    }
  }
  ASSERT_GT(live, 0u);
  struct Case {
    const char* name;
    bool fillsDuringCopy;
    std::string message;
  };
  const Case cases[] = {
      {"too little free", false,
       "There is not enough free space for a snapshot of Freeform's data. No files were modified."},
      {"fills during the copy", true, ""},
  };
  for (const Case& c : cases) {
    NotificationRecorder notices;
    std::unique_ptr<BridgeProcess> bridge = startOnASmallDisk(
        notices, c.fillsDuringCopy ? fillingDisk(static_cast<long long>(live / 2)) : RunOptions{});
    const std::string cache = smallDisk(*bridge);
    if (!c.fillsDuringCopy) {
      // Free space left: the live files' size and less than a tenth more.
      struct statvfs info;
      ASSERT_EQ(::statvfs(cache.c_str(), &info), 0);
      const uint64_t free = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
      ASSERT_GT(free, live + 4096);
      std::ofstream(cache + "/filler", std::ios::binary) << std::string(free - live - 4096, 'f');
    }
    RawHttpReply refused = bridge->call("POST", "/v1/snapshots", "Content-Length: 0\r\n");
    EXPECT_EQ(refused.status, 507) << c.name << ": " << refused.body;
    EXPECT_EQ(errorCode(refused), "insufficientStorage") << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(errorMessage(refused), c.message) << c.name;
    }
    EXPECT_TRUE(listDirectory(cache + "/orvalise/snapshots").empty()) << c.name;
    ASSERT_TRUE(bridge->terminate(10s)) << c.name;
  }
}

// A board's records are written whole into the snapshot's area before they
// are sent: on a cache too small for them, the answer is 507 and nothing of
// the document is left, while the snapshot stays usable.
// Records go out as they are written. A disk that fills before the first
// part could go is answered 507 in full; one that fills after some went out
// ends the connection with the answer cut short (no last chunk), which no
// client takes for the whole document. Neither leaves anything behind.
TEST_F(BridgeApiLinuxE2E, RecordsThatFillTheDiskAre507OrCutShortAndLeaveNothing) {
  growLiveBoard('d', 96);
  NotificationRecorder notices;
  std::unique_ptr<BridgeProcess> bridge = startOnASmallDisk(notices);
  const std::string id = snapshot(*bridge);
  const std::string area = smallDisk(*bridge) + "/orvalise/snapshots/" + id;
  const std::string records = "/v1/snapshots/" + id + "/boards/" + kBoard + "/records";
  // The board's records (8 MiB) do not fit in what the snapshot left free.
  for (int attempt = 0; attempt < 2; ++attempt) {
    RawHttpReply cut = bridge->call("GET", records);
    EXPECT_EQ(cut.status, 200) << cut.head;
    EXPECT_EQ(cut.header("Transfer-Encoding"), "chunked") << cut.head;
    EXPECT_TRUE(cut.cutShort);
    EXPECT_GT(cut.body.size(), size_t{1} << 20);
    EXPECT_EQ(listDirectory(area), (std::vector<std::string>{"assets", "snapshot"}));
  }
  // The same through a client we did not write: curl reports a failed
  // transfer, not a document.
  const std::string cutByCurl = out_.at("cut.json");
  RunResult curl = run({"curl", "-s", "-o", cutByCurl, "-H", "Origin: " + std::string(webAppOrigin), "-H",
                        "Authorization: Bearer " + bridge->token(),
                        "http://127.0.0.1:" + std::to_string(BridgeProcess::kPort) + records});
  EXPECT_EQ(curl.exitStatus, 18) << curl.err;  // transfer closed with outstanding read data remaining
  // Less than the first part free: the failure comes before anything went.
  struct statvfs info;
  ASSERT_EQ(::statvfs(area.c_str(), &info), 0);
  const uint64_t free = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
  ASSERT_GT(free, uint64_t{256} << 10);
  std::ofstream(smallDisk(*bridge) + "/filler", std::ios::binary) << std::string(free - (256 << 10), 'f');
  for (int attempt = 0; attempt < 2; ++attempt) {
    RawHttpReply refused = bridge->call("GET", records);
    EXPECT_EQ(refused.status, 507) << refused.head;
    EXPECT_EQ(errorCode(refused), "insufficientStorage");
    EXPECT_EQ(listDirectory(area), (std::vector<std::string>{"assets", "snapshot"}));
  }
  EXPECT_EQ(bridge->call("GET", "/v1/snapshots/" + id + "/catalog").status, 200);
  ASSERT_TRUE(bridge->terminate(10s));
}

// The last close of a large spool file frees its pages, which takes long
// enough to hold up the end of the answer: under strace, the spool is
// closed for the last time only after the last chunk went out, and not by
// the thread that sent it. The client
// reads only once the document is spooled whole, so that the serving thread
// holds the last reference.
TEST_F(BridgeApiLinuxE2E, TheSpoolIsClosedAfterTheLastChunkAndNotByTheServingThread) {
  growLiveBoard('e', 256);
  const std::string log = out_.at("strace.log");
  NotificationRecorder notices;
  std::unique_ptr<BridgeProcess> bridge =
      start("orvalise-mac-fixture", {},
            {.notices = &notices,
             .launcher = {"strace", "-f", "-qq", "-y", "-e", "trace=close,sendto,unlink", "-o", log}});
  const std::string id = snapshot(*bridge);
  platform::UniqueFd client = connectLoopback(BridgeProcess::kPort, 64 * 1024);
  ASSERT_TRUE(client);
  const std::string request =
      httpRequest("GET", "/v1/snapshots/" + id + "/boards/" + kBoard + "/records", std::string(webAppOrigin),
                  "Authorization: Bearer " + bridge->token() + "\r\n");
  ASSERT_EQ(::send(client.get(), request.data(), request.size(), kSendFlags), static_cast<ssize_t>(request.size()));
  auto spoolNameGone = [&] {
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      if (line.find("unlink(") != std::string::npos && line.find(".orvalise-records-") != std::string::npos) return true;
    }
    return false;
  };
  // Spooled whole once its name is gone; a slow machine only makes the
  // fault harder to see, never the test fail.
  for (int wait = 0; wait < 200 && !spoolNameGone(); ++wait) std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(300ms);
  const RawHttpReply reply = receiveReply(client.get());
  EXPECT_EQ(reply.status, 200) << reply.head;
  EXPECT_FALSE(reply.cutShort);
  EXPECT_GT(reply.body.size(), size_t{16} << 20);
  std::vector<std::string> lines;
  ASSERT_NO_FATAL_FAILURE(stopTracedBridge(*bridge, log, lines));
  std::optional<size_t> lastChunk, lastClose;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("sendto(") != std::string::npos && lines[i].find(R"("\r\n0\r\n\r\n")") != std::string::npos) {
      lastChunk = i;
    }
    if (lines[i].find("close(") != std::string::npos && lines[i].find(".orvalise-records-") != std::string::npos) {
      lastClose = i;
    }
  }
  ASSERT_TRUE(lastChunk) << "the trace shows no last chunk";
  ASSERT_TRUE(lastClose) << "the trace shows no close of the spool";
  EXPECT_GT(*lastClose, *lastChunk) << lines[*lastClose];
  // Nor does the serving thread wait for it, which would hold up every other
  // connection and the client's next request: each line starts with its
  // thread.
  auto thread = [](const std::string& line) { return line.substr(0, line.find(' ')); };
  EXPECT_NE(thread(lines[*lastClose]), thread(lines[*lastChunk])) << lines[*lastClose];
}

// Path tricks never reach the file system: under strace, between two requests
// for well-formed file names that are not there (each looks for its file
// once), the tricks make no file system call outside the work directory, and
// none at all where refused.
TEST_F(BridgeApiLinuxE2E, PathTricksReadNothingOutsideTheWorkDirectory) {
  const std::string log = out_.at("strace.log");
  NotificationRecorder notices;
  std::unique_ptr<BridgeProcess> bridge =
      start("orvalise-mac-fixture", {},
            {.notices = &notices, .launcher = {"strace", "-f", "-qq", "-e", "trace=%file", "-o", log}});
  RawHttpReply created = bridge->call("POST", "/v1/snapshots", "Content-Length: 0\r\n");
  ASSERT_EQ(created.status, 201);
  const std::string id = Json::parse(created.body).at("id");
  const std::string base = "/v1/snapshots/" + id;
  ASSERT_EQ(bridge->call("POST", base + "/boards/" + kBoard + "/assets", "Content-Length: 0\r\n").status, 200);
  const std::string digest(64, 'a');

  const std::string before = base + "/boards/" + kBoard + "/files/" + std::string(64, 'b') + ".png";
  const std::string after = base + "/boards/" + kBoard + "/files/" + std::string(64, 'c') + ".png";
  ASSERT_EQ(bridge->call("GET", before).status, 404);
  const std::vector<std::pair<std::string, int>> tricks = {
      {base + "/../../../etc/passwd", 404},
      {"/v1/snapshots/../status", 404},
      {"/v1/snapshots/%2e%2e/catalog", 400},
      {"/v1/snapshots/..%2f..%2fetc/catalog", 400},
      {"/v1/snapshots/" + uppercased(id) + "/catalog", 400},
      {"/v1/snapshots/" + id.substr(0, 35) + "/catalog", 400},
      {"/v1/snapshots/0f8fad5b-d9cb-469f-a165-70867728950e/catalog", 404},
      {base + "/boards/..%2f..%2f/records", 400},
      {base + "/boards/%2e%2e/records", 400},
      {base + "/boards/" + kBoard + "/files/..%2f..%2fsnapshot%2fboards.db", 400},
      {base + "/boards/" + kBoard + "/files/%2e%2e%2f" + digest.substr(9) + ".png", 400},
      {base + "/boards/" + kBoard + "/files/" + uppercased(digest) + ".png", 400},
      {base + "/boards/" + kBoard + "/files/" + digest + ".PNG", 400},
      {base + "/boards/" + kBoard + "/files/" + digest + ".json", 404},
      {base + "/boards/" + kBoard + "/files/../assets.json", 404},
      {base + "/boards/" + kBoard + "/files/" + digest + ".png/..", 404},
  };
  for (const auto& [path, status] : tricks) {
    RawHttpReply reply = bridge->call("GET", path);
    EXPECT_EQ(reply.status, status) << path;
  }
  ASSERT_EQ(bridge->call("GET", after).status, 404);
  std::vector<std::string> lines;
  ASSERT_NO_FATAL_FAILURE(stopTracedBridge(*bridge, log, lines));
  auto lineNaming = [&](const std::string& digest) {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find("/" + digest + ".png\"") != std::string::npos) return i;
    }
    ADD_FAILURE() << "the trace never names " << digest;
    return lines.size();
  };
  const size_t from = lineNaming(std::string(64, 'b')), to = lineNaming(std::string(64, 'c'));
  ASSERT_LT(from, to);
  // The worker that keeps the status may look at the live database anytime.
  const std::string liveDatabase = "\"" + live_.data() + "/boards.db\"";
  // The snapshot's area is reached only through its descriptor, by the path
  // the first lookup named.
  const size_t opening = lines[from].find('"') + 1;
  const std::string workDirectory =
      lines[from].substr(opening, lines[from].find("/assets/", opening) + 1 - opening);
  ASSERT_EQ(workDirectory.rfind("/proc/self/fd/", 0), 0u) << lines[from];
  // The token's check looks whether the list of paired browsers changed: a
  // fixed path, never one from the request.
  const std::string pairedBrowsers = "\"" + bridge->pairedBrowsersFile() + "\"";
  size_t inside = 0;
  for (size_t i = from + 1; i < to; ++i) {
    if (lines[i].find("resumed>") != std::string::npos) continue;
    if (lines[i].find(liveDatabase) != std::string::npos) continue;
    if (lines[i].find(pairedBrowsers) != std::string::npos) continue;
    size_t quote = lines[i].find('"');
    ASSERT_NE(quote, std::string::npos) << lines[i];
    if (lines[i].compare(quote, 2, "\"\"") == 0) continue;  // on an open descriptor, named by no path
    // The check that the path through the area's descriptor still leads there.
    const std::string areaItself = "\"" + workDirectory.substr(0, workDirectory.size() - 1) + "\"";
    if (lines[i].compare(quote, areaItself.size(), areaItself) == 0) continue;
    EXPECT_EQ(lines[i].compare(quote + 1, workDirectory.size(), workDirectory), 0) << lines[i];
    ++inside;
  }
  // Only the one well-formed file name that is not there was looked for.
  EXPECT_EQ(inside, 1u);
}

// The cache lies in a folder another user (nobody) may write. After the
// bridge started, nobody moves the cache away and puts a folder of its own,
// open to all, in its place. The snapshot taken then still goes where only
// the bridge's user reaches, at 0700 and 0600 although the bridge was
// started with umask 0, and nobody can read any of it.
TEST_F(BridgeApiLinuxE2E, AFolderSwappedAboveTheWorkDirectoryLeavesNoSnapshotReadable) {
  ASSERT_EQ(::chmod(out_.path().c_str(), 0755), 0);
  const std::string shared = out_.at("shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
  const std::string cache = shared + "/cache";
  RunOptions options;
  options.environment["ORVALISE_FREEFORM_DATA"] = live_.data();
  options.environment["XDG_CONFIG_HOME"] = out_.at("config");
  BridgeProcess bridge("orvalise-mac-fixture", webAppOrigin, cache, options,
                       {.launcher = {"sh", "-c", "umask 0 && exec \"$@\"", "sh"}});
  std::vector<std::string> swap = kAsNobody;
  swap.insert(swap.end(), {"sh", "-c",
                           "mv \"$0/cache\" \"$0/moved\" && mkdir -p \"$0/cache/orvalise/snapshots\" && "
                           "chmod -R 777 \"$0/cache\"",
                           shared});
  RunResult swapped = run(swap);
  ASSERT_EQ(swapped.exitStatus, 0) << swapped.err;

  RawHttpReply created = bridge.call("POST", "/v1/snapshots", "Content-Length: 0\r\n");
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string id = Json::parse(created.body).at("id");
  ASSERT_EQ(bridge.call("GET", "/v1/snapshots/" + id + "/catalog").status, 200);
  ASSERT_EQ(bridge.call("GET", "/v1/snapshots/" + id + "/boards/" + kBoard + "/records").status, 200);
  // Nothing came into the stand-in.
  EXPECT_TRUE(listDirectory(cache + "/orvalise/snapshots").empty());
  // The snapshot is where the work directory went, private to its user.
  const std::string area = shared + "/moved/orvalise/snapshots/" + id;
  const std::vector<std::string> copies = listDirectory(area + "/snapshot");
  EXPECT_EQ(copies, (std::vector<std::string>{"boards.db", "boards.db-shm", "boards.db-wal", "snapshot.json"}));
  for (const std::string& directory : {area, area + "/snapshot", area + "/assets"}) {
    EXPECT_EQ(modeOf(directory), 0700u) << directory;
  }
  for (const std::string& copy : copies) EXPECT_EQ(modeOf(area + "/snapshot/" + copy), 0600u) << copy;
  // So are the assets preserved from it, every folder and file of them.
  ASSERT_EQ(bridge.call("POST", "/v1/snapshots/" + id + "/boards/" + kBoard + "/assets", "Content-Length: 0\r\n").status,
            200);
  size_t preserved = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(area + "/assets")) {
    EXPECT_EQ(modeOf(entry.path()), entry.is_directory() ? 0700u : 0600u) << entry.path();
    ++preserved;
  }
  EXPECT_GT(preserved, 2u);
  // nobody finds nothing to read anywhere below the folder it may write.
  std::vector<std::string> look = kAsNobody;
  look.insert(look.end(), {"sh", "-c", "find \"$0\" -type f -name 'boards.db*' -readable 2>/dev/null; "
                                       "cat \"$1/snapshot/boards.db\" >/dev/null 2>&1 && echo read",
                           shared, area});
  RunResult looked = run(look);
  EXPECT_EQ(looked.out, "") << "nobody could read a snapshot";
  ASSERT_TRUE(bridge.terminate(10s));
  // Ending, the bridge removed its snapshots where they were.
  EXPECT_FALSE(platform::itemExists(area));
}

// A copy that comes out different from its live file is taken again, as
// when Freeform changed meanwhile, and never kept: a preloaded tool spoils
// the first copy of boards.db, then every one.
TEST_F(BridgeApiLinuxE2E, ASpoiledCopyIsTakenAgainAndNeverKept) {
  {
    std::unique_ptr<BridgeProcess> bridge = start("orvalise-mac-fixture", damagingCopy("/boards.db"));
    RawHttpReply created = bridge->call("POST", "/v1/snapshots", "Content-Length: 0\r\n");
    ASSERT_EQ(created.status, 201) << created.body;
    const std::string id = Json::parse(created.body).at("id");
    const std::string snapshot = bridge->snapshotDirectory(id);
    EXPECT_EQ(snapshotDrift(snapshot), "");
    EXPECT_EQ(readFile(snapshot + "/boards.db"), readFile(live_.data() + "/boards.db"));
    EXPECT_EQ(listDirectory(bridge->workDirectory() + "/snapshots"), std::vector<std::string>{id});
    EXPECT_EQ(listDirectory(bridge->workDirectory() + "/snapshots/" + id), (std::vector<std::string>{"assets", "snapshot"}))
        << "the spoiled try left something";
  }
  std::unique_ptr<BridgeProcess> bridge =
      start("orvalise-mac-fixture", damagingCopy("/boards.db", Damaged::everyCopy));
  RawHttpReply refused = bridge->call("POST", "/v1/snapshots", "Content-Length: 0\r\n");
  EXPECT_EQ(refused.status, 500) << refused.body;
  EXPECT_EQ(errorCode(refused), "verificationFailed");
  EXPECT_EQ(errorMessage(refused), "Snapshot verification failed for boards.db. No live files were modified.");
  EXPECT_EQ(listDirectory(bridge->workDirectory()), (std::vector<std::string>{".lock", "snapshots"}));
  EXPECT_EQ(listDirectory(bridge->workDirectory() + "/snapshots"), std::vector<std::string>{});
}

// Freeform changing through every copy: four tries, then the conflict. A
// preloaded tool changes the live database after each copy of it and counts.
TEST_F(BridgeApiLinuxE2E, ASnapshotIsTriedFourTimesWhileFreeformKeepsChanging) {
  const std::string log = out_.at("changes");
  std::unique_ptr<BridgeProcess> bridge =
      start("orvalise-mac-fixture", changingAfterEveryCopy("/boards.db", live_.data() + "/boards.db", "touch", log));
  RawHttpReply refused = bridge->call("POST", "/v1/snapshots", "Content-Length: 0\r\n");
  liveBefore_ = directoryState(live_.data());
  EXPECT_EQ(refused.status, 409) << refused.body;
  EXPECT_EQ(errorCode(refused), "freeformKeptChanging");
  EXPECT_EQ(readFile(log), "changed\nchanged\nchanged\nchanged\n");
  EXPECT_EQ(listDirectory(bridge->workDirectory() + "/snapshots"), std::vector<std::string>{});
}

// The released bridge accepts Freeform's schema only. It pairs only through
// the desktop's notices, which the recorder on a private bus reads.
TEST_F(BridgeApiLinuxE2E, TheReleasedBridgeRefusesTheFixtureSchema) {
  RunOptions options;
  options.environment.emplace("ORVALISE_FREEFORM_DATA", live_.data());
  NotificationRecorder notices;
  auto bridge = std::make_unique<BridgeProcess>("orvalise-mac", ORVALISE_RELEASED_WEB_APP_ORIGIN, cache_.path(),
                                                options, BridgeSetup{.notices = &notices});
  const std::string base = "/v1/snapshots/" + snapshot(*bridge);
  for (const auto& [method, path] :
       std::vector<std::pair<std::string, std::string>>{{"GET", base + "/catalog"},
                                                        {"GET", base + "/boards/" + kBoard + "/records"},
                                                        {"POST", base + "/boards/" + kBoard + "/assets"}}) {
    RawHttpReply reply = bridge->call(method, path, method == "POST" ? "Content-Length: 0\r\n" : "");
    EXPECT_EQ(reply.status, 422) << path;
    EXPECT_EQ(errorCode(reply), "unsupportedSchema") << path;
    EXPECT_EQ(errorMessage(reply), "Unsupported Freeform database version. No files were modified.");
  }
}

}  // namespace
}  // namespace orvalise::testing
