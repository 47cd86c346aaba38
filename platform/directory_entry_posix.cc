/*
 * Decides whether two paths name one directory entry: the parents are compared by device and
 * inode, then the last components as text. Only the parents are looked up, so the entries may be
 * missing.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/directory_entry.h"
#include "platform/failure.h"
#include "platform/path.h"

namespace orvalise::platform {
namespace {

std::optional<struct stat> directoryStatus(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return st;
  // ENOTDIR means that a component on the way is not a directory, so nothing can exist at the path
  // either.
  if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
  throw PlatformError("Could not read the attributes of", path, errno);
}

bool sameName(const std::string& directory, const std::string& a, const std::string& b) {
  if (a == b) return true;
#if defined(_PC_CASE_SENSITIVE)
  // APFS and HFS+ are case-insensitive unless formatted otherwise.
  if (::pathconf(directory.c_str(), _PC_CASE_SENSITIVE) == 0) {
    // Folds ASCII letters only, so names that differ in the case of an accented letter still count
    // as different.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return lower(x) == lower(y); });
  }
#else
  (void)directory;
#endif
  return false;
}

}  // namespace

bool nameSameEntry(const std::string& a, const std::string& b) {
  const std::string parentA = deletingLastPathComponent(a);
  const std::string parentB = deletingLastPathComponent(b);
  std::optional<struct stat> first = directoryStatus(parentA);
  if (!first) return false;
  std::optional<struct stat> second = directoryStatus(parentB);
  // Inode numbers are unique only within one device, so both numbers must match.
  if (!second || first->st_dev != second->st_dev || first->st_ino != second->st_ino) return false;
  return sameName(parentA, lastPathComponent(a), lastPathComponent(b));
}

}  // namespace orvalise::platform
