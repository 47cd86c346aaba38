#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/byte_progress.h"
#include "platform/files/read_only_file.h"

namespace orvalise::platform {

// File-system operations on absolute paths. Every failure is a PlatformError
// that names the operation and the path and keeps the system's own text.

enum class ItemKind { regular, directory, symlink, other };

struct ItemInfo {
  ItemKind kind;
  uint64_t size;
  int64_t modifiedSeconds;      // since 1970-01-01 00:00:00 UTC
  int64_t modifiedNanoseconds;  // 0 ..< 1'000'000'000, added to the seconds
  uint64_t inode;
};

// True when something exists at the path; a symbolic link is followed, so a
// dangling link counts as nothing. Never fails: anything that cannot be
// reached counts as nothing.
bool itemExists(const std::string& path);

// What the item itself is (links are not followed), or nothing when no item
// is there.
std::optional<ItemInfo> itemInfo(const std::string& path);

// Whether the item a symbolic link leads to exists. Only "nothing is there"
// (a missing target, a dangling chain of links, a loop) is false; a target
// that cannot be reached, such as one in a directory the user may not search,
// is a PlatformError rather than a guess.
bool linkTargetExists(const std::string& path);

// One directory with the default mode; parents are never created.
void createDirectory(const std::string& path);

// Copies a regular file's content to a path where nothing may exist yet,
// byte for byte: the copy never shares a block with its source (no clone,
// and no in-kernel copy that a file system may turn into one), so that the
// source's own file is never changed by being copied and the copy does not
// depend on it. `from` is opened as ReadOnlyFile opens it. A partly written
// target is removed before the failure is reported. `progress` is told of the
// bytes copied as the copy goes.
void copyFileExclusive(const std::string& from, const std::string& to, ByteProgress* progress = nullptr);
// The same from a file already open, from its start.
void copyFileExclusive(const ReadOnlyFile& from, const std::string& to, ByteProgress* progress = nullptr);

// Renames within one file system and never replaces: an item of any kind at
// `to` (an empty directory, a file, a dangling link) makes it fail.
void moveItemNoReplace(const std::string& from, const std::string& to);

// Removes a directory and everything below it. Symbolic links inside are
// removed, never followed.
void removeTree(const std::string& path);

// Creates the file exclusively (O_CREAT|O_EXCL) and writes exactly `bytes`.
// Nothing existing is ever overwritten; a partly written file is removed.
void writeNewFile(const std::string& path, std::string_view bytes);

// A random (version 4) UUID as 36 characters of upper-case text.
std::string randomUuidString();

}  // namespace orvalise::platform
