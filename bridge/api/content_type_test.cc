/*
 * Runs the extension lookup over a table of pairs, mixing known types with inputs that must fall
 * back to the generic binary type.
 */
#include "bridge/api/content_type.h"

#include <gtest/gtest.h>

namespace orvalise::bridge {
namespace {

TEST(ContentType, CommonMediaByExtensionAndNothingThatCouldRunScript) {
  // "PNG" and "" are here to pin exact matching: neither case folding nor an empty extension may
  // find a row.
  const std::pair<const char*, const char*> cases[] = {
      {"png", "image/png"},       {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
      {"heic", "image/heic"},     {"pdf", "application/pdf"}, {"mov", "video/quicktime"},
      {"mp4", "video/mp4"},       {"svg", "application/octet-stream"},
      {"html", "application/octet-stream"}, {"bin", "application/octet-stream"},
      {"PNG", "application/octet-stream"},  {"", "application/octet-stream"},
  };
  for (const auto& [extension, type] : cases) EXPECT_EQ(contentTypeFor(extension), type) << extension;
}

}  // namespace
}  // namespace orvalise::bridge
