#pragma once

#include <optional>
#include <string>

#include "bridge/http/http_request.h"

namespace orvalise::bridge {

// The credentials of the request's only Authorization field when its scheme
// is Bearer; nothing for any other field, a second field, or credentials of
// more than 512 bytes.
std::optional<std::string> bearerToken(const HttpRequest& request);

}  // namespace orvalise::bridge
