#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvalise::platform {

// Reading a desktop entry (here: an XDG autostart entry) the way GLib's
// key-file reader does, which is what GNOME's session reads autostart entries
// with. freedesktop.org's desktop entry format forbids repeated keys
// and groups and so names no winner; GLib keeps the last value of a repeated
// key and merges a repeated group, and so does this.

// The keys of the "Desktop Entry" group, with their raw values. Nothing when
// the file would not be read at all: a line that is neither blank, a comment,
// a group header nor a key=value pair, a key before the first group, or a
// first group other than "Desktop Entry". Whitespace before a line and around
// "=" does not count; a value keeps its trailing whitespace, a line its
// trailing carriage return does not.
std::optional<std::map<std::string, std::string>> desktopEntryKeys(std::string_view text);

// A boolean value: "true" or "1", "false" or "0", trailing whitespace allowed;
// nothing for anything else, "True" and "yes" included.
std::optional<bool> desktopEntryBoolean(std::string_view value);

// A string value with the escapes \s \n \t \r and \\ resolved; any other
// backslash pair is kept as written, and a backslash at the end is dropped.
std::string desktopEntryString(std::string_view value);

}  // namespace orvalise::platform
