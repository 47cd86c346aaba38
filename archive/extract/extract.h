#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/extract/native_table.h"
#include "platform/json.h"

namespace orvalise::archive {

struct NativeBoardRecords {
  static constexpr std::string_view format = "orvalise.native-board-records";
  static constexpr int64_t version = 1;
  std::string boardId;  // as typed, in lower case
  int32_t databaseUserVersion = 0;
  std::string schemaFingerprint;
  std::vector<NativeTable> tables;  // always the eight tables, in their fixed order
};

// One live board's rows from the eight Freeform tables of a verified
// snapshot. Fails with "Selected board was not found." unless exactly one
// live board carries the identifier.
NativeBoardRecords extractBoard(const std::string& snapshot, const std::string& boardId);

// Pretty-printed with sorted keys; no line feed after the document.
void encodeBoardRecords(const NativeBoardRecords& records, platform::JsonWriter& json);

}  // namespace orvalise::archive
