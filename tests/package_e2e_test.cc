// The Debian package as a user gets it: built by CPack from this build tree,
// unpacked with dpkg-deb -x into a scratch root (by the fixture test that
// runs first, tests/release/unpack_package.sh), checked with Debian's own
// tools, and every program run from where the package puts it.

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "tests/fixtures/fixture_database.h"
#include "tests/support/bridge_process.h"
#include "tests/support/desktop_session.h"
#include "tests/support/loopback_http.h"
#include "tests/support/notification_recorder.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"
#include "web_app_origin.h"

namespace orvalise::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string unpacked = ORVALISE_PACKAGE_DIRECTORY;
const std::string root = unpacked + "/root";
const std::string deb = unpacked + "/package.deb";

std::string installed(const std::string& path) { return root + "/usr/" + path; }

// Every file and link below the root, as "path" or "path -> target".
std::set<std::string> packagedFiles() {
  std::set<std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    // Lexically: a link is listed as itself, never as what it leads to.
    std::string path = entry.path().lexically_relative(root).string();
    if (entry.is_symlink()) {
      files.insert(path + " -> " + fs::read_symlink(entry.path()).string());
    } else if (!entry.is_directory()) {
      files.insert(path);
    }
  }
  return files;
}

std::string field(const std::string& name) {
  RunResult result = run({"dpkg-deb", "--field", deb, name});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  std::string value = result.out;
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

// A private network with its own loopback, so that the bridge's fixed port
// is this test's alone. Each test runs in its own process under CTest.
void enterPrivateNetwork() {
  ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << "unshare(CLONE_NEWNET): " << std::strerror(errno);
  RunResult up = run({"ip", "link", "set", "lo", "up"});
  ASSERT_EQ(up.exitStatus, 0) << up.err;
}

TEST(Package, LaysOutTheProgramsPagesAndLauncherAndNothingElse) {
  std::set<std::string> expected = {
      "usr/bin/orvalise-archive-helper",
      "usr/bin/orvalise-helper",
      // The menu-bar helper is started through the link and finds its
      // bridge beside the file the link leads to.
      "usr/bin/orvalise-menubar -> ../lib/orvalise/orvalise-menubar",
      "usr/lib/orvalise/orvalise-menubar",
      "usr/lib/orvalise/orvalise-mac",
      "usr/share/applications/orvalise-menubar.desktop",
      "usr/share/bash-completion/completions/orvalise-archive-helper",
      "usr/share/bash-completion/completions/orvalise-helper",
      "usr/share/fish/vendor_completions.d/orvalise-archive-helper.fish",
      "usr/share/fish/vendor_completions.d/orvalise-helper.fish",
      "usr/share/icons/hicolor/scalable/apps/orvalise-menubar.svg",
      "usr/share/doc/orvalise/changelog.gz",
      "usr/share/doc/orvalise/copyright",
      "usr/share/man/man1/orvalise-archive-helper.1.gz",
      "usr/share/man/man1/orvalise-helper.1.gz",
      "usr/share/man/man1/orvalise-mac.1.gz",
      "usr/share/man/man1/orvalise-menubar.1.gz",
      "usr/share/orvalise/schemas/assets.schema.json",
      "usr/share/orvalise/schemas/board-records.schema.json",
      "usr/share/orvalise/schemas/capture.schema.json",
      "usr/share/orvalise/schemas/catalog.schema.json",
      "usr/share/orvalise/schemas/snapshot.schema.json",
      "usr/share/zsh/site-functions/_orvalise-archive-helper",
      "usr/share/zsh/site-functions/_orvalise-helper",
      "usr/share/zsh/vendor-completions/_orvalise-archive-helper",
      "usr/share/zsh/vendor-completions/_orvalise-helper",
  };
  // No test program or fixture build (orvalise-mac-fixture and the like).
  EXPECT_EQ(packagedFiles(), expected);
}

// The README tells to install the package by the name CPack gives it, in
// the folder its cpack line writes to.
TEST(Package, IsTheFileTheReadmeTellsToInstall) {
  const std::string name = fs::read_symlink(deb).filename().string();
  const std::string readme = readFile(std::string(ORVALISE_SOURCE_DIR) + "/README.md");
  EXPECT_NE(readme.find("cpack --config build-release/CPackConfig.cmake -B build-release/package\n"), std::string::npos);
  EXPECT_NE(readme.find("sudo apt install ./build-release/package/" + name + "\n"), std::string::npos) << name;
}

TEST(Package, CarriesItsMetadataAndComputedDependencies) {
  EXPECT_EQ(field("Package"), "orvalise");
  EXPECT_EQ(field("Section"), "utils");
  EXPECT_EQ(field("Priority"), "optional");
  EXPECT_NE(field("Maintainer").find('<'), std::string::npos);
  EXPECT_FALSE(field("Description").empty());
  // Found by dpkg-shlibdeps from what the programs link, not written by hand.
  std::string depends = field("Depends");
  for (const char* library : {"libc6", "libsqlite3-0", "libssl3", "libqt6gui6", "libxcb1", "libutf8proc2", "libsystemd0"}) {
    EXPECT_NE(depends.find(library), std::string::npos) << library << " missing from: " << depends;
  }
}

TEST(Package, PassesLintianWithoutErrors) {
  RunOptions slow;
  slow.timeout = 10min;
  RunResult lintian = run({"lintian", "--fail-on", "error", deb}, slow);
  EXPECT_EQ(lintian.exitStatus, 0) << lintian.out << lintian.err;
  EXPECT_EQ(lintian.out.find("E: "), std::string::npos) << lintian.out;
}

TEST(Package, DesktopEntryIsValid) {
  RunResult validate = run({"desktop-file-validate", installed("share/applications/orvalise-menubar.desktop")});
  EXPECT_EQ(validate.exitStatus, 0) << validate.out << validate.err;
  EXPECT_EQ(validate.out + validate.err, "");
}

TEST(Package, ArchiveToolSnapshotsAFreeformDatabaseAndReadsTheCopy) {
  ScratchDir scratch;
  {
    FixtureDatabase live(scratch.at("boards.db"));
    live.addBoard("aaaaaaaa-0000-0000-0000-000000000001", boardData("Plan"), 700000000.0);
    live.keepInWal();
  }
  const std::string tool = installed("bin/orvalise-archive-helper");
  RunResult snapshot = run({tool, "snapshot", scratch.at("boards.db"), scratch.at("snap")});
  EXPECT_EQ(snapshot.exitStatus, 0) << snapshot.err;
  EXPECT_EQ(snapshot.out, "Snapshot complete: 3 files copied and verified. No live files were modified.\n");
  EXPECT_EQ(snapshotDrift(scratch.at("snap")), "");

  // The package holds the released tool, which accepts Freeform's own schema
  // only: the fixture's is refused after the copy was opened and checked.
  RunResult catalog = run({tool, "catalog", scratch.at("snap")});
  EXPECT_EQ(catalog.exitStatus, 1);
  EXPECT_EQ(catalog.out, "");
  EXPECT_EQ(catalog.err,
            "Orvalise archive helper failed: Unsupported Freeform database version. No files were modified.\n");

  RunResult usage = run({tool});
  EXPECT_EQ(usage.exitStatus, 2);
  EXPECT_EQ(usage.err, run({binary("orvalise-archive-helper")}).err);
}

TEST(Package, CaptureToolRuns) {
  RunResult usage = run({installed("bin/orvalise-helper")});
  EXPECT_EQ(usage.exitStatus, 2);
  EXPECT_EQ(usage.err, run({binary("orvalise-helper")}).err);
}

TEST(Package, MenubarValidatesLaunchAtLoginInAFreshHome) {
  ScratchDir home;
  RunOptions options;
  options.environment = {{"HOME", home.path()}};
  options.unsetEnvironment = {"XDG_CONFIG_HOME", "DISPLAY"};
  RunResult validation = run({installed("bin/orvalise-menubar"), "--validate-launch-at-login"}, options);
  EXPECT_EQ(validation.exitStatus, 0) << validation.err;
  EXPECT_EQ(validation.out, "Launch at Login registration is available.\n");
  EXPECT_FALSE(fs::exists(home.at(".config/autostart/orvalise-menubar.desktop")));
}

TEST(Package, BridgeAnswersItsStatus) {
  enterPrivateNetwork();
  ScratchDir scratch;
  RunOptions options;
  options.environment = {{"ORVALISE_FREEFORM_DATA", scratch.at("none")}};
  NotificationRecorder notices;
  BridgeProcess bridge(installed("lib/orvalise/orvalise-mac"), webAppOrigin, scratch.at("cache"), options,
                       {.notices = &notices});
  RawHttpReply status = bridge.call("GET", "/v1/status");
  EXPECT_EQ(status.status, 200) << status.head;
  // The installed bridge pairs as the web app does, through the notification
  // service on the test's private bus.
  EXPECT_EQ(status.body, R"({"format":"orvalise.bridge-status","version":1,"freeformData":"missing","paired":true})");
  std::optional<RunResult> ended = bridge.terminate(10s);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->exitStatus, 0);
}

// Started as a user starts it, through the link in bin/: the helper must
// find the bridge beside its own executable in lib/orvalise, start it, and
// open the web app once it answers.
TEST(Package, MenubarStartedThroughItsLinkStartsTheInstalledBridge) {
  enterPrivateNetwork();
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  DesktopSession session;
  session.startTrayHost();
  Child helper({installed("bin/orvalise-menubar")}, session.options(), true);
  ASSERT_TRUE(eventually([&] { return fs::exists(session.openedLog()); }, 20s)) << "the web app was never opened";
  EXPECT_EQ(readFile(session.openedLog()), std::string(webAppOrigin) + "/#export\n");

  RawHttpReply status = *sendRawHttp(48117, httpRequest("GET", "/v1/status", webAppOrigin));
  EXPECT_EQ(status.status, 200);

  helper.signal(SIGTERM);
  std::optional<RunResult> ended = helper.wait(20s);
  ASSERT_TRUE(ended) << "the helper did not quit";
  EXPECT_EQ(ended->exitStatus, 0) << ended->err;
  // The bridge it started ends with it, through its own SIGTERM handler.
  int bridgeStatus = 0;
  pid_t bridge = 0;
  ASSERT_TRUE(eventually([&] { return (bridge = ::waitpid(-1, &bridgeStatus, WNOHANG)) > 0; }, 10s));
  EXPECT_TRUE(WIFEXITED(bridgeStatus) && WEXITSTATUS(bridgeStatus) == 0) << "bridge status " << bridgeStatus;
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace orvalise::testing
