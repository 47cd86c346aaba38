#include "platform/text/json.h"

#include <rapidjson/stream.h>

#include <algorithm>
#include <cmath>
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

  void Reserve(size_t count) {
    if (static_cast<size_t>(end - cursor) >= count) return;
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
}  // namespace rapidjson

#include <rapidjson/prettywriter.h>

namespace orvalise::platform {

struct JsonWriter::Impl {
  ChunkedOutput output;
  rapidjson::PrettyWriter<ChunkedOutput> writer{output};
  // Last key written in each open object; empty optional-like marker for
  // arrays and for objects without a key yet.
  std::vector<std::string> lastKeys;
  std::vector<bool> keyWritten;
};

JsonWriter::JsonWriter() : impl_(std::make_unique<Impl>()) { impl_->writer.SetIndent(' ', 2); }

JsonWriter::JsonWriter(ByteSink& sink) : JsonWriter() { impl_->output.sink = &sink; }

JsonWriter::~JsonWriter() = default;

void JsonWriter::startObject() {
  impl_->writer.StartObject();
  impl_->lastKeys.emplace_back();
  impl_->keyWritten.push_back(false);
}

void JsonWriter::endObject() {
  impl_->writer.EndObject();
  impl_->lastKeys.pop_back();
  impl_->keyWritten.pop_back();
}

void JsonWriter::startArray() { impl_->writer.StartArray(); }
void JsonWriter::endArray() { impl_->writer.EndArray(); }

void JsonWriter::key(std::string_view name) {
  if (impl_->lastKeys.empty()) throw std::logic_error("JSON key outside an object");
  if (impl_->keyWritten.back() && !(impl_->lastKeys.back() < name)) {
    throw std::logic_error("JSON keys out of order: \"" + std::string(name) + "\" after \"" +
                           impl_->lastKeys.back() + "\"");
  }
  impl_->lastKeys.back().assign(name);
  impl_->keyWritten.back() = true;
  impl_->writer.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
}

void JsonWriter::string(std::string_view text) {
  impl_->writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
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
// ("2.0"), else "d.ddde-7".
std::string realText(double value) {
  const ShortestDecimal shortest = shortestDecimal(value);
  const std::string out = shortest.negative ? "-" : "";
  const std::string& digits = shortest.digits;
  const int decimals = shortest.decimals;
  if (digits == "0") return out + "0.0";
  const int length = static_cast<int>(digits.size());
  if (decimals > 0 && decimals <= 21) {
    if (length <= decimals) return out + digits + std::string(static_cast<size_t>(decimals - length), '0') + ".0";
    return out + digits.substr(0, static_cast<size_t>(decimals)) + "." + digits.substr(static_cast<size_t>(decimals));
  }
  if (decimals > -6 && decimals <= 0) return out + "0." + std::string(static_cast<size_t>(-decimals), '0') + digits;
  std::string text = out + digits.substr(0, 1);
  if (length > 1) text += "." + digits.substr(1);
  return text + "e" + std::to_string(decimals - 1);
}

}  // namespace

void JsonWriter::number(double value) {
  if (!std::isfinite(value)) throw Failure("Could not encode JSON: the number " + std::to_string(value) + " is not finite.");
  const std::string text = realText(value);
  impl_->writer.RawValue(text.data(), text.size(), rapidjson::kNumberType);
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
