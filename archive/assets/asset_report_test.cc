#include "archive/assets/asset_report.h"

#include <gtest/gtest.h>

#include "platform/files/held_bytes.h"

namespace orvalise::archive {
namespace {

TEST(AssetReportTest, WritesKeysSortedAndLeavesAbsentFieldsOut) {
  AssetPreservationReport report;
  report.boardId = "aaaaaaaa-0000-0000-0000-000000000001";
  report.assets.push_back({"a0000000-0000-0000-0000-000000000001", "png", {"image"},
                           {"10000000-0000-0000-0000-000000000001"}, 3, std::string(64, 'e'),
                           "files/" + std::string(64, 'e') + ".png", AssetStatus::preserved});
  // Extension, size, hash and file are all absent, so four keys must vanish, while the empty
  // objectIds still appears as [].
  report.assets.push_back({"a0000000-0000-0000-0000-000000000002", std::nullopt, {"a", "b"}, {}, std::nullopt,
                           std::nullopt, std::nullopt, AssetStatus::missing});
  // The encoder copies warnings as given and does not count missing entries, so the text is
  // supplied by hand.
  report.warnings.push_back("1 referenced asset(s) were missing.");

  const std::string hash(64, 'e');
  EXPECT_EQ(encodeAssetReport(report),
            "{\n"
            "  \"assets\": [\n"
            "    {\n"
            "      \"bytes\": 3,\n"
            "      \"extension\": \"png\",\n"
            "      \"file\": \"files/" + hash + ".png\",\n"
            "      \"nativeId\": \"a0000000-0000-0000-0000-000000000001\",\n"
            "      \"objectIds\": [\n"
            "        \"10000000-0000-0000-0000-000000000001\"\n"
            "      ],\n"
            "      \"roles\": [\n"
            "        \"image\"\n"
            "      ],\n"
            "      \"sha256\": \"" + hash + "\",\n"
            "      \"status\": \"preserved\"\n"
            "    },\n"
            "    {\n"
            "      \"nativeId\": \"a0000000-0000-0000-0000-000000000002\",\n"
            "      \"objectIds\": [],\n"
            "      \"roles\": [\n"
            "        \"a\",\n"
            "        \"b\"\n"
            "      ],\n"
            "      \"status\": \"missing\"\n"
            "    }\n"
            "  ],\n"
            "  \"boardId\": \"aaaaaaaa-0000-0000-0000-000000000001\",\n"
            "  \"format\": \"orvalise.preserved-assets\",\n"
            "  \"version\": 1,\n"
            "  \"warnings\": [\n"
            "    \"1 referenced asset(s) were missing.\"\n"
            "  ]\n"
            "}");
}

// Only boardId is set here; format and version come from the constants of the report type.
TEST(AssetReportTest, EmptyReportKeepsEmptyArrays) {
  AssetPreservationReport report;
  report.boardId = "b";
  EXPECT_EQ(encodeAssetReport(report),
            "{\n"
            "  \"assets\": [],\n"
            "  \"boardId\": \"b\",\n"
            "  \"format\": \"orvalise.preserved-assets\",\n"
            "  \"version\": 1,\n"
            "  \"warnings\": []\n"
            "}");
}

TEST(AssetReportTest, BytesAreWrittenAsUnsigned64BitNumbers) {
  AssetPreservationReport report;
  // UINT64_MAX is 18446744073709551615. A signed conversion would turn it into -1, and a double
  // cannot hold it exactly.
  report.assets.push_back({"x", std::nullopt, {}, {}, UINT64_MAX, "h", "files/h.bin", AssetStatus::duplicate});
  std::string json = encodeAssetReport(report);
  // The comma in the pattern ends the number, so added digits, a fraction or an exponent would
  // fail the match.
  EXPECT_NE(json.find("\"bytes\": 18446744073709551615,"), std::string::npos) << json;
  EXPECT_NE(json.find("\"status\": \"duplicate\""), std::string::npos) << json;
}

// The report written as it goes has the bytes of the report encoded whole,
// and reaches its sink before it is finished: one that outgrows a block
// never waits in memory whole.
TEST(AssetReportTest, StreamedReportHasTheWholeReportsBytes) {
  AssetPreservationReport small;
  small.boardId = "b";
  AssetPreservationReport large;
  large.boardId = "aaaaaaaa-0000-0000-0000-000000000001";
  for (int i = 0; i < 10000; ++i) {
    const std::string n = std::to_string(100000 + i);
    large.assets.push_back({"a0000000-0000-0000-0000-000000" + n, i % 2 ? std::optional<std::string>("png") : std::nullopt,
                            {"image", "thumbnail"}, {"10000000-0000-0000-0000-000000" + n},
                            i % 3 ? std::optional<uint64_t>(i) : std::nullopt, std::string(64, 'a' + i % 6),
                            "files/" + n, i % 3 ? AssetStatus::preserved : AssetStatus::missing});
  }
  large.warnings.push_back("3334 referenced asset(s) were missing.");
  for (const AssetPreservationReport* report : {&small, &large}) {
    platform::HeldBytes sink;
    AssetReportWriter writer(sink, report->boardId);
    for (const PreservedAsset& asset : report->assets) writer.add(asset);
    const size_t beforeFinish = sink.size();
    writer.finish(report->warnings);
    const std::string whole = encodeAssetReport(*report);
    EXPECT_EQ(sink.joined(), whole);
    if (report == &large) {
      ASSERT_GT(whole.size(), 2u << 20);
      EXPECT_GT(beforeFinish, whole.size() / 2);
    }
  }
}

}  // namespace
}  // namespace orvalise::archive
