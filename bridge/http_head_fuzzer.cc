// libFuzzer target over what a connection's bytes meet first: the head
// parser, the router and the request guard. Properties: nothing crashes; a
// head that arrives in pieces is read exactly as when it arrives whole (the
// server parses again after every piece, so every prefix is either still
// incomplete or gives the same reading); a route found has every parameter
// as one non-empty segment; the guard admits only the exact Host and Origin.
//
// The first byte chooses up to 8 places where the rest is cut.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/access/request_guard.h"
#include "bridge/api/router.h"
#include "bridge/http/http_request.h"

namespace {

using namespace orvalise::bridge;

constexpr std::string_view kOrigin = "http://127.0.0.1:48118";
constexpr int kPort = 48117;

void require(bool holds) {
  if (!holds) std::abort();
}

bool sameReading(const HeadParse& a, const HeadParse& b) {
  if (a.outcome != b.outcome) return false;
  if (a.outcome == HeadParse::Outcome::malformed) return a.problem == b.problem;
  if (a.outcome == HeadParse::Outcome::incomplete) return true;
  return a.headBytes == b.headBytes && a.request.method == b.request.method && a.request.target == b.request.target &&
         a.request.path == b.request.path && a.request.minorVersion == b.request.minorVersion &&
         a.request.headers == b.request.headers;
}

void checkRoute(const HttpRequest& request) {
  RouteMatch match = matchRoute(request.method, request.path);
  if (match.outcome != RouteMatch::Outcome::found) return;
  require(match.route != nullptr);
  size_t placeholders = 0;
  for (size_t at = match.route->path.find('{'); at != std::string_view::npos;
       at = match.route->path.find('{', at + 1)) {
    ++placeholders;
  }
  require(match.parameters.size() == placeholders);
  for (const auto& [name, value] : match.parameters) {
    require(!value.empty() && value.find('/') == std::string::npos);
    require(&match.parameter(name) == &value);
  }
}

void checkGuard(const HttpRequest& request) {
  const RequestGuard guard{std::string(kOrigin), kPort};
  if (guard.check(request) == RequestGuard::Verdict::admitted) {
    const std::optional<std::string> host = request.single("Host");
    require(host && (*host == "127.0.0.1:48117" || equalsIgnoringCase(*host, "localhost:48117")));
    require(request.single("Origin") == std::string(kOrigin));
  }
  HeaderFields fields;
  guard.addCorsFields(fields);
  guard.addPreflightFields(request, fields);
  (void)request.keepAlive();
  if (std::optional<size_t> length = request.readableBodyLength()) {
    require(request.hasBody() && *length >= 1 && *length <= kMaximumBodyBytes);
    require(!request.single("Transfer-Encoding") && !request.headers.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const HeadParse whole = parseRequestHead(text);

  // Cuts spread by the choice byte, each prefix parsed as the server would.
  std::vector<size_t> cuts;
  const size_t pieces = (choice & 7) + 1;
  for (size_t i = 1; i <= pieces; ++i) cuts.push_back(text.size() * i / (pieces + 1) + ((choice >> 3) % 7));
  cuts.push_back(text.size());
  bool decided = false;
  for (size_t cut : cuts) {
    if (cut > text.size()) cut = text.size();
    const HeadParse part = parseRequestHead(text.substr(0, cut));
    if (part.outcome == HeadParse::Outcome::incomplete) {
      require(!decided);
      continue;
    }
    require(sameReading(part, whole));
    decided = true;
  }

  if (whole.outcome == HeadParse::Outcome::complete) {
    require(whole.headBytes <= text.size() && whole.headBytes <= kMaximumHeadBytes);
    require(whole.request.headers.size() <= kMaximumHeaderFields);
    checkRoute(whole.request);
    checkGuard(whole.request);
  }
  return 0;
}
