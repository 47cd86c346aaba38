/*
 * Parses a desktop entry in one forward pass over string views, copying a key and value only when
 * they are stored. The group named by the latest header decides whether a pair is kept, but lines
 * in other groups must still be well formed or the whole text is rejected. Values come back raw,
 * so a caller passes each one to the boolean or the string reader, depending on the type it
 * expects.
 */
#include "platform/desktop/desktop_entry.h"

namespace orvalise::platform {
namespace {

constexpr std::string_view desktopEntryGroup = "Desktop Entry";

// The characters C's isspace counts, without depending on the locale.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmedFront(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view trimmedBack(std::string_view text) {
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// "[name]" with nothing but blanks and tabs after it; nothing when the line
// is no group header at all.
std::optional<std::string_view> groupName(std::string_view line) {
  // The caller passes a line that starts with '[', so a found bracket is at index 1 or later and
  // close - 1 cannot wrap. The first ']' ends the name: "[a]b]" fails because "b]" follows it.
  size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  if (line.find_first_not_of(" \t", close + 1) != std::string_view::npos) return std::nullopt;
  std::string_view name = line.substr(1, close - 1);
  for (char c : name) {
    if (c == '[' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
  }
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace

std::optional<std::map<std::string, std::string>> desktopEntryKeys(std::string_view text) {
  std::map<std::string, std::string> keys;
  std::optional<std::string_view> group;
  bool first = true;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline uses up the rest of the text, which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trimmedFront(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      group = groupName(line);
      if (!group || (first && *group != desktopEntryGroup)) return std::nullopt;
      first = false;
      continue;
    }
    size_t equals = line.find('=');
    // The split is at the first '=', so "a=b=c" gives key "a" and value "b=c".
    if (equals == std::string_view::npos || !group) return std::nullopt;
    std::string_view key = trimmedBack(line.substr(0, equals));
    if (key.empty()) return std::nullopt;
    // Assignment rather than insertion lets a later duplicate win, also across a reopened group.
    if (*group == desktopEntryGroup) keys[std::string(key)] = std::string(trimmedFront(line.substr(equals + 1)));
  }
  if (first) return std::nullopt;  // no group at all
  return keys;
}

std::optional<bool> desktopEntryBoolean(std::string_view value) {
  value = trimmedBack(value);
  if (value == "true" || value == "1") return true;
  if (value == "false" || value == "0") return false;
  return std::nullopt;
}

std::string desktopEntryString(std::string_view value) {
  std::string text;
  text.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      text += value[i];
      continue;
    }
    // Stepping onto the escaped character consumes the pair, so an escaped backslash followed by n
    // yields a backslash and an n, not a newline.
    if (++i == value.size()) break;
    switch (value[i]) {
      case 's': text += ' '; break;
      case 'n': text += '\n'; break;
      case 't': text += '\t'; break;
      case 'r': text += '\r'; break;
      case '\\': text += '\\'; break;
      default:
        text += '\\';
        text += value[i];
    }
  }
  return text;
}

}  // namespace orvalise::platform
