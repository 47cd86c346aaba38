// A command that cannot create its output says so of the destination the
// user gave, never of the hidden name it stages the output under, in the same
// one line and with the same exit status. The faults root would hide need
// Linux's tools: an unprivileged user (setpriv) and a read-only bind mount.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/assets_scene.h"
#include "tests/support/faults.h"

namespace orvalise::testing {
namespace {

using assets::kBoard;
using assets::kPrefix;

struct Place {
  const char* name;
  const char* folder;  // the destination's parent, below the scratch directory
  const char* reason;
};

struct Command {
  const char* name;
  const char* created;  // "directory" or "file"
};

TEST(DestinationErrorsLinuxTest, NameTheDestinationAsGivenInEveryPlaceAndCommand) {
  assets::Scene scene;
  scene.snapshotBoard([](FixtureDatabase&) {});
  // The user nobody must reach everything but the folder it may not write.
  for (const std::string& path : {scene.at(""), scene.snapshot(), scene.assets()}) {
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  }
  for (const std::string& name : listDirectory(scene.snapshot())) ::chmod((scene.snapshot() + "/" + name).c_str(), 0644);
  for (const std::string& name : listDirectory(scene.at(""))) {
    if (name.starts_with("boards.db")) ::chmod(scene.at(name).c_str(), 0644);
  }
  platform::createDirectory(scene.at("read-only"));
  ASSERT_EQ(::chmod(scene.at("read-only").c_str(), 0755), 0);
  platform::createDirectory(scene.at("mounted"));
  const bool mounts = readOnlyMountsPossible();

  const Place places[] = {
      {"missing parent", "missing", "No such file or directory"},
      {"read-only folder", "read-only", "Permission denied"},
      {"read-only mount", "mounted", "Read-only file system"},
  };
  const Command commands[] = {{"snapshot", "directory"}, {"extract", "file"}, {"assets", "directory"}};
  const std::string tool = binary("orvalise-archive-helper-fixture");
  for (const Place& place : places) {
    if (std::string(place.folder) == "mounted" && !mounts) continue;
    for (const Command& command : commands) {
      SCOPED_TRACE(std::string(place.name) + ", " + command.name);
      const std::string folder = scene.at(place.folder);
      const std::string destination = folder + "/" + command.name + "-out";
      std::vector<std::string> argv;
      if (std::string(command.name) == "snapshot") {
        argv = {tool, "snapshot", scene.at("boards.db"), destination};
      } else if (std::string(command.name) == "extract") {
        argv = {tool, "extract", scene.snapshot(), kBoard, destination};
      } else {
        argv = {tool, "assets", scene.snapshot(), kBoard, scene.assets(), destination};
      }
      if (std::string(place.folder) == "read-only") argv = asUnprivilegedUser(argv);
      if (std::string(place.folder) == "mounted") argv = withReadOnly(folder, argv);

      const auto before = listDirectory(scene.at(""));
      RunResult result = run(argv);
      EXPECT_EQ(result.exitStatus, 1);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, std::string(kPrefix) + "Could not create " + command.created + " \"" + destination +
                                "\": " + place.reason + "\n");
      EXPECT_EQ(listDirectory(scene.at("")), before);
      if (platform::itemExists(folder)) {
        EXPECT_EQ(listDirectory(folder), std::vector<std::string>{});
      }
    }
  }
  if (!mounts) GTEST_SKIP() << "this machine does not allow a private read-only bind mount: those cases did not run";
}

}  // namespace
}  // namespace orvalise::testing
