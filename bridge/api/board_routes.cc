#include "archive/assets/asset_report.h"
#include "archive/assets/preserve_assets.h"
#include "archive/extract/extract.h"
#include "archive/store/ascii_case.h"
#include "archive/store/board_id.h"
#include "archive/store/live_board.h"
#include "bridge/api/content_type.h"
#include "bridge/api/file_content.h"
#include "bridge/api/routes.h"
#include "bridge/errors/bridge_error.h"
#include "bridge/errors/error_codes.h"
#include "bridge/work/identifiers.h"
#include "bridge/work/spooled_document.h"
#include "platform/files/path.h"
#include "platform/text/json.h"

namespace orvalise::bridge {
namespace {

constexpr std::string_view kReportName = "assets.json";

// One directory per board, whichever way its identifier was spelled.
std::string canonicalBoard(const std::string& board) { return archive::uuidTextFromBytes(archive::uuidData(board)); }

}  // namespace

FileAnswer boardRecords(const SnapshotArea& area, const std::string& board, const RecordsSoFar& soFar) {
  // Read first, so that only hexadecimal digits and hyphens can reach the
  // quoted file name below.
  (void)archive::uuidData(board);
  const HeaderFields fields{
      {"Content-Type", "application/json"},
      {"Content-Disposition", "attachment; filename=\"" + archive::asciiLowercased(board) + ".json\""}};
  // Written into a spool file with the bytes extract writes, never waiting
  // for the client: the serving thread may send each part once it is there,
  // and reads the rest at the client's pace after the worker is free. A
  // failure on the way (a full disk) takes the hidden file with it.
  SpooledDocument::Written written;
  if (soFar) {
    written = [&](const std::shared_ptr<const platform::ReadOnlyFile>& file, uint64_t length) {
      soFar(FileAnswer{file, fields}, length);
    };
  }
  SpooledDocument document(area.directory(), ".orvalise-records-", std::move(written));
  platform::JsonWriter writer(document);
  archive::extractBoard(area.snapshotPath(), board, writer);
  writer.finish();
  return {document.finish(), fields};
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
  archive::preserveAssets(area.snapshotPath(), board,
                          platform::appendingPathComponent(freeformDirectory(data), "Assets"), destination);
  // The command wrote its report as it went, so the answer is read back from
  // the published copy, as for an earlier run.
  std::optional<platform::ReadOnlyFile> written = openIfPresent(reportPath);
  if (!written) throw BridgeError(500, codes::internalError, "The asset report was not found after it was written.");
  return contentOf(*written);
}

FileAnswer preservedFile(const SnapshotArea& area, const std::string& board, const std::string& name) {
  const std::string path = platform::appendingPathComponent(
      platform::appendingPathComponent(area.assetsPath(canonicalBoard(board)), "files"), name);
  std::optional<platform::ReadOnlyFile> file = openIfPresent(path);
  if (!file) throw BridgeError(404, codes::fileNotFound, "No preserved file of this board has that name.");
  return {std::make_shared<const platform::ReadOnlyFile>(std::move(*file)),
          {{"Content-Type", std::string(contentTypeFor(extensionOf(name)))}}};
}

}  // namespace orvalise::bridge
