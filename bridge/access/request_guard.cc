#include "bridge/access/request_guard.h"

#include <algorithm>

namespace orvalise::bridge {

RequestGuard::RequestGuard(std::string allowedOrigin, int port)
    : allowedOrigin_(std::move(allowedOrigin)), port_(port) {}

RequestGuard::Verdict RequestGuard::check(const HttpRequest& request) const {
  // An absolute-form target names the host in place of the Host field.
  std::optional<std::string> host = request.authority.empty() ? request.single("Host") : request.authority;
  std::string suffix(1, ':');
  suffix += std::to_string(port_);
  if (!host || host->size() <= suffix.size() ||
      host->compare(host->size() - suffix.size(), suffix.size(), suffix) != 0) {
    return Verdict::foreignHost;
  }
  const std::string_view name = std::string_view(*host).substr(0, host->size() - suffix.size());
  if (name != "127.0.0.1" && !equalsIgnoringCase(name, "localhost")) return Verdict::foreignHost;
  std::optional<std::string> origin = request.single("Origin");
  if (!origin || *origin != allowedOrigin_) return Verdict::foreignOrigin;
  return Verdict::admitted;
}

void RequestGuard::addCorsFields(HeaderFields& fields) const {
  fields.emplace_back("Access-Control-Allow-Origin", allowedOrigin_);
  // The web app names a download after the file the bridge proposes, waits
  // as long as a refusal asks, and learns how to authenticate.
  fields.emplace_back("Access-Control-Expose-Headers", "Content-Disposition, Retry-After, WWW-Authenticate");
}

void RequestGuard::addPreflightFields(const HttpRequest& request, HeaderFields& fields) const {
  fields.emplace_back("Access-Control-Allow-Methods", "GET, POST, DELETE");
  if (std::optional<std::string> requested = request.single("Access-Control-Request-Headers")) {
    std::vector<std::string_view> names = tokenList(*requested);
    // all_of is true for an empty list, so emptiness is tested apart. One name outside the two, as
    // in "content-type, x-other", leaves the whole field out.
    const bool allowed = !names.empty() && std::all_of(names.begin(), names.end(), [](std::string_view name) {
      return equalsIgnoringCase(name, "Authorization") || equalsIgnoringCase(name, "Content-Type");
    });
    if (allowed) fields.emplace_back("Access-Control-Allow-Headers", "Authorization, Content-Type");
  }
  fields.emplace_back("Access-Control-Max-Age", "600");
  if (std::optional<std::string> privateNetwork = request.single("Access-Control-Request-Private-Network");
      privateNetwork && equalsIgnoringCase(*privateNetwork, "true")) {
    fields.emplace_back("Access-Control-Allow-Private-Network", "true");
  }
}

}  // namespace orvalise::bridge
