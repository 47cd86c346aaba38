/*
 * Splits, joins and cleans paths as plain text; currentDirectory alone asks the system.
 * standardizedPath builds a list of the components that remain and writes it out again, while the
 * component functions cut at the last slash after dropping trailing ones.
 */
#include "platform/files/path.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/failure.h"

namespace orvalise::platform {

std::string standardizedPath(std::string_view text, std::string_view workingDirectory) {
  std::string joined;
  if (text.empty() || text.front() != '/') {
    joined.append(workingDirectory);
    joined.push_back('/');
  }
  joined.append(text);

  std::vector<std::string_view> parts;
  std::string_view rest = joined;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // With nothing left to pop the path stays at the root: in "/a/b/../../.." the third ".." has
      // no effect.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return "/";
  std::string result;
  for (std::string_view part : parts) {
    result.push_back('/');
    result.append(part);
  }
  return result;
}

std::string currentDirectory() {
  std::string buffer(4096, '\0');
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) throw PlatformError("Could not read the working directory", ".", errno);
    // ERANGE means the path did not fit, so the buffer grows from 4096 to 8192 bytes and so on.
    buffer.resize(buffer.size() * 2);
  }
  // Cuts at the terminating zero, or the string would keep its unused filler bytes.
  buffer.resize(buffer.find('\0'));
  return buffer;
}

std::string lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  // A path of slashes alone has been trimmed to "/", which is its own last component.
  if (slash == std::string_view::npos || path == "/") return std::string(path);
  return std::string(path.substr(slash + 1));
}

std::string deletingLastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // For "/a" the slash found is the root, and cutting before it would leave an empty string.
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string appendingPathComponent(std::string_view directory, std::string_view name) {
  std::string result(directory);
  if (result.empty() || result.back() != '/') result.push_back('/');
  result.append(name);
  return result;
}

}  // namespace orvalise::platform
