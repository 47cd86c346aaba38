/*
 * Compares places in the file system by device and inode, so links and different spellings do not
 * matter. Both public functions look paths up through directoryStatus: a missing path comes back
 * as nothing, which they turn into false, and other errors throw. One then compares the last
 * components as text, the other climbs from the inner directory towards the root.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/failure.h"
#include "platform/files/directory_entry.h"
#include "platform/files/path.h"

namespace orvalise::platform {
namespace {

std::optional<struct stat> directoryStatus(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return st;
  if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
  throw PlatformError("Could not read the attributes of", path, errno);
}

bool sameName(const std::string& directory, const std::string& a, const std::string& b) {
  if (a == b) return true;
#if defined(_PC_CASE_SENSITIVE)
  // APFS and HFS+ are case-insensitive unless formatted otherwise.
  if (::pathconf(directory.c_str(), _PC_CASE_SENSITIVE) == 0) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // Both ends are passed, so names of different length are unequal and neither is read past its
    // end.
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
  // Decided before the second parent is looked at, so an error there cannot throw once the first
  // is missing.
  if (!first) return false;
  std::optional<struct stat> second = directoryStatus(parentB);
  if (!second || first->st_dev != second->st_dev || first->st_ino != second->st_ino) return false;
  return sameName(parentA, lastPathComponent(a), lastPathComponent(b));
}

bool directoryWithin(const std::string& inner, const std::string& outer) {
  std::optional<struct stat> target = directoryStatus(outer);
  if (!target) return false;
  // Left empty, the path would become "/.." on the first step and the climb would start at the
  // root.
  std::string path = inner.empty() ? "." : inner;
  std::optional<struct stat> current = directoryStatus(path);
  // Without the directory test, a file given as both arguments would match in the first round.
  if (!current || !S_ISDIR(current->st_mode)) return false;
  // Bounded, in case a file system answers ".." strangely: no real tree is
  // this deep.
  for (int depth = 0; depth < 4096; ++depth) {
    // Compared before climbing, so a directory is within itself. For /s/a/b in /s the third round
    // matches, at /s/a/b/../..
    if (current->st_dev == target->st_dev && current->st_ino == target->st_ino) return true;
    // Appending lets the system resolve links first; cutting off the last component would give the
    // parent of the link instead of its target's.
    path += "/..";
    std::optional<struct stat> parent = directoryStatus(path);
    if (!parent) return false;
    // The root is its own parent.
    if (parent->st_dev == current->st_dev && parent->st_ino == current->st_ino) return false;
    current = parent;
  }
  return false;
}

}  // namespace orvalise::platform
