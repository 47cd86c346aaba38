/*
 * Parses JSON text into a JsonValue tree. RapidJSON's reader calls the builder for each token: a
 * scalar goes straight to put, which stores it in the innermost open container, while a container
 * waits on a stack until its end event and is then put into its parent the same way. A value put
 * with nothing open is the root and becomes the result. A handler that returns false stops the
 * parser, and parseJson then returns nothing.
 */
#include "platform/json_value.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace orvalise::platform {
namespace {

// Builds the tree from rapidjson's events: a stack of the arrays and objects
// still open, and the key each value belongs to.
class TreeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeBuilder> {
 public:
  bool Null() { return put(JsonValue{nullptr}); }
  bool Bool(bool b) { return put(JsonValue{b}); }
  bool Int(int i) { return put(JsonValue{int64_t{i}}); }
  bool Uint(unsigned u) { return put(JsonValue{int64_t{u}}); }
  bool Int64(int64_t i) { return put(JsonValue{i}); }
  bool Uint64(uint64_t u) {
    // JsonValue's only integer type is int64_t, so larger numbers become doubles and may lose
    // digits: 18446744073709551615 turns into 18446744073709551616.
    if (u > static_cast<uint64_t>(INT64_MAX)) return put(JsonValue{static_cast<double>(u)});
    return put(JsonValue{static_cast<int64_t>(u)});
  }
  bool Double(double d) { return put(JsonValue{d}); }
  bool String(const char* text, rapidjson::SizeType length, bool) { return put(JsonValue{std::string(text, length)}); }
  bool StartObject() {
    // The key is parked with the container, because the keys inside it overwrite key_ before the
    // container itself is stored.
    open_.push_back({JsonValue{JsonValue::Object{}}, std::move(key_)});
    return true;
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    key_.assign(text, length);
    return true;
  }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool StartArray() {
    open_.push_back({JsonValue{JsonValue::Array{}}, std::move(key_)});
    return true;
  }
  bool EndArray(rapidjson::SizeType) { return close(); }

  std::optional<JsonValue> result;

 private:
  struct Open {
    JsonValue value;
    std::string key;  // where it goes in its parent object
  };

  bool close() {
    // Popped before the put, so that put finds the parent on top; the parked key goes back to key_
    // for it.
    Open done = std::move(open_.back());
    open_.pop_back();
    key_ = std::move(done.key);
    return put(std::move(done.value));
  }

  bool put(JsonValue value) {
    if (open_.empty()) {
      result = std::move(value);
      return true;
    }
    JsonValue& parent = open_.back().value;
    if (auto* array = std::get_if<JsonValue::Array>(&parent.value)) {
      array->push_back(std::move(value));
      return true;
    }
    auto& object = std::get<JsonValue::Object>(parent.value);
    for (const auto& member : object) {
      // In {"a":1,"a":2} the second value is refused here, which ends the whole parse with an
      // error.
      if (member.first == key_) return false;
    }
    object.emplace_back(std::move(key_), std::move(value));
    return true;
  }

  std::vector<Open> open_;
  std::string key_;
};

}  // namespace

// Gives null for a value that is not an object, too. The pointer leads into this tree, so it must
// not outlive it.
const JsonValue* JsonValue::member(std::string_view name) const {
  const Object* members = object();
  if (!members) return nullptr;
  for (const auto& [key, value] : *members) {
    if (key == name) return &value;
  }
  return nullptr;
}

std::optional<JsonValue> parseJson(std::string_view text) {
  rapidjson::MemoryStream stream(text.data(), text.size());
  rapidjson::Reader reader;
  TreeBuilder builder;
  // Bounded input only (at most a few KiB here), so the recursion is too.
  if (reader.Parse<rapidjson::kParseFullPrecisionFlag>(stream, builder).IsError()) return std::nullopt;
  return std::move(builder.result);
}

}  // namespace orvalise::platform
