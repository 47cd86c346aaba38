#include "platform/files/directory_at.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/failure.h"
#include "platform/files/files.h"
#include "tests/support/scratch.h"

namespace orvalise::platform {
namespace {

using testing::permissionsOf;
using testing::ScratchDir;

UniqueFd openDirectory(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

TEST(DirectoryAt, MakesPrivateDirectoriesWhateverTheUmask) {
  ScratchDir scratch;
  UniqueFd parent = openDirectory(scratch.path());
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    const std::string name = "made-" + std::to_string(mask);
    const mode_t before = ::umask(mask);
    UniqueFd made = makePrivateDirectoryAt(parent.get(), name, scratch.at(name));
    ::umask(before);
    EXPECT_TRUE(made);
    EXPECT_EQ(permissionsOf(scratch.at(name)), 0700u) << "umask " << mask;
  }
  try {
    makePrivateDirectoryAt(parent.get(), "made-0", "shown");
    FAIL() << "an existing directory was taken as new";
  } catch (const PlatformError& failure) {
    EXPECT_EQ(failure.errorNumber(), EEXIST);
    EXPECT_NE(failure.description().find("\"shown\""), std::string::npos) << failure.description();
  }
}

TEST(DirectoryAt, RemovesATreeButNothingALinkInItPointsTo) {
  ScratchDir scratch;
  platform::createDirectory(scratch.at("outside"));
  testing::writeFile(scratch.at("outside/kept"), "kept");
  platform::createDirectory(scratch.at("tree"));
  platform::createDirectory(scratch.at("tree/a"));
  platform::createDirectory(scratch.at("tree/a/b"));
  testing::writeFile(scratch.at("tree/a/b/file"), "x");
  testing::writeFile(scratch.at("tree/top"), "y");
  ASSERT_EQ(::symlink(scratch.at("outside").c_str(), scratch.at("tree/a/link").c_str()), 0);
  // Unreadable to its owner: removal needs only the parent's permission.
  ASSERT_EQ(::chmod(scratch.at("tree/a/b/file").c_str(), 0), 0);
  UniqueFd parent = openDirectory(scratch.path());
  removeTreeAt(parent.get(), "tree", scratch.at("tree"));
  EXPECT_FALSE(platform::itemExists(scratch.at("tree")));
  EXPECT_EQ(testing::readFile(scratch.at("outside/kept")), "kept");
  // Nothing there: nothing to do.
  EXPECT_NO_THROW(removeTreeAt(parent.get(), "tree", scratch.at("tree")));
  // A link in the place of the tree goes as a link.
  ASSERT_EQ(::symlink(scratch.at("outside").c_str(), scratch.at("tree").c_str()), 0);
  removeTreeAt(parent.get(), "tree", scratch.at("tree"));
  EXPECT_FALSE(platform::itemInfo(scratch.at("tree")));
  EXPECT_EQ(testing::readFile(scratch.at("outside/kept")), "kept");
}

TEST(DirectoryAt, APathThroughTheDescriptorOutlivesASwapAbove) {
#if defined(__APPLE__)
  GTEST_SKIP() << "macOS names a directory only by its present path";
#endif
  ScratchDir scratch;
  platform::createDirectory(scratch.at("above"));
  platform::createDirectory(scratch.at("above/held"));
  UniqueFd held = openDirectory(scratch.at("above/held"));
  const std::string through = pathThroughDescriptor(held.get());
  // The folder above is moved away and another takes its name.
  ASSERT_EQ(::rename(scratch.at("above").c_str(), scratch.at("moved").c_str()), 0);
  platform::createDirectory(scratch.at("above"));
  platform::createDirectory(scratch.at("above/held"));
  testing::writeFile(through + "/made", "through");
  EXPECT_EQ(testing::readFile(scratch.at("moved/held/made")), "through");
  EXPECT_TRUE(testing::listDirectory(scratch.at("above/held")).empty());
}

}  // namespace
}  // namespace orvalise::platform
