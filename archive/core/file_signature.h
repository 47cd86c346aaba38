#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/files/byte_progress.h"

namespace orvalise::archive {

// What a regular file looks like at one moment. Signatures taken before and
// after a copy, and of the copy itself, are the whole proof that the copy is
// faithful and that nothing changed meanwhile.
struct FileSignature {
  uint64_t bytes = 0;
  int64_t modifiedNanoseconds = 0;
  uint64_t inode = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits

  // Compares bytes, modifiedNanoseconds, inode, sha256, in that order.
  bool operator==(const FileSignature&) const = default;
};

// Absent when nothing exists at the path (a dangling link counts as nothing).
// Throws SnapshotError::invalidSource for anything but a regular file, and for
// a modification time that cannot be expressed in 64-bit nanoseconds; passes
// on the platform's failure when the file cannot be inspected or read.
// `progress` is told of the bytes hashed.
std::optional<FileSignature> signature(const std::string& path, platform::ByteProgress* progress = nullptr);

// Copies the file that `before` describes to a new file at `to`, byte for
// byte. The source is opened through the read-only opener and must still be
// the file `before` saw (same inode): a link, FIFO, socket or device put at
// its name fails as signature() does, another file with sourceChanged.
void copyAsSeen(const std::string& from, const FileSignature& before, const std::string& to,
                platform::ByteProgress* progress = nullptr);

// The SHA-256 of the file's content, streamed in 1 MiB blocks.
std::string sha256(const std::string& path);

}  // namespace orvalise::archive
