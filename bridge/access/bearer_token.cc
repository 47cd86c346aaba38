/*
 * Splits the Authorization field at its first space, matches the scheme in any letter case and
 * returns what follows.
 */
#include "bridge/access/bearer_token.h"

namespace orvalise::bridge {

std::optional<std::string> bearerToken(const HttpRequest& request) {
  std::optional<std::string> field = request.single("Authorization");
  if (!field) return std::nullopt;
  const size_t space = field->find(' ');
  if (space == std::string::npos || !equalsIgnoringCase(std::string_view(*field).substr(0, space), "Bearer")) {
    return std::nullopt;
  }
  // Skips any further spaces; a field with nothing but spaces after the scheme yields nothing.
  const size_t start = field->find_first_not_of(' ', space);
  if (start == std::string::npos || field->size() - start > 512) return std::nullopt;
  return field->substr(start);
}

}  // namespace orvalise::bridge
