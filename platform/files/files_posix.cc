#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/failure.h"
#include "platform/files/files.h"
#include "platform/files/files_backend.h"
#include "platform/files/write_all.h"
#include "platform/process/interruption.h"
#include "platform/unique_fd.h"

namespace orvalise::platform {

bool itemExists(const std::string& path) {
  struct stat st;
  // stat follows links, so a dangling link counts as missing here although itemInfo still reports
  // it. Every failure reads as false, a parent that may not be searched included.
  return ::stat(path.c_str(), &st) == 0;
}

std::optional<ItemInfo> itemInfo(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    // ENOTDIR means that a parent in the path is not a directory, as in "file/below", so nothing
    // can be there either. Other errors leave the question open and throw.
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw PlatformError("Could not read the attributes of", path, errno);
  }
  ItemKind kind = ItemKind::other;
  if (S_ISREG(st.st_mode)) kind = ItemKind::regular;
  else if (S_ISDIR(st.st_mode)) kind = ItemKind::directory;
  else if (S_ISLNK(st.st_mode)) kind = ItemKind::symlink;
#if defined(__APPLE__)
  const struct timespec& modified = st.st_mtimespec;
#else
  const struct timespec& modified = st.st_mtim;
#endif
  return ItemInfo{kind, static_cast<uint64_t>(st.st_size), static_cast<int64_t>(modified.tv_sec),
                  static_cast<int64_t>(modified.tv_nsec), static_cast<uint64_t>(st.st_ino)};
}

void createDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0) throw PlatformError("Could not create directory", path, errno);
}

void copyFileExclusive(const std::string& from, const std::string& to, ByteProgress* progress) {
  throwIfInterrupted();
  copyFileExclusive(ReadOnlyFile::open(from), to, progress);
}

void copyFileExclusive(const ReadOnlyFile& from, const std::string& to, ByteProgress* progress) {
  throwIfInterrupted();
  if (int error = backend::copyToNewFile(from.descriptor(), from.mode(), to, progress)) {
    throwIfInterrupted();
    throw PlatformError("Could not copy \"" + from.path() + "\" to", to, error);
  }
}

void moveItemNoReplace(const std::string& from, const std::string& to) {
  if (int error = backend::renameNoReplace(from, to)) {
    throw PlatformError("Could not move \"" + from + "\" to", to, error);
  }
}

namespace {
int removeEntry(const char* path, const struct stat*, int type, struct FTW*) {
  // FTW_DEPTH delivers a directory as FTW_DP after its contents, when rmdir can succeed. A nonzero
  // return ends the walk and becomes the result of nftw.
  int result = type == FTW_DP ? ::rmdir(path) : ::unlink(path);
  return result == 0 ? 0 : errno;
}
}  // namespace

void removeTree(const std::string& path) {
  // FTW_PHYS: links are reported as links and never entered.
  int result = ::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  // A positive result is the errno value from removeEntry; -1 is a failure of nftw itself, whose
  // reason is in errno.
  if (result != 0) throw PlatformError("Could not remove", path, result > 0 ? result : errno);
}

void writeNewFile(const std::string& path, std::string_view bytes) {
  UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!out) throw PlatformError("Could not create file", path, errno);
  int error = writeAll(out.get(), bytes);
  // Closing can be the first call to report a failed write, so its result counts too.
  if (error == 0 && out.close() != 0) error = errno;
  if (error != 0) {
    ::unlink(path.c_str());
    throw PlatformError("Could not write file", path, error);
  }
}

namespace backend {

int copyByReadWrite(int fromFd, int toFd, ByteProgress* progress) {
  constexpr size_t kBlock = 1 << 20;
  std::unique_ptr<char[]> buffer(new char[kBlock]);
  off_t copied = 0;
  off_t writtenBack = 0;
  for (;;) {
    if (interruptionSignal()) return EINTR;
    ssize_t got = ::pread(fromFd, buffer.get(), kBlock, copied);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return 0;
    if (int error = writeAll(toFd, std::string_view(buffer.get(), static_cast<size_t>(got)))) return error;
    copied += got;
    if (progress) progress->advance(static_cast<uint64_t>(got));
    if (static_cast<uint64_t>(copied - writtenBack) >= kWritebackStep) {
      startWriteback(toFd, writtenBack, copied - writtenBack);
      writtenBack = copied;
    }
  }
}

}  // namespace backend

}  // namespace orvalise::platform
