#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvalise::platform {

// A small JSON document read whole, for the bridge's own little inputs (a
// pairing code, the list of paired browsers). rapidjson's DOM header is left
// alone: the compilers of current Macs refuse it.
struct JsonValue {
  using Array = std::vector<JsonValue>;
  // Members in document order; no name twice.
  using Object = std::vector<std::pair<std::string, JsonValue>>;
  std::variant<std::nullptr_t, bool, int64_t, double, std::string, Array, Object> value;

  const std::string* string() const { return std::get_if<std::string>(&value); }
  const int64_t* integer() const { return std::get_if<int64_t>(&value); }
  const Array* array() const { return std::get_if<Array>(&value); }
  const Object* object() const { return std::get_if<Object>(&value); }
  // The member `name` of an object, or nothing.
  const JsonValue* member(std::string_view name) const;
};

// The document in `text`, or nothing when it is not exactly one well-formed
// JSON value (a repeated object key counts as malformed).
std::optional<JsonValue> parseJson(std::string_view text);

}  // namespace orvalise::platform
