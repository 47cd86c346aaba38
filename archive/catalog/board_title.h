#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalise::archive {

// A bounds-checked reader of the protocol-buffers wire format, just enough to
// find a board's title in Freeform's serialized board data. The data comes
// from another program: malformed input gives nothing, never a failure, an
// over-read or an allocation larger than the input.

// Reads one varint at `position` and advances past every byte read, including
// the one that made it give up.
std::optional<uint64_t> protobufVarint(std::string_view bytes, size_t& position);

struct ProtobufField {
  uint64_t number;
  std::string_view value;  // points into the parsed bytes
};

// Every length-delimited field, in order; other accepted wire types are
// skipped. Groups, undefined wire types, a key of 0 and truncation give nothing.
std::optional<std::vector<ProtobufField>> protobufFields(std::string_view bytes);

// The title a well-formed UTF-8 text shows: trimmed of white space, 1 to
// 1000 bytes without control or format characters. It is a part of `text`.
std::optional<std::string_view> shownTitle(std::string_view text);

// The title along the one accepted path: "crdt" envelope, exactly one field 6,
// whose field-2 texts are "a", "b", title, "c", "d", "e", "f", "g", shown as
// shownTitle shows it. It is a part of `boardData`.
std::optional<std::string_view> verifiedBoardTitle(std::optional<std::string_view> boardData);

}  // namespace orvalise::archive
