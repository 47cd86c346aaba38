#include "platform/text/json.h"

#include <rapidjson/stream.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/failure.h"
#include "platform/process/memory.h"
#include "platform/text/base64.h"
#include "platform/text/shortest_decimal.h"

namespace orvalise::platform {

// RapidJSON's output stream: fixed blocks that are filled and never moved.
// A growing std::string would copy a large document on every doubling and
// touch twice its memory. With a sink there is only one block, handed on and
// refilled whenever the next value does not fit.
struct ChunkedOutput {
  using Ch = char;
  static constexpr size_t kBlock = size_t{16} << 20;
  static constexpr size_t kSinkBlock = size_t{1} << 20;

  struct Block {
    std::unique_ptr<char[]> bytes;
    size_t capacity = 0;
    size_t used = 0;
  };
  std::vector<Block> blocks;
  char* cursor = nullptr;
  char* end = nullptr;
  ByteSink* sink = nullptr;

  // Asked before every value and mark: the room left is checked inline.
  void Reserve(size_t count) {
    if (static_cast<size_t>(end - cursor) < count) grow(count);
  }
  void grow(size_t count) {
    if (sink) {
      handOn();
      // A value larger than a block (a long text) gets a block of its own size.
      if (!blocks.empty() && blocks.back().capacity >= count) return;
      blocks.clear();
      startBlock(std::max(kSinkBlock, count));
      return;
    }
    if (!blocks.empty()) blocks.back().used = static_cast<size_t>(cursor - blocks.back().bytes.get());
    startBlock(std::max(kBlock, count));
    adviseLargeBuffer(cursor, blocks.back().capacity);
  }
  void startBlock(size_t capacity) {
    blocks.push_back({std::unique_ptr<char[]>(new char[capacity]), capacity, 0});
    cursor = blocks.back().bytes.get();
    end = cursor + capacity;
  }
  // The filled part of the one block goes to the sink; the block is refilled.
  void handOn() {
    if (blocks.empty()) return;
    char* start = blocks.back().bytes.get();
    if (cursor > start) sink->write(std::string_view(start, static_cast<size_t>(cursor - start)));
    cursor = start;
  }
  void PutUnsafe(char c) { *cursor++ = c; }
  void Put(char c) {
    Reserve(1);
    *cursor++ = c;
  }
  void Flush() {
    if (!sink && !blocks.empty()) blocks.back().used = static_cast<size_t>(cursor - blocks.back().bytes.get());
  }
};

}  // namespace orvalise::platform

// RapidJSON reserves room once per value and then writes without checks.
namespace rapidjson {
template <>
inline void PutReserve<orvalise::platform::ChunkedOutput>(orvalise::platform::ChunkedOutput& stream, size_t count) {
  stream.Reserve(count);
}
template <>
inline void PutUnsafe<orvalise::platform::ChunkedOutput>(orvalise::platform::ChunkedOutput& stream, char c) {
  stream.PutUnsafe(c);
}
// Indentation in one fill.
template <>
inline void PutN<orvalise::platform::ChunkedOutput, char>(orvalise::platform::ChunkedOutput& stream, char c, size_t n) {
  stream.Reserve(n);
  std::memset(stream.cursor, c, n);
  stream.cursor += n;
}
}  // namespace rapidjson

#include <rapidjson/prettywriter.h>

namespace orvalise::platform {

namespace {

// Whether RapidJSON would write `text` as it is: it escapes only controls,
// quotation marks and backslashes. A table look-up a byte is cheapest for
// the short names and values documents are made of.
constexpr std::array<bool, 256> kEscaped = [] {
  std::array<bool, 256> escaped{};
  for (size_t c = 0; c < 0x20; ++c) escaped[c] = true;
  escaped['"'] = true;
  escaped['\\'] = true;
  return escaped;
}();

bool needsNoEscape(std::string_view text) {
  for (char c : text) {
    if (kEscaped[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

}  // namespace

struct JsonWriter::Impl {
  ChunkedOutput output;
  rapidjson::PrettyWriter<ChunkedOutput> writer{output};
  // For each open object, the last key written.
  struct OpenObject {
    std::string lastKey;
    bool keyWritten = false;
  };
  std::vector<OpenObject> open;

  // A text that needs no escape goes out in one copy, where RapidJSON would
  // check and write it a byte at a time; its punctuation and layout stay
  // RapidJSON's.
  void plainText(std::string_view text) {
    writer.RawValue("", 0, rapidjson::kStringType);
    output.Reserve(text.size() + 2);
    *output.cursor++ = '"';
    std::memcpy(output.cursor, text.data(), text.size());
    output.cursor += text.size();
    *output.cursor++ = '"';
  }
};

JsonWriter::JsonWriter() : impl_(std::make_unique<Impl>()) { impl_->writer.SetIndent(' ', 2); }

JsonWriter::JsonWriter(ByteSink& sink) : JsonWriter() { impl_->output.sink = &sink; }

JsonWriter::~JsonWriter() = default;

void JsonWriter::startObject() {
  impl_->writer.StartObject();
  impl_->open.emplace_back();
}

void JsonWriter::endObject() {
  impl_->writer.EndObject();
  impl_->open.pop_back();
}

void JsonWriter::startArray() { impl_->writer.StartArray(); }
void JsonWriter::endArray() { impl_->writer.EndArray(); }

void JsonWriter::key(std::string_view name) {
  if (impl_->open.empty()) throw std::logic_error("JSON key outside an object");
  Impl::OpenObject& object = impl_->open.back();
  if (object.keyWritten && !(object.lastKey < name)) {
    throw std::logic_error("JSON keys out of order: \"" + std::string(name) + "\" after \"" + object.lastKey + "\"");
  }
  object.lastKey.assign(name);
  object.keyWritten = true;
  if (needsNoEscape(name)) {
    impl_->plainText(name);
  } else {
    impl_->writer.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
  }
}

void JsonWriter::string(std::string_view text) {
  if (needsNoEscape(text)) {
    impl_->plainText(text);
  } else {
    impl_->writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
  }
}

void JsonWriter::base64String(std::string_view bytes) {
  impl_->writer.RawValue("", 0, rapidjson::kStringType);
  ChunkedOutput& out = impl_->output;
  // In whole 3-byte groups, so that padding can only come at the very end and
  // the text equals the encoding in one piece; no piece outgrows a sink block.
  constexpr size_t kGroupBytes = ChunkedOutput::kSinkBlock / 4 * 3;
  out.Put('"');
  while (!bytes.empty()) {
    std::string_view group = bytes.substr(0, kGroupBytes);
    const size_t length = base64Length(group.size());
    out.Reserve(length);
    base64EncodeTo(group, out.cursor);
    out.cursor += length;
    bytes.remove_prefix(group.size());
  }
  out.Put('"');
}

void JsonWriter::int64(int64_t value) { impl_->writer.Int64(value); }
void JsonWriter::uint64(uint64_t value) { impl_->writer.Uint64(value); }

namespace {

// The shortest text that reads back as `value` (RapidJSON's own Grisu2
// sometimes adds a digit), laid out as RapidJSON lays out a double:
// positional up to 21 digits before the point, always with a fraction
// ("2.0"), else "d.ddde-7". Written into `out`, which has room for
// kRealTextRoom bytes; returns its length.
constexpr size_t kRealTextRoom = 64;
size_t realText(double value, char* out) {
  const ShortestDecimal shortest = shortestDecimal(value);
  char* cursor = out;
  auto put = [&](std::string_view text) {
    std::memcpy(cursor, text.data(), text.size());
    cursor += text.size();
  };
  auto zeros = [&](int count) {
    std::memset(cursor, '0', static_cast<size_t>(count));
    cursor += count;
  };
  if (shortest.negative) *cursor++ = '-';
  const std::string_view digits = shortest.digits;
  const int decimals = shortest.decimals;
  const int length = static_cast<int>(digits.size());
  if (digits == "0") {
    put("0.0");
  } else if (decimals > 0 && decimals <= 21) {
    if (length <= decimals) {
      put(digits);
      zeros(decimals - length);
      put(".0");
    } else {
      put(digits.substr(0, static_cast<size_t>(decimals)));
      *cursor++ = '.';
      put(digits.substr(static_cast<size_t>(decimals)));
    }
  } else if (decimals > -6 && decimals <= 0) {
    put("0.");
    zeros(-decimals);
    put(digits);
  } else {
    *cursor++ = digits.front();
    if (length > 1) {
      *cursor++ = '.';
      put(digits.substr(1));
    }
    *cursor++ = 'e';
    cursor = std::to_chars(cursor, out + kRealTextRoom, decimals - 1).ptr;
  }
  return static_cast<size_t>(cursor - out);
}

}  // namespace

void JsonWriter::number(double value) {
  if (!std::isfinite(value)) throw Failure("Could not encode JSON: the number " + std::to_string(value) + " is not finite.");
  char text[kRealTextRoom];
  // A whole number's shortest digits are its own, laid out positionally with
  // a fraction ("2.0").
  if (const std::optional<int64_t> whole = smallWholeNumber(value)) {
    char* cursor = text;
    if (std::signbit(value)) *cursor++ = '-';
    cursor = std::to_chars(cursor, text + kRealTextRoom, *whole < 0 ? -*whole : *whole).ptr;
    *cursor++ = '.';
    *cursor++ = '0';
    impl_->writer.RawValue(text, static_cast<size_t>(cursor - text), rapidjson::kNumberType);
    return;
  }
  impl_->writer.RawValue(text, realText(value, text), rapidjson::kNumberType);
}

void JsonWriter::finish() {
  if (!impl_->output.sink) throw std::logic_error("JSON writer without a sink has nothing to finish");
  if (!impl_->writer.IsComplete()) throw std::logic_error("JSON document is incomplete");
  impl_->output.handOn();
}

std::string JsonWriter::take() {
  if (impl_->output.sink) throw std::logic_error("JSON writer hands its document to a sink");
  impl_->output.Flush();
  std::string text;
  for (const ChunkedOutput::Block& block : impl_->output.blocks) text.append(block.bytes.get(), block.used);
  return text;
}

}  // namespace orvalise::platform
