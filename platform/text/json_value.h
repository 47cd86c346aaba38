#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalise::platform {

// A small JSON document read whole, for the bridge's own little inputs (a
// pairing code, the list of paired browsers). rapidjson's DOM header is left
// alone: the compilers of current Macs refuse it.
struct JsonValue {
  enum class Kind { null, boolean, integer, number, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  int64_t whole = 0;
  double number = 0;
  std::string text;
  // The elements of an array, or the values of an object's members in
  // document order, named by `names`; no name twice.
  std::vector<JsonValue> items;
  std::vector<std::string> names;

  const std::string* string() const { return kind == Kind::string ? &text : nullptr; }
  const int64_t* integer() const { return kind == Kind::integer ? &whole : nullptr; }
  const std::vector<JsonValue>* array() const { return kind == Kind::array ? &items : nullptr; }
  bool isObject() const { return kind == Kind::object; }
  // The member `name` of an object, or nothing.
  const JsonValue* member(std::string_view name) const;
};

// The document in `text`, or nothing when it is not exactly one well-formed
// JSON value (a repeated object key counts as malformed).
std::optional<JsonValue> parseJson(std::string_view text);

}  // namespace orvalise::platform
