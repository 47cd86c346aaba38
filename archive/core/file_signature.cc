#include "archive/core/file_signature.h"

#include <cerrno>

#include "archive/core/errors.h"
#include "platform/failure.h"
#include "platform/files/files.h"
#include "platform/files/sha256.h"

namespace orvalise::archive {
namespace {

constexpr const char* kUninspectable = "Could not inspect the Freeform source files.";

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
  try {
    return FileSignature{info->size, nanoseconds, info->inode, platform::sha256OfFile(path, progress)};
  } catch (const PlatformError& error) {
    if (error.errorNumber() == ENOENT) return std::nullopt;
    throw;
  }
}

std::string sha256(const std::string& path) { return platform::sha256OfFile(path); }

}  // namespace orvalise::archive
