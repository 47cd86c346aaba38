/*
 * Matches a method and path against a fixed table of templates. The request path is split at its
 * slashes once, then compared with each template segment by segment, collecting parameter values
 * on the way. The search goes through the whole table even after a match, so that the allowed
 * methods of routes sharing a path are all gathered.
 */
#include "bridge/api/router.h"

#include <array>
#include <stdexcept>

namespace orvalise::bridge {
namespace {

// Matches hand out pointers into this table. A row without a fourth value needs a token, so an
// open route must say false.
constexpr std::array kRoutes = {
    Route{"GET", "/v1/status", RouteName::status, false},
    Route{"POST", "/v1/snapshots", RouteName::createSnapshot},
    Route{"DELETE", "/v1/snapshots/{id}", RouteName::deleteSnapshot},
    Route{"GET", "/v1/snapshots/{id}/catalog", RouteName::catalog},
    Route{"GET", "/v1/snapshots/{id}/boards/{board}/records", RouteName::records},
    Route{"POST", "/v1/snapshots/{id}/boards/{board}/assets", RouteName::assets},
    Route{"GET", "/v1/snapshots/{id}/boards/{board}/files/{name}", RouteName::file},
    Route{"POST", "/v1/clipboard", RouteName::clipboard},
    Route{"POST", "/v1/pairings", RouteName::startPairing, false},
    Route{"POST", "/v1/pairings/{id}/token", RouteName::redeemPairing, false},
    Route{"DELETE", "/v1/pairing", RouteName::forgetPairing},
};

// Empty segments are kept: "/v1/status/" gives "v1", "status" and "". A path without a leading
// slash gives no segments, which fits no template here.
std::vector<std::string_view> segmentsOf(std::string_view path) {
  std::vector<std::string_view> segments;
  if (path.empty() || path[0] != '/') return segments;
  path.remove_prefix(1);
  for (;;) {
    size_t slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

bool isParameter(std::string_view segment) {
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// The parameter values when the path fits the template.
std::optional<std::vector<std::pair<std::string_view, std::string>>> fit(std::string_view pathTemplate,
                                                                         const std::vector<std::string_view>& path) {
  std::vector<std::string_view> pattern = segmentsOf(pathTemplate);
  if (pattern.size() != path.size()) return std::nullopt;
  std::vector<std::pair<std::string_view, std::string>> parameters;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // Checked before the parameter case, so "{id}" can't take an empty value.
    if (path[i].empty()) return std::nullopt;
    if (isParameter(pattern[i])) {
      // The name is a view into the static template, but the value is copied, so it outlives the
      // request path.
      parameters.emplace_back(pattern[i].substr(1, pattern[i].size() - 2), path[i]);
    } else if (pattern[i] != path[i]) {
      return std::nullopt;
    }
  }
  return parameters;
}

}  // namespace

std::span<const Route> routes() { return kRoutes; }

const std::string& RouteMatch::parameter(std::string_view name) const {
  for (const auto& [parameterName, value] : parameters) {
    if (parameterName == name) return value;
  }
  throw std::logic_error("no route parameter " + std::string(name));
}

RouteMatch matchRoute(std::string_view method, std::string_view path) {
  RouteMatch match;
  const std::vector<std::string_view> segments = segmentsOf(path);
  for (const Route& route : kRoutes) {
    std::optional<std::vector<std::pair<std::string_view, std::string>>> parameters = fit(route.path, segments);
    if (!parameters) continue;
    if (!match.allowed.empty()) match.allowed += ", ";
    match.allowed += route.method;
    // HEAD is answered as GET without the body.
    if (route.method == "GET") match.allowed += ", HEAD";
    if (route.method == method || (method == "HEAD" && route.method == "GET")) {
      match.outcome = RouteMatch::Outcome::found;
      match.route = &route;
      match.parameters = std::move(*parameters);
    } else if (match.outcome != RouteMatch::Outcome::found) {
      match.outcome = RouteMatch::Outcome::otherMethod;
    }
  }
  // For "/v1/status" the list ends as "GET, HEAD, OPTIONS"; for an unknown path it stays empty.
  if (match.outcome != RouteMatch::Outcome::unknownPath) match.allowed += ", OPTIONS";
  return match;
}

}  // namespace orvalise::bridge
