#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvalise::bridge {

enum class RouteName {
  status,
  createSnapshot,
  catalog,
  records,
  assets,
  file,
  deleteSnapshot,
  clipboard,
  startPairing,
  redeemPairing,
  forgetPairing,
};

// One route: a method and a path template whose "{name}" segments match any
// one non-empty segment.
struct Route {
  std::string_view method;
  std::string_view path;
  RouteName name;
  // Only for a paired browser: the request must carry one's bearer token.
  bool needsToken = true;
};

// Every route the bridge answers; the API document lists exactly these.
std::span<const Route> routes();

struct RouteMatch {
  enum class Outcome { found, unknownPath, otherMethod };
  Outcome outcome = Outcome::unknownPath;
  const Route* route = nullptr;  // when found
  // The templates' segment values, by parameter name, as sent: nothing is
  // decoded, so "%2e%2e" stays those six characters.
  std::vector<std::pair<std::string_view, std::string>> parameters;
  // The methods of the path, comma-separated, for "Allow".
  std::string allowed;

  const std::string& parameter(std::string_view name) const;
};

// HEAD finds the GET route of the path. Segments are compared exactly: no decoding, no letter case folding, no
// removal of "." or ".." and no empty segments, so every path has one
// reading.
RouteMatch matchRoute(std::string_view method, std::string_view path);

}  // namespace orvalise::bridge
