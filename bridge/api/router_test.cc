/*
 * Checks route matching in two ways: by walking the route table itself, with placeholders filled
 * in to make real paths, and by hand-written requests. The hand-written ones pin how near misses
 * are told apart, what the allowed list says and that nothing in a path is decoded.
 */
#include "bridge/api/router.h"

#include <gtest/gtest.h>

#include <cstring>

namespace orvalise::bridge {
namespace {

using Outcome = RouteMatch::Outcome;

TEST(Router, FindsEveryRouteWithItsParameters) {
  RouteMatch match = matchRoute("GET", "/v1/snapshots/ID/boards/B/files/N.png");
  ASSERT_EQ(match.outcome, Outcome::found);
  EXPECT_EQ(match.route->name, RouteName::file);
  EXPECT_EQ(match.parameter("id"), "ID");
  EXPECT_EQ(match.parameter("board"), "B");
  EXPECT_EQ(match.parameter("name"), "N.png");
  for (const Route& route : routes()) {
    std::string path(route.path);
    for (const char* parameter : {"{id}", "{board}", "{name}"}) {
      if (size_t at = path.find(parameter); at != std::string::npos) path.replace(at, std::strlen(parameter), "v");
    }
    RouteMatch found = matchRoute(route.method, path);
    ASSERT_EQ(found.outcome, Outcome::found) << path;
    // Compares addresses, not contents: the match must point at the very table entry. It would
    // also fail if a later route took the same method and path.
    EXPECT_EQ(found.route, &route) << path;
  }
}

TEST(Router, TellsUnknownPathsFromOtherMethods) {
  struct Case {
    const char* method;
    const char* path;
    Outcome outcome;
    const char* allowed;
  };
  // Methods are case-sensitive, so "get" counts as another method, and so does OPTIONS, which no
  // route declares. The ".." is an ordinary segment, leaving five segments, a length no template
  // has. An encoded "%2f" doesn't split, so the last path keeps seven segments and fits the file
  // route.
  const Case cases[] = {
      {"POST", "/v1/status", Outcome::otherMethod, "GET, HEAD, OPTIONS"},
      {"HEAD", "/v1/snapshots", Outcome::otherMethod, "POST, OPTIONS"},
      {"get", "/v1/status", Outcome::otherMethod, "GET, HEAD, OPTIONS"},
      {"GET", "/v1/snapshots", Outcome::otherMethod, "POST, OPTIONS"},
      {"GET", "/v1/snapshots/x", Outcome::otherMethod, "DELETE, OPTIONS"},
      {"OPTIONS", "/v1/snapshots/x/catalog", Outcome::otherMethod, "GET, HEAD, OPTIONS"},
      {"GET", "/", Outcome::unknownPath, ""},
      {"GET", "/v1/status/", Outcome::unknownPath, ""},
      {"GET", "/v1//status", Outcome::unknownPath, ""},
      {"GET", "/V1/status", Outcome::unknownPath, ""},
      {"GET", "/v1/snapshots//catalog", Outcome::unknownPath, ""},
      {"GET", "/v1/snapshots/x/../status", Outcome::unknownPath, ""},
      {"GET", "/v1/snapshots/x/boards/y/files/a/b", Outcome::unknownPath, ""},
      {"GET", "/v1/snapshots/x/boards/y/files/..%2f..%2fetc", Outcome::found, ""},
  };
  for (const Case& c : cases) {
    RouteMatch match = matchRoute(c.method, c.path);
    EXPECT_EQ(match.outcome, c.outcome) << c.method << " " << c.path;
    // A found match fills the allowed list as well, so the empty text in the last row is not
    // compared.
    if (c.outcome == Outcome::otherMethod) {
      EXPECT_EQ(match.allowed, c.allowed) << c.path;
    }
  }
}

TEST(Router, HeadFindsTheGetRoutes) {
  for (const Route& route : routes()) {
    // HEAD stands in for GET alone; on other routes it would end as otherMethod.
    if (route.method != "GET") continue;
    std::string path(route.path);
    for (const char* parameter : {"{id}", "{board}", "{name}"}) {
      if (size_t at = path.find(parameter); at != std::string::npos) path.replace(at, std::strlen(parameter), "v");
    }
    RouteMatch found = matchRoute("HEAD", path);
    ASSERT_EQ(found.outcome, Outcome::found) << path;
    EXPECT_EQ(found.route, &route) << path;
  }
}

TEST(Router, DecodesNothing) {
  RouteMatch match = matchRoute("GET", "/v1/snapshots/%2e%2e/catalog");
  ASSERT_EQ(match.outcome, Outcome::found);
  // Had the value been decoded to "..", it could climb out of a directory once used in a file
  // path.
  EXPECT_EQ(match.parameter("id"), "%2e%2e");
}

}  // namespace
}  // namespace orvalise::bridge
