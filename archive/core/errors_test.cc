/*
 * Pins the exact wording that the factories of both failure types produce, and that the variable
 * parts stay readable apart from it. Messages passed whole must come back unchanged, while file
 * names and SQLite messages must appear inside their fixed sentences. A change of wording in the
 * factories has to be made here too.
 */
#include "archive/core/errors.h"

#include <gtest/gtest.h>

namespace orvalise::archive {
namespace {

TEST(SnapshotErrorTest, DescriptionsAreTheFixedTextsAroundThePayload) {
  EXPECT_EQ(SnapshotError::invalidSource("Any whole message.").description(), "Any whole message.");
  EXPECT_EQ(SnapshotError::copyMismatch("boards.db-wal").description(),
            "Snapshot verification failed for boards.db-wal. No live files were modified.");
  // An empty name gets no special treatment: the fixed text simply closes around the gap.
  EXPECT_EQ(SnapshotError::copyMismatch("").description(),
            "Snapshot verification failed for . No live files were modified.");
  EXPECT_EQ(SnapshotError::destinationExists().description(), "Destination already exists. No files were modified.");
  EXPECT_EQ(SnapshotError::sourceChanged().description(),
            "Freeform changed while the snapshot was being copied. No live files were modified.");
  EXPECT_EQ(SnapshotError::copyMismatch("x").kind(), SnapshotError::Case::copyMismatch);
  EXPECT_EQ(SnapshotError::copyMismatch("x").payload(), "x");
}

TEST(CatalogErrorTest, DescriptionsAreTheFixedTextsAroundThePayload) {
  EXPECT_EQ(CatalogError::invalidSnapshot("Board UUID is invalid.").description(), "Board UUID is invalid.");
  EXPECT_EQ(CatalogError::sqlite("no such table: boards").description(),
            "Copied Freeform database could not be read: no such table: boards");
  EXPECT_EQ(CatalogError::sqlite("").description(), "Copied Freeform database could not be read: ");
  // std::pair turns the literals into const char*, so the three pairs share one type, as the
  // braced list requires. The negative version and the empty fingerprint must come back as given.
  for (auto [version, fingerprint] : {std::pair{16, "abc"}, std::pair{-1, ""}, std::pair{15, "921b"}}) {
    CatalogError error = CatalogError::unsupportedSchema(version, fingerprint);
    EXPECT_EQ(error.description(), "Unsupported Freeform database version. No files were modified.");
    EXPECT_EQ(error.userVersion(), version);
    EXPECT_EQ(error.payload(), fingerprint);
  }
}

}  // namespace
}  // namespace orvalise::archive
