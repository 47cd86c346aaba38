#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/data_location.h"
#include "bridge/http_response.h"
#include "bridge/response_stream.h"
#include "bridge/snapshot_registry.h"
#include "platform/clipboard.h"

namespace orvalise::bridge {

// The work behind each route, over the archive library and the capture
// code, called directly. Failures are thrown unchanged; the API turns them
// into answers.

using ClipboardOpener = std::function<std::unique_ptr<platform::Clipboard>()>;

// The directory of Freeform's live data; throws BridgeError 503 when it is
// missing or cannot be read.
std::string freeformDirectory(DataLocation& data);

// Takes a snapshot of the live database into a new area and makes it
// findable. Retries when Freeform changed during the copy. The document is
// {"id", "manifest"}.
std::string takeSnapshot(DataLocation& data, SnapshotRegistry& snapshots);

// What the catalog command prints for the snapshot, line feed included.
std::string catalogDocument(const SnapshotArea& area);

// Sends the file extract writes for the board, as the body of a 200 answer
// with the given fields.
void sendBoardRecords(const SnapshotArea& area, const std::string& board, HeaderFields fields, ResponseStream& stream);

// Preserves the board's assets in the area, once, and gives "assets.json" as
// written; a later call gives the report the first one wrote.
std::string preserveBoardAssets(DataLocation& data, const SnapshotArea& area, const std::string& board);

// Sends one preserved file of the board as the body of a 200 answer. Throws
// BridgeError 404 when there is no such file.
void sendPreservedFile(const SnapshotArea& area, const std::string& board, const std::string& name, HeaderFields fields,
                       ResponseStream& stream);

// The capture document of the clipboard, as orvalise-helper writes it.
std::string captureClipboard(const ClipboardOpener& openClipboard);

}  // namespace orvalise::bridge
