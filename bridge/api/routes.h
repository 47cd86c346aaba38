#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/http/http_response.h"
#include "bridge/work/data_location.h"
#include "bridge/work/snapshot_registry.h"
#include "platform/desktop/clipboard.h"
#include "platform/files/read_only_file.h"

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

// A file to answer with, open for the serving thread to send, and the header
// fields that describe it.
struct FileAnswer {
  std::shared_ptr<const platform::ReadOnlyFile> file;
  HeaderFields fields;
};

// Told, as the records are written, of the answer so far and how many bytes
// of its file are there; what it throws ends the records.
using RecordsSoFar = std::function<void(const FileAnswer& soFar, uint64_t length)>;

// Writes the file extract writes for the board into the area, whole, and
// opens it. Its name is gone once this returns: the open file is all the
// answer needs, and the disk space goes with the answer. `soFar`, when
// given, hears of every part as it is written.
FileAnswer boardRecords(const SnapshotArea& area, const std::string& board, const RecordsSoFar& soFar = {});

// Preserves the board's assets in the area, once, and gives "assets.json" as
// written; a later call gives the report the first one wrote.
std::string preserveBoardAssets(DataLocation& data, const SnapshotArea& area, const std::string& board);

// One preserved file of the board. Throws BridgeError 404 when there is no
// such file.
FileAnswer preservedFile(const SnapshotArea& area, const std::string& board, const std::string& name);

// The capture document of the clipboard, as orvalise-helper writes it.
std::string captureClipboard(const ClipboardOpener& openClipboard);

}  // namespace orvalise::bridge
