/*
 * Runs the guard against tables of Host, Origin and preflight values and checks each verdict or
 * appended field. requestWith builds a request from a plain field list, so a case can leave a
 * field out or repeat it. Each test builds its own guard with the same origin and port 48117, and
 * no state passes between them.
 */
#include "bridge/access/request_guard.h"

#include <gtest/gtest.h>

namespace orvalise::bridge {
namespace {

using Verdict = RequestGuard::Verdict;
constexpr const char* kOrigin = "https://app.example";

// Keeps the order and any duplicates, which lets a test send two Host fields. Method and target
// are fixed, as the guard reads neither.
HttpRequest requestWith(const HeaderFields& fields) {
  HttpRequest request;
  request.method = "GET";
  request.target = request.path = "/v1/status";
  for (const auto& field : fields) request.headers.push_back(field);
  return request;
}

TEST(RequestGuard, AdmitsOnlyTheLoopbackNamesWithThisPort) {
  const RequestGuard guard(kOrigin, 48117);
  const std::pair<const char*, Verdict> hosts[] = {
      {"127.0.0.1:48117", Verdict::admitted},
      {"localhost:48117", Verdict::admitted},
      {"LocalHost:48117", Verdict::admitted},
      {"attacker.example:48117", Verdict::foreignHost},
      {"localhost.attacker.example:48117", Verdict::foreignHost},
      {"127.0.0.1.attacker.example:48117", Verdict::foreignHost},
      {"attacker.example.localhost:48117", Verdict::foreignHost},
      {"localhost:48117.attacker.example", Verdict::foreignHost},
      {"localhost:48117@attacker.example", Verdict::foreignHost},
      {"attacker.example@localhost:48117", Verdict::foreignHost},
      {"localhost.:48117", Verdict::foreignHost},
      {"127.0.0.1:048117", Verdict::foreignHost},
      {"127.0.0.1:48117:48117", Verdict::foreignHost},
      {"127.1:48117", Verdict::foreignHost},
      {"2130706433:48117", Verdict::foreignHost},
      {"[::1]:48117", Verdict::foreignHost},
      {"127.0.0.1", Verdict::foreignHost},
      {"localhost:80", Verdict::foreignHost},
      {":48117", Verdict::foreignHost},
      {"", Verdict::foreignHost},
  };
  // Origin is right in each case, so only Host can change the verdict.
  for (const auto& [host, verdict] : hosts) {
    EXPECT_EQ(guard.check(requestWith({{"Host", host}, {"Origin", kOrigin}})), verdict) << host;
  }
  // A missing Host and a repeated one are both refused, although each copy would pass by itself.
  EXPECT_EQ(guard.check(requestWith({{"Origin", kOrigin}})), Verdict::foreignHost);
  EXPECT_EQ(guard.check(requestWith({{"Host", "127.0.0.1:48117"}, {"Host", "127.0.0.1:48117"}, {"Origin", kOrigin}})),
            Verdict::foreignHost);
}

TEST(RequestGuard, AdmitsOnlyTheWebAppsOriginExactly) {
  const RequestGuard guard(kOrigin, 48117);
  // Host is right throughout, which takes check past its first verdict. The comparison is of
  // bytes, so a trailing slash, a capital letter or the default port written out is enough for a
  // refusal.
  for (const char* origin : {"https://app.example/", "https://APP.example", "http://app.example", "null",
                             "https://app.example:443", "https://app.example.attacker.example", ""}) {
    EXPECT_EQ(guard.check(requestWith({{"Host", "127.0.0.1:48117"}, {"Origin", origin}})), Verdict::foreignOrigin)
        << origin;
  }
  EXPECT_EQ(guard.check(requestWith({{"Host", "127.0.0.1:48117"}})), Verdict::foreignOrigin);
  EXPECT_EQ(guard.check(requestWith({{"Host", "127.0.0.1:48117"}, {"Origin", kOrigin}, {"Origin", kOrigin}})),
            Verdict::foreignOrigin);
}

TEST(RequestGuard, PreflightAllowsWhatTheWebAppNeedsAndNoMore) {
  const RequestGuard guard(kOrigin, 48117);
  // Each call starts from an empty list, so the result holds just what this preflight added.
  auto fieldsFor = [&](const HeaderFields& request) {
    HeaderFields fields;
    guard.addPreflightFields(requestWith(request), fields);
    return fields;
  };
  auto has = [](const HeaderFields& fields, const std::string& name, const std::string& value) {
    return std::find(fields.begin(), fields.end(), std::make_pair(name, value)) != fields.end();
  };
  // Compares the name alone, so a field that must be absent is found whatever its value.
  auto named = [](const HeaderFields& fields, const std::string& name) {
    return std::any_of(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; });
  };
  HeaderFields plain = fieldsFor({});
  EXPECT_TRUE(has(plain, "Access-Control-Allow-Methods", "GET, POST, DELETE"));
  EXPECT_TRUE(has(plain, "Access-Control-Max-Age", "600"));
  EXPECT_FALSE(named(plain, "Access-Control-Allow-Headers"));
  EXPECT_FALSE(named(plain, "Access-Control-Allow-Private-Network"));

  // The answer is the same fixed text, whichever of the two names were asked for and in whatever
  // letter case.
  for (const char* requested : {"content-type", "authorization", "Authorization,content-type"}) {
    EXPECT_TRUE(has(fieldsFor({{"Access-Control-Request-Headers", requested}}), "Access-Control-Allow-Headers",
                    "Authorization, Content-Type"))
        << requested;
  }
  // The allowed names are not picked out of a mixed list: the field is dropped altogether, as it
  // is for an empty one.
  for (const char* requested : {"content-type, x-other", "authorization, cookie", ""}) {
    EXPECT_FALSE(named(fieldsFor({{"Access-Control-Request-Headers", requested}}), "Access-Control-Allow-Headers"))
        << requested;
  }
  EXPECT_TRUE(has(fieldsFor({{"Access-Control-Request-Private-Network", "true"}}),
                  "Access-Control-Allow-Private-Network", "true"));
  EXPECT_FALSE(
      named(fieldsFor({{"Access-Control-Request-Private-Network", "false"}}), "Access-Control-Allow-Private-Network"));

  HeaderFields cors;
  guard.addCorsFields(cors);
  EXPECT_TRUE(has(cors, "Access-Control-Allow-Origin", kOrigin));
}

}  // namespace
}  // namespace orvalise::bridge
