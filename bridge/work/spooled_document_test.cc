#include "bridge/work/spooled_document.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/failure.h"
#include "tests/support/scratch.h"

namespace orvalise::bridge {
namespace {

// Finished, the document is whole and open, and nothing of it has a name; the
// disk space goes with the last holder.
TEST(SpooledDocument, FinishedItIsReadableAndNamelessAndUnfinishedItLeavesNothing) {
  testing::ScratchDir directory;
  std::shared_ptr<const platform::ReadOnlyFile> finished;
  {
    // Private also under a umask that would take the user's own bits away.
    const mode_t mask = ::umask(0277);
    SpooledDocument document(directory.path(), ".spool-");
    ::umask(mask);
    const std::vector<std::string> names = testing::listDirectory(directory.path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind(".spool-", 0), 0u);
    struct stat status;
    ASSERT_EQ(::stat(directory.at(names[0]).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    document.write("{\"a\":");
    document.write(std::string(100000, '1'));
    document.write("}");
    finished = document.finish();
    EXPECT_TRUE(testing::listDirectory(directory.path()).empty());
  }
  std::string content(finished->size(), '\0');
  content.resize(finished->readAt(0, content.data(), content.size()));
  EXPECT_EQ(content, "{\"a\":" + std::string(100000, '1') + "}");

  {
    SpooledDocument abandoned(directory.path(), ".spool-");
    abandoned.write("half");
  }
  EXPECT_TRUE(testing::listDirectory(directory.path()).empty());
  EXPECT_THROW(SpooledDocument(directory.at("missing"), ".spool-"), PlatformError);
}

}  // namespace
}  // namespace orvalise::bridge
