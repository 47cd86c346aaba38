#include "archive/catalog/board_title.h"

#include <cstring>

#include "archive/store/utf8.h"
#include "platform/text/character_class.h"

namespace orvalise::archive {
namespace {

constexpr size_t kMaximumTitleBytes = 1000;

// A title is mostly ASCII: its bytes are read as they are.
Utf8Scalar scalarAt(std::string_view text, size_t i) {
  const auto byte = static_cast<uint8_t>(text[i]);
  return byte < 0x80 ? Utf8Scalar{byte, 1} : utf8ScalarAt(text, i);
}

}  // namespace

namespace {

std::optional<uint64_t> longVarint(std::string_view bytes, size_t& position) {
  uint64_t result = 0;
  for (unsigned shift = 0; shift < 70; shift += 7) {
    if (position >= bytes.size()) return std::nullopt;
    auto byte = static_cast<uint8_t>(bytes[position++]);
    if (shift == 63 && byte > 1) return std::nullopt;
    result |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if (byte < 0x80) return result;
  }
  return std::nullopt;
}

// Keys and short lengths take one byte, read inline.
inline std::optional<uint64_t> varint(std::string_view bytes, size_t& position) {
  if (position < bytes.size() && static_cast<uint8_t>(bytes[position]) < 0x80) {
    return static_cast<uint8_t>(bytes[position++]);
  }
  return longVarint(bytes, position);
}

}  // namespace

std::optional<uint64_t> protobufVarint(std::string_view bytes, size_t& position) { return varint(bytes, position); }

namespace {

// Hands every length-delimited field to `field`, in order, skipping the other
// accepted wire types; false for input protobufFields refuses. Nothing is
// allocated, as the catalog reads one board's data per row.
template <typename Field>
bool forEachField(std::string_view bytes, Field&& field) {
  size_t position = 0;
  while (position < bytes.size()) {
    std::optional<uint64_t> key = varint(bytes, position);
    if (!key || *key == 0) return false;
    uint64_t number = *key >> 3;
    switch (*key & 7) {
      case 0:
        if (!varint(bytes, position)) return false;
        break;
      case 1:
        if (bytes.size() - position < 8) return false;
        position += 8;
        break;
      case 2: {
        std::optional<uint64_t> length = varint(bytes, position);
        if (!length) return false;
        if (*length > bytes.size() - position) return false;
        field(ProtobufField{number, std::string_view(bytes.data() + position, static_cast<size_t>(*length))});
        position += static_cast<size_t>(*length);
        break;
      }
      case 5:
        if (bytes.size() - position < 4) return false;
        position += 4;
        break;
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::vector<ProtobufField>> protobufFields(std::string_view bytes) {
  std::vector<ProtobufField> fields;
  if (!forEachField(bytes, [&](const ProtobufField& field) { fields.push_back(field); })) return std::nullopt;
  return fields;
}

std::optional<std::string_view> shownTitle(std::string_view text) {
  // Trimmed and checked as scalar values, in place: well-formed UTF-8 is its
  // own encoding, so the title's bytes are a part of the text's.
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end) {
    const Utf8Scalar scalar = scalarAt(text, begin);
    if (!platform::isWhiteSpaceOrNewline(scalar.value)) break;
    begin += scalar.length;
  }
  while (end > begin) {
    const size_t last = utf8ScalarBefore(text, end);
    if (!platform::isWhiteSpaceOrNewline(scalarAt(text, last).value)) break;
    end = last;
  }
  if (begin == end || end - begin > kMaximumTitleBytes) return std::nullopt;
  for (size_t i = begin; i < end;) {
    // Eight printable ASCII bytes at a time: none is a control (below 0x20,
    // or 0x7F) or starts a longer scalar (0x80 and above).
    if (end - i >= 8) {
      constexpr uint64_t kOnes = 0x0101010101010101;
      constexpr uint64_t kHighs = 0x8080808080808080;
      uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      const uint64_t below = (word - kOnes * 0x20) & ~word & kHighs;
      const uint64_t deletes = ((word ^ (kOnes * 0x7F)) - kOnes) & ~(word ^ (kOnes * 0x7F)) & kHighs;
      if (((word & kHighs) | below | deletes) == 0) {
        i += 8;
        continue;
      }
    }
    const Utf8Scalar scalar = scalarAt(text, i);
    if (platform::isControlOrFormat(scalar.value)) return std::nullopt;
    i += scalar.length;
  }
  return text.substr(begin, end - begin);
}

std::optional<std::string_view> verifiedBoardTitle(std::optional<std::string_view> boardData) {
  if (!boardData || boardData->size() <= 8 || boardData->substr(0, 4) != "crdt") return std::nullopt;
  std::optional<std::string_view> titleMessage;
  bool twice = false;
  if (!forEachField(boardData->substr(8), [&](const ProtobufField& field) {
        if (field.number != 6) return;
        twice = twice || titleMessage.has_value();
        titleMessage = field.value;
      }) ||
      !titleMessage || twice) {
    return std::nullopt;
  }
  // The field-2 texts that are UTF-8, counted; every one but the title must
  // be its marker, compared as bytes (each marker is ASCII).
  static constexpr std::string_view kMarkers[] = {"a", "b", "", "c", "d", "e", "f", "g"};
  size_t texts = 0;
  bool markersMatch = true;
  std::string_view title;
  if (!forEachField(*titleMessage, [&](const ProtobufField& field) {
        if (field.number != 2) return;
        // A marker found where it belongs is ASCII, so it is UTF-8.
        const bool marker = texts < 8 && texts != 2 && field.value == kMarkers[texts];
        if (!marker && !isWellFormedUtf8(field.value)) return;
        if (texts == 2) {
          title = field.value;
        } else if (texts >= 8 || field.value != kMarkers[texts]) {
          markersMatch = false;
        }
        ++texts;
      })) {
    return std::nullopt;
  }
  if (texts != 8 || !markersMatch) return std::nullopt;
  return shownTitle(title);
}

}  // namespace orvalise::archive
