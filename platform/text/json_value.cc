/*
 * Parses a whole text into a JsonValue tree and looks up members in it. The reader calls a
 * TreeBuilder method for each event: scalars go straight to put(), while arrays and objects wait
 * on a stack until close() passes them to put() complete. A handler that returns false stops the
 * parse, and parseJson turns that and a syntax error alike into nothing.
 */
#include "platform/text/json_value.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <climits>
#include <utility>

namespace orvalise::platform {
namespace {

JsonValue scalar(JsonValue::Kind kind) {
  JsonValue value;
  value.kind = kind;
  return value;
}

// Builds the tree from rapidjson's events: a stack of the arrays and objects
// still open, and the name each value is to have in its object.
class TreeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeBuilder> {
 public:
  bool Null() { return put(scalar(JsonValue::Kind::null)); }
  bool Bool(bool b) {
    JsonValue value = scalar(JsonValue::Kind::boolean);
    value.boolean = b;
    return put(std::move(value));
  }
  bool Int(int i) { return Int64(i); }
  bool Uint(unsigned u) { return Int64(u); }
  bool Int64(int64_t i) {
    JsonValue value = scalar(JsonValue::Kind::integer);
    value.whole = i;
    return put(std::move(value));
  }
  bool Uint64(uint64_t u) {
    // Values up to 9223372036854775807 stay exact integers; larger ones become a double and may
    // lose low digits.
    if (u <= static_cast<uint64_t>(INT64_MAX)) return Int64(static_cast<int64_t>(u));
    return Double(static_cast<double>(u));
  }
  bool Double(double d) {
    JsonValue value = scalar(JsonValue::Kind::number);
    value.number = d;
    return put(std::move(value));
  }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    JsonValue value = scalar(JsonValue::Kind::string);
    value.text.assign(text, length);
    return put(std::move(value));
  }
  bool StartObject() { return start(JsonValue::Kind::object); }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    name_.assign(text, length);
    return true;
  }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool StartArray() { return start(JsonValue::Kind::array); }
  bool EndArray(rapidjson::SizeType) { return close(); }

  std::optional<JsonValue> result;

 private:
  struct Open {
    JsonValue value;
    std::string name;  // its name in its parent object
  };

  // The pending name is stored with the container because keys read inside it overwrite name_.
  bool start(JsonValue::Kind kind) {
    open_.push_back({scalar(kind), std::move(name_)});
    name_.clear();
    return true;
  }

  // The container leaves the stack and gets its own name back before put(), which then files it in
  // its parent. For {"a":[1]} the finished array is put under "a" in the object.
  bool close() {
    Open done = std::move(open_.back());
    open_.pop_back();
    name_ = std::move(done.name);
    return put(std::move(done.value));
  }

  bool put(JsonValue value) {
    // With nothing open, the value is the root of the document.
    if (open_.empty()) {
      result = std::move(value);
      return true;
    }
    JsonValue& parent = open_.back().value;
    if (parent.kind == JsonValue::Kind::object) {
      for (const std::string& name : parent.names) {
        // Refusing the value ends the parse, so {"a":1,"a":2} yields no document at all.
        if (name == name_) return false;
      }
      // An object's names and items grow together, so one index finds both; member() relies on
      // that.
      parent.names.push_back(std::move(name_));
      name_.clear();
    }
    parent.items.push_back(std::move(value));
    return true;
  }

  std::vector<Open> open_;
  std::string name_;
};

}  // namespace

// The pointer leads into items, so it holds only while this value is neither changed nor
// destroyed.
const JsonValue* JsonValue::member(std::string_view name) const {
  if (kind != Kind::object) return nullptr;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return &items[i];
  }
  return nullptr;
}

std::optional<JsonValue> parseJson(std::string_view text) {
  // The stream is given the length, so the text needs no terminating NUL.
  rapidjson::MemoryStream stream(text.data(), text.size());
  rapidjson::Reader reader;
  TreeBuilder builder;
  // Bounded inputs only (a few KiB here), so the nesting is too.
  if (reader.Parse<rapidjson::kParseFullPrecisionFlag>(stream, builder).IsError()) return std::nullopt;
  return std::move(builder.result);
}

}  // namespace orvalise::platform
