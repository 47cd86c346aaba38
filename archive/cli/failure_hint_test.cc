#include "archive/cli/failure_hint.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "archive/core/errors.h"

namespace orvalise::archive {
namespace {

// Operands are typed relative to a folder that holds "file", "folder" (with
// a boards.db inside) and nothing else.
class FailureHintTest : public ::testing::Test {
 protected:
  FailureHintTest() {
    root_ = std::filesystem::temp_directory_path() / ("failure-hint-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_ / "folder");
    std::ofstream(root_ / "file") << "x";
    std::ofstream(root_ / "folder" / "boards.db") << "x";
  }
  ~FailureHintTest() override { std::filesystem::remove_all(root_); }

  std::optional<std::string> hint(const Failure& failure, std::vector<std::string> operands) {
    operands.insert(operands.begin(), "orvalise-archive-helper");
    return failureHint(failure, operands, [&](size_t i) { return (root_ / operands.at(i)).string(); });
  }

  std::filesystem::path root_;
};

TEST_F(FailureHintTest, NamesTheLikelyCauseAsTyped) {
  using Hint = std::optional<std::string>;
  const SnapshotError missingDatabase = SnapshotError::invalidSource(std::string(messages::kDatabaseUnavailable));
  const SnapshotError notRegular = SnapshotError::invalidSource(std::string(messages::kSourceNotRegular));
  const CatalogError notASnapshot = CatalogError::invalidSnapshot(std::string(messages::kNotASnapshot));
  const CatalogError assetsUnavailable = CatalogError::invalidSnapshot(std::string(messages::kAssetsUnavailable));
  const CatalogError extractionExists =
      CatalogError::invalidSnapshot(std::string(messages::kExtractionDestinationExists));
  const CatalogError assetsExist = CatalogError::invalidSnapshot(std::string(messages::kAssetDestinationExists));
  const std::string board = "aaaaaaaa-0000-0000-0000-000000000001";
  struct Case {
    const char* name;
    const Failure& failure;
    std::vector<std::string> operands;
    Hint expected;
  };
  const Case cases[] = {
      {"database missing", missingDatabase, {"snapshot", "gone/boards.db", "snap"}, hints::missing("gone/boards.db")},
      {"database back by now", missingDatabase, {"snapshot", "file", "snap"}, std::nullopt},
      {"the data folder given", notRegular, {"snapshot", "folder", "snap"}, hints::folderForDatabase("folder")},
      {"a companion is not regular", notRegular, {"snapshot", "file", "snap"}, std::nullopt},
      {"an asset is not regular", notRegular, {"assets", "folder", board, "folder", "out"}, std::nullopt},
      {"destination exists", SnapshotError::destinationExists(), {"snapshot", "file", "folder"},
       hints::exists("folder")},
      {"Freeform wrote meanwhile", SnapshotError::sourceChanged(), {"snapshot", "file", "snap"},
       std::string(hints::kFreeformWasWriting)},
      {"a copy differs", SnapshotError::copyMismatch("boards.db"), {"snapshot", "file", "snap"}, std::nullopt},
      {"snapshot missing", notASnapshot, {"catalog", "./nowhere"}, hints::missing("./nowhere")},
      {"snapshot missing, extract", notASnapshot, {"extract", "nowhere", board, "out.json"}, hints::missing("nowhere")},
      {"not a snapshot, but there", notASnapshot, {"catalog", "folder"}, std::nullopt},
      {"records exist", extractionExists, {"extract", "folder", board, "file"}, hints::exists("file")},
      {"asset folder exists", assetsExist, {"assets", "folder", board, "folder", "file"}, hints::exists("file")},
      {"Assets a file", assetsUnavailable, {"assets", "folder", board, "file", "out"}, std::nullopt},
      {"unreadable copy", CatalogError::sqlite("disk I/O error"), {"catalog", "folder"}, std::nullopt},
      {"a system failure", PlatformError("Could not create directory", "/x", 30), {"snapshot", "file", "snap"},
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hint(c.failure, c.operands), c.expected) << c.name;
  }
}

TEST_F(FailureHintTest, APathThatCannotBeLookedAtGivesNoHint) {
  const std::vector<std::string> operands = {"orvalise-archive-helper", "catalog", "snap"};
  const CatalogError notASnapshot = CatalogError::invalidSnapshot(std::string(messages::kNotASnapshot));
  EXPECT_EQ(failureHint(notASnapshot, operands, [](size_t) -> std::string { throw std::runtime_error("no cwd"); }),
            std::nullopt);
}

TEST(FailureHintTextTest, HintsAreOneLineNamingThePathInQuotes) {
  EXPECT_EQ(hints::missing("a b/boards.db"), "Hint: \"a b/boards.db\" does not exist.\n");
  EXPECT_EQ(hints::folderForDatabase("Data"), "Hint: \"Data\" is a folder; give the boards.db inside it.\n");
  EXPECT_EQ(hints::exists("snap"), "Hint: \"snap\" already exists; give a name that is not taken.\n");
}

}  // namespace
}  // namespace orvalise::archive
