/*
 * Extracts a board title by running one wire-format reader twice: over the bytes after the 8-byte
 * envelope, then over the single message found there. Field values are views into the caller's
 * buffer, which must outlive them; text is copied only when it is decoded. Broken wire format or
 * wrong marker texts end in nullopt.
 */
#include "archive/catalog/board_title.h"

#include "archive/store/utf8.h"
#include "platform/text/character_class.h"

namespace orvalise::archive {
namespace {

constexpr size_t kMaximumTitleBytes = 1000;

}  // namespace

std::optional<uint64_t> protobufVarint(std::string_view bytes, size_t& position) {
  uint64_t result = 0;
  // Each byte adds seven bits, lowest group first: AC 02 gives 44 + (2 << 7) = 300.
  for (unsigned shift = 0; shift < 70; shift += 7) {
    if (position >= bytes.size()) return std::nullopt;
    auto byte = static_cast<uint8_t>(bytes[position++]);
    // The tenth byte has room for bit 63 alone, so a value above 1, continuation bit included,
    // would not fit in 64 bits.
    if (shift == 63 && byte > 1) return std::nullopt;
    result |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if (byte < 0x80) return result;
  }
  return std::nullopt;
}

std::optional<std::vector<ProtobufField>> protobufFields(std::string_view bytes) {
  std::vector<ProtobufField> fields;
  size_t position = 0;
  while (position < bytes.size()) {
    std::optional<uint64_t> key = protobufVarint(bytes, position);
    if (!key || *key == 0) return std::nullopt;
    uint64_t number = *key >> 3;
    size_t remaining;
    switch (*key & 7) {
      case 0:
        if (!protobufVarint(bytes, position)) return std::nullopt;
        break;
      case 1:
        // position never passes the end, so this subtraction cannot wrap, whereas position + 8
        // would need its own overflow check.
        if (bytes.size() - position < 8) return std::nullopt;
        position += 8;
        break;
      case 2: {
        std::optional<uint64_t> length = protobufVarint(bytes, position);
        if (!length) return std::nullopt;
        remaining = bytes.size() - position;
        // Compared in 64 bits before the cast, so a length such as 2^63 is refused before it can
        // be narrowed or added to position.
        if (*length > remaining) return std::nullopt;
        fields.push_back({number, bytes.substr(position, static_cast<size_t>(*length))});
        position += static_cast<size_t>(*length);
        break;
      }
      case 5:
        if (bytes.size() - position < 4) return std::nullopt;
        position += 4;
        break;
      default:
        return std::nullopt;
    }
  }
  return fields;
}

std::optional<std::string> verifiedBoardTitle(std::optional<std::string_view> boardData) {
  if (!boardData || boardData->size() <= 8 || boardData->substr(0, 4) != "crdt") return std::nullopt;
  std::optional<std::vector<ProtobufField>> top = protobufFields(boardData->substr(8));
  if (!top) return std::nullopt;
  const ProtobufField* titleMessage = nullptr;
  for (const ProtobufField& field : *top) {
    if (field.number != 6) continue;
    // A second field 6 makes the title ambiguous, so neither is used.
    if (titleMessage) return std::nullopt;
    titleMessage = &field;
  }
  if (!titleMessage) return std::nullopt;
  std::optional<std::vector<ProtobufField>> inner = protobufFields(titleMessage->value);
  if (!inner) return std::nullopt;

  std::vector<std::u32string> texts;
  for (const ProtobufField& field : *inner) {
    if (field.number != 2) continue;
    // Text that is not UTF-8 is dropped and does not count towards the eight; an undecodable title
    // leaves seven and fails below.
    if (std::optional<std::u32string> text = decodeUtf8(field.value)) texts.push_back(std::move(*text));
  }
  static const std::u32string kMarkers[] = {U"a", U"b", U"", U"c", U"d", U"e", U"f", U"g"};
  if (texts.size() != 8) return std::nullopt;
  for (size_t i = 0; i < 8; ++i) {
    // Index 2 is the title's own slot, so it is not compared.
    if (i != 2 && texts[i] != kMarkers[i]) return std::nullopt;
  }

  std::u32string_view title = texts[2];
  while (!title.empty() && platform::isWhiteSpaceOrNewline(title.front())) title.remove_prefix(1);
  while (!title.empty() && platform::isWhiteSpaceOrNewline(title.back())) title.remove_suffix(1);
  if (title.empty()) return std::nullopt;
  std::string encoded = encodeUtf8(title);
  // Measured after trimming and in UTF-8 bytes, not characters.
  if (encoded.size() > kMaximumTitleBytes) return std::nullopt;
  // Runs after trimming, so a line feed at either end is removed but one inside rejects the title.
  for (char32_t scalar : title) {
    if (platform::isControlOrFormat(scalar)) return std::nullopt;
  }
  return encoded;
}

}  // namespace orvalise::archive
