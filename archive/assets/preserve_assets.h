#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "archive/assets/asset_report.h"
#include "platform/files/byte_progress.h"

namespace orvalise::archive {

// What the report in "assets.json" holds, counted.
struct AssetCounts {
  uint64_t assets = 0;
  uint64_t missing = 0;
};

// Copies every asset file the board references from Freeform's Assets
// directory into a new directory at `destination`: "files" with one verified
// copy per distinct content, named by its SHA-256, and "assets.json". The
// snapshot and the Assets directory are only read. Either the destination
// appears complete, or nothing new remains beside it. `progress` is told of
// every byte of the asset files read and written. The report is written as
// the assets are, so its length costs no memory.
AssetCounts preserveAssets(const std::string& snapshot, std::string_view boardId, const std::string& assetsRoot,
                           const std::string& destination, platform::ByteProgress& progress);
AssetCounts preserveAssets(const std::string& snapshot, std::string_view boardId, const std::string& assetsRoot,
                           const std::string& destination);

}  // namespace orvalise::archive
