/*
 * Tables of accepted and refused texts for the identifier checks, plus a run of freshly made
 * snapshot identifiers. Many refused entries differ from a good one in a single respect, so that
 * each rule is tested apart from the others.
 */
#include "bridge/work/identifiers.h"

#include <gtest/gtest.h>

#include <set>

namespace orvalise::bridge {
namespace {

TEST(SnapshotIds, AreFreshLowerCaseUuids) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id = newSnapshotId();
    EXPECT_TRUE(isSnapshotId(id)) << id;
    // insert() reports false for a value already present, so a repeated identifier fails here.
    EXPECT_TRUE(seen.insert(id).second);
  }
}

TEST(SnapshotIds, AcceptOnlyTheCanonicalForm) {
  // The entry with an underscore breaks only the hyphen place at index 23. The one beginning with
  // a percent sign is exactly 36 characters long, so its characters get it refused, not its
  // length.
  const std::pair<const char*, bool> cases[] = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", false},
      {"0f8fad5bd9cb469fa16570867728950e", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950e0", false},
      {"0f8fad5b-d9cb-469f-a165_70867728950e", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950g", false},
      {"%30f8fad5b-d9cb-469f-a165-7086772895", false},
      {"..", false},
      {"", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(isSnapshotId(text), expected) << text;
}

TEST(BoardIds, AcceptTheCanonicalFormInEitherCase) {
  // The entry with a leading hyphen also has 36 characters and fails at index 0, where a digit is
  // required.
  const std::pair<const char*, bool> cases[] = {
      {"aaaaaaaa-0000-0000-0000-000000000001", true},
      {"AAAAAAAA-0000-0000-0000-00000000000F", true},
      {"aAaAaAaA-0000-0000-0000-00000000000f", true},
      {"aaaaaaaa00000000-0000-0000-000000000001", false},
      {"aaaaaaaa-0000-0000-0000-0000-00000000001", false},
      {"aaaa-aaaa-0000-0000-0000-000000000001", false},
      {"-aaaaaaaa-0000-0000-0000-00000000001", false},
      {"aaaaaaaa-0000-0000-0000-00000000000g", false},
      {"aaaaaaaa-0000-0000-0000-00000000001", false},
      {"aaaaaaaa-0000-0000-0000-0000000000012", false},
      {"aaaaaaaa000000000000000000000001", false},
      {"", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(isBoardId(text), expected) << text;
}

TEST(PreservedFileNames, AreADigestAndASafeExtension) {
  const std::string digest(64, 'a');
  // Extensions of 12 and 13 letters stand on either side of the limit. The last two entries
  // replace as many digits as they add, 3 and 6, so the dot stays at index 64 and only the digit
  // check can refuse them.
  const std::pair<std::string, bool> cases[] = {
      {digest + ".png", true},
      {digest + ".bin", true},
      {digest + ".abcdefghijkl", true},
      {digest + ".abcdefghijklm", false},
      {digest + ".", false},
      {digest, false},
      {digest + ".PNG", false},
      {digest + ".tar.gz", false},
      {digest + ".p-g", false},
      {digest + ".png/", false},
      {std::string(64, 'A') + ".png", false},
      {std::string(63, 'a') + ".png", false},
      {std::string(65, 'a') + ".png", false},
      {std::string(64, 'g') + ".png", false},
      {"../" + digest.substr(3) + ".png", false},
      {"%2e%2e" + digest.substr(6) + ".png", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(isPreservedFileName(text), expected) << text;
  EXPECT_EQ(extensionOf(digest + ".mov"), "mov");
}

}  // namespace
}  // namespace orvalise::bridge
