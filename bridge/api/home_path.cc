#include "bridge/api/home_path.h"

namespace orvalise::bridge {
namespace {

bool continuesName(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-' || static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

std::string withoutHome(std::string_view text, std::string_view home) {
  while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
  // The root as home would say nothing private, and "~" everywhere.
  if (home.size() <= 1 || home[0] != '/') return std::string(text);
  std::string result;
  size_t from = 0;
  for (size_t at = text.find(home); at != std::string_view::npos; at = text.find(home, at + 1)) {
    const size_t end = at + home.size();
    // A path starts the text or follows something that is no part of one.
    const bool starts = at == 0 || !continuesName(text[at - 1]);
    const bool whole = end == text.size() || !continuesName(text[end]);
    if (!starts || !whole || at < from) continue;
    result.append(text.substr(from, at - from));
    result += '~';
    from = end;
  }
  result.append(text.substr(from));
  return result;
}

}  // namespace orvalise::bridge
