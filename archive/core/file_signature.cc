#include "archive/core/file_signature.h"

#include <cerrno>

#include "archive/core/errors.h"
#include "platform/failure.h"
#include "platform/files/files.h"
#include "platform/files/sha256.h"

namespace orvalise::archive {
namespace {

constexpr const char* kUninspectable = "Could not inspect the Freeform source files.";

// Opens what is at the path now, for reading only, without following a link
// or waiting on a FIFO or device. Whatever is no regular file, or not the
// file an earlier look saw, is refused as such; only "nothing is there" is
// absent.
std::optional<platform::ReadOnlyFile> openAsSeen(const std::string& path, uint64_t inode) {
  std::optional<platform::ReadOnlyFile> file;
  try {
    file.emplace(platform::ReadOnlyFile::open(path));
  } catch (const PlatformError& error) {
    if (error.errorNumber() == ENOENT) return std::nullopt;
    // ELOOP: a link was put there; no number at all: the open found no
    // regular file.
    if (error.errorNumber() == ELOOP || error.errorNumber() == 0) {
      throw SnapshotError::invalidSource(std::string(messages::kSourceNotRegular));
    }
    throw;
  }
  if (file->inode() != inode) throw SnapshotError::sourceChanged();
  return file;
}

}  // namespace

std::optional<FileSignature> signature(const std::string& path, platform::ByteProgress* progress) {
  // Only "nothing is there" is absent, a dangling link included. An item that
  // cannot be reached fails with the system's reason: calling it missing would
  // report a file the user cannot read as one that does not exist.
  std::optional<platform::ItemInfo> info = platform::itemInfo(path);
  if (!info) return std::nullopt;
  if (info->kind == platform::ItemKind::symlink && !platform::linkTargetExists(path)) return std::nullopt;
  if (info->kind != platform::ItemKind::regular) throw SnapshotError::invalidSource(std::string(messages::kSourceNotRegular));

  // Whole nanoseconds straight from the file system: finer than a double
  // count of seconds, so fewer changes can hide between two signatures.
  int64_t nanoseconds = 0;
  if (__builtin_mul_overflow(info->modifiedSeconds, int64_t{1'000'000'000}, &nanoseconds) ||
      __builtin_add_overflow(nanoseconds, info->modifiedNanoseconds, &nanoseconds)) {
    throw SnapshotError::invalidSource(kUninspectable);
  }
  // A link that leads to a file is read no further: the open refuses it.
  std::optional<platform::ReadOnlyFile> file = openAsSeen(path, info->inode);
  if (!file) return std::nullopt;
  return FileSignature{info->size, nanoseconds, info->inode, platform::sha256OfFile(*file, progress)};
}

void copyAsSeen(const std::string& from, const FileSignature& before, const std::string& to,
                platform::ByteProgress* progress) {
  std::optional<platform::ReadOnlyFile> file = openAsSeen(from, before.inode);
  if (!file) throw SnapshotError::sourceChanged();
  platform::copyFileExclusive(*file, to, progress);
}

std::string sha256(const std::string& path) { return platform::sha256OfFile(path); }

}  // namespace orvalise::archive
