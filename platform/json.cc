/*
 * Writes pretty-printed JSON through RapidJSON into one std::string and insists that the keys of
 * each object come in strictly ascending order. Two parallel stacks hold, for each object still
 * open, its last key and whether it has one: startObject pushes to both, endObject pops both, and
 * key checks against their tops. The caller closes what it opened and then calls take, which moves
 * the text out.
 */
#include "platform/json.h"

#include <rapidjson/prettywriter.h>

#include <cmath>
#include <stdexcept>

#include "platform/failure.h"

namespace orvalise::platform {
namespace {

// Lets RapidJSON append straight into the std::string that becomes the
// document, so a large document is never held twice.
struct StringOutput {
  using Ch = char;
  std::string text;
  void Put(char c) { text.push_back(c); }
  void Flush() {}
};

}  // namespace

struct JsonWriter::Impl {
  StringOutput output;
  // Declared after output, because it is built with a reference to it and members are built in
  // order of declaration.
  rapidjson::PrettyWriter<StringOutput> writer{output};
  // Last key written in each open object; empty optional-like marker for
  // arrays and for objects without a key yet.
  std::vector<std::string> lastKeys;
  // Kept apart from the key itself, because an empty string is also a valid first key.
  std::vector<bool> keyWritten;
};

JsonWriter::JsonWriter() : impl_(std::make_unique<Impl>()) { impl_->writer.SetIndent(' ', 2); }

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

// Arrays add nothing to the two key stacks; an object inside an array adds its own entries.
void JsonWriter::startArray() { impl_->writer.StartArray(); }
void JsonWriter::endArray() { impl_->writer.EndArray(); }

void JsonWriter::key(std::string_view name) {
  if (impl_->lastKeys.empty()) throw std::logic_error("JSON key outside an object");
  // Strictly less, byte by byte: after "b" both "a" and a second "b" are refused, which rules out
  // duplicates too.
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

void JsonWriter::int64(int64_t value) { impl_->writer.Int64(value); }
void JsonWriter::uint64(uint64_t value) { impl_->writer.Uint64(value); }

void JsonWriter::number(double value) {
  // JSON has no spelling for infinity or NaN.
  if (!std::isfinite(value)) throw Failure("Could not encode JSON: the number " + std::to_string(value) + " is not finite.");
  impl_->writer.Double(value);
}

std::string JsonWriter::take() { return std::move(impl_->output.text); }

}  // namespace orvalise::platform
