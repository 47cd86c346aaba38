/*
 * Computes SHA-256 digests as lower-case hexadecimal text, for bytes in memory and for whole
 * files. Both feed a hash object, finish it once and format the digest through hexLower. Files are
 * streamed in blocks of 1 MiB, so memory use does not grow with their size.
 */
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
  constexpr size_t kBlock = 1 << 20;
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) throw PlatformError("Could not open for reading", path, errno);
#if defined(POSIX_FADV_SEQUENTIAL)
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  // On the heap, as 1 MiB is a lot for a thread's stack.
  std::unique_ptr<char[]> buffer(new char[kBlock]);
  Sha256 hash;
  for (;;) {
    // Comes before each read, the retry after EINTR included.
    throwIfInterrupted();
    ssize_t got = ::read(file.get(), buffer.get(), kBlock);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw PlatformError("Could not read", path, errno);
    }
    if (got == 0) break;
    hash.update(buffer.get(), static_cast<size_t>(got));
    // Counts what was actually read, which may be less than a block.
    if (progress) progress->advance(static_cast<uint64_t>(got));
  }
  Sha256Digest digest = hash.finish();
  return hexLower(digest.data(), digest.size());
}

}  // namespace orvalise::platform
