#pragma once

#include <string>

#include "bridge/http/http_request.h"
#include "bridge/http/http_response.h"

namespace orvalise::bridge {

// The checks every request passes before anything else, and the CORS fields
// of every answer to the web app.
class RequestGuard {
 public:
  RequestGuard(std::string allowedOrigin, int port);

  enum class Verdict { admitted, foreignHost, foreignOrigin };
  // The request must carry exactly one Host (or an absolute-form target),
  // naming 127.0.0.1 or localhost
  // (in any letter case) with this port and nothing else, so that a page
  // whose own host name was rebound to 127.0.0.1 is refused; and exactly one
  // Origin, equal to the web app's origin byte for byte.
  Verdict check(const HttpRequest& request) const;

  // The fields every answer to the web app carries.
  void addCorsFields(HeaderFields& fields) const;

  // The fields of the answer to a CORS preflight: the methods, the requested
  // headers when they are among Authorization and Content-Type, the cache
  // time and, when asked for, the permission for a public page to reach this
  // private address.
  void addPreflightFields(const HttpRequest& request, HeaderFields& fields) const;

  const std::string& allowedOrigin() const { return allowedOrigin_; }

 private:
  std::string allowedOrigin_;
  int port_;
};

}  // namespace orvalise::bridge
