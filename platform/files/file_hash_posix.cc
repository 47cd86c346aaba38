#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/failure.h"
#include "platform/files/sha256.h"
#include "platform/process/interruption.h"
#include "platform/unique_fd.h"

namespace orvalise::platform {

std::string hexLower(const uint8_t* bytes, size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(count * 2, '0');
  for (size_t i = 0; i < count; ++i) {
    // The high four bits come first: 0x3a gives "3a".
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return text;
}

std::string sha256Hex(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes.data(), bytes.size());
  Sha256Digest digest = hash.finish();
  return hexLower(digest.data(), digest.size());
}

std::string sha256OfFile(const std::string& path, ByteProgress* progress) {
  return sha256OfFile(ReadOnlyFile::open(path), progress);
}

std::string sha256OfFile(const ReadOnlyFile& file, ByteProgress* progress) {
  constexpr size_t kBlock = 1 << 20;
#if defined(POSIX_FADV_SEQUENTIAL)
  ::posix_fadvise(file.descriptor(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  std::unique_ptr<char[]> buffer(new char[kBlock]);
  Sha256 hash;
  for (uint64_t offset = 0;;) {
    throwIfInterrupted();
    size_t got = file.readAt(offset, buffer.get(), kBlock);
    if (got == 0) break;
    hash.update(buffer.get(), got);
    offset += got;
    if (progress) progress->advance(got);
  }
  Sha256Digest digest = hash.finish();
  return hexLower(digest.data(), digest.size());
}

}  // namespace orvalise::platform
