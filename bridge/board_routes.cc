#include "archive/assets/asset_report.h"
#include "archive/assets/preserve_assets.h"
#include "archive/extract/extract.h"
#include "archive/store/ascii_case.h"
#include "archive/store/board_id.h"
#include "archive/store/live_board.h"
#include "bridge/bridge_error.h"
#include "bridge/content_type.h"
#include "bridge/error_codes.h"
#include "bridge/file_content.h"
#include "bridge/identifiers.h"
#include "bridge/routes.h"
#include "platform/json.h"
#include "platform/path.h"

namespace orvalise::bridge {
namespace {

constexpr std::string_view kReportName = "assets.json";

// One directory per board, whichever way its identifier was spelled.
std::string canonicalBoard(const std::string& board) { return archive::uuidTextFromBytes(archive::uuidData(board)); }

}  // namespace

void sendBoardRecords(const SnapshotArea& area, const std::string& board, HeaderFields fields, ResponseStream& stream) {
  // Read first, so that only hexadecimal digits and hyphens can reach the
  // quoted file name below.
  (void)archive::uuidData(board);
  fields.emplace_back("Content-Type", "application/json");
  fields.emplace_back("Content-Disposition", "attachment; filename=\"" + archive::asciiLowercased(board) + ".json\"");
  // The head waits for the first block of the document, and the board's
  // checks come before that block: an unknown board is still answered 404.
  stream.begin(200, std::move(fields), std::nullopt);
  platform::JsonWriter document(stream);
  archive::extractBoard(area.snapshotPath(), board, document);
  document.finish();
  stream.end();
}

std::string preserveBoardAssets(DataLocation& data, const SnapshotArea& area, const std::string& board) {
  const std::string destination = area.assetsPath(canonicalBoard(board));
  const std::string reportPath = platform::appendingPathComponent(destination, kReportName);
  // The destination appears only complete, so a report there is a finished
  // earlier run.
  if (std::optional<platform::ReadOnlyFile> earlier = openIfPresent(reportPath)) return contentOf(*earlier);
  // The command reports an unknown board as one without assets; the web app
  // is told, as for its records, that there is no such board.
  archive::requireLiveBoard(area.snapshotPath(), board);
  // The same encoding the command wrote its report with: the same bytes,
  // without reading them back.
  return archive::encodeAssetReport(archive::preserveAssets(
      area.snapshotPath(), board, platform::appendingPathComponent(freeformDirectory(data), "Assets"), destination));
}

void sendPreservedFile(const SnapshotArea& area, const std::string& board, const std::string& name, HeaderFields fields,
                       ResponseStream& stream) {
  const std::string path = platform::appendingPathComponent(
      platform::appendingPathComponent(area.assetsPath(canonicalBoard(board)), "files"), name);
  std::optional<platform::ReadOnlyFile> file = openIfPresent(path);
  if (!file) throw BridgeError(404, codes::fileNotFound, "No preserved file of this board has that name.");
  fields.emplace_back("Content-Type", std::string(contentTypeFor(extensionOf(name))));
  const uint64_t size = file->size();
  // Sent by the serving thread straight from the file: a client that reads
  // slowly never holds this worker.
  stream.sendFile(200, std::move(fields), std::make_shared<const platform::ReadOnlyFile>(std::move(*file)), size);
}

}  // namespace orvalise::bridge
