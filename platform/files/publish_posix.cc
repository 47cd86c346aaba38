#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/failure.h"
#include "platform/files/files.h"
#include "platform/files/files_backend.h"
#include "platform/files/path.h"
#include "platform/files/publish.h"
#include "platform/files/write_all.h"
#include "platform/process/interruption.h"

namespace orvalise::platform {
namespace {

// Flushes wait for the device, not for a core: many at once let the file
// system commit them together instead of one journal commit per file (2,000
// new files on ext4: about 0.3 s with 8 threads, 0.1 s with 32).
constexpr size_t kFlushThreads = 32;

int systemLink(const std::string& from, const std::string& to) {
  return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int systemRename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// A directory on a volume without a no-replace rename. A placeholder made
// first would be left at the destination, empty, by a kill between it and
// the rename; a plain rename after a look leaves nothing, and can replace
// only an empty directory made in the instant between the two.
int renameDirectoryIfFree(const std::string& staged, const std::string& destination, const NamingCalls& calls) {
  struct stat st;
  if (::lstat(destination.c_str(), &st) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  int error = calls.rename(staged, destination);
  // What stood there after all: a file or link (ENOTDIR) or a directory with
  // something in it (ENOTEMPTY, or EEXIST on some systems).
  return error == ENOTDIR || error == ENOTEMPTY ? EEXIST : error;
}

// What file systems without a no-replace rename answer: Linux says EINVAL
// (some FUSE and network file systems ENOSYS or EOPNOTSUPP), macOS ENOTSUP
// on volumes without VOL_CAP_INT_RENAME_EXCL (exFAT, some network shares).
bool lacksNoReplaceRename(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

// What file systems without hard links (FAT, exFAT) answer.
bool lacksLinks(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS; }

bool sameItem(const std::string& path, int fd) {
  struct stat atPath, held;
  return ::lstat(path.c_str(), &atPath) == 0 && ::fstat(fd, &held) == 0 && atPath.st_dev == held.st_dev &&
         atPath.st_ino == held.st_ino;
}

struct DirCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

struct TreeItems {
  std::vector<std::string> files;
  std::vector<std::string> directories;  // deepest first, the root not among them
};

// Everything a staged directory holds. It is ours alone, and only files and
// directories are ever made in it.
void collect(const std::string& directory, TreeItems& items) {
  std::unique_ptr<DIR, DirCloser> listing(::opendir(directory.c_str()));
  if (!listing) throw PlatformError("Could not read the directory", directory, errno);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (!entry) {
      if (errno != 0) throw PlatformError("Could not read the directory", directory, errno);
      return;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = appendingPathComponent(directory, name);
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0) throw PlatformError("Could not read the attributes of", path, errno);
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      collect(path, items);
      items.directories.push_back(std::move(path));
    } else if (type == DT_REG) {
      items.files.push_back(std::move(path));
    }
  }
}

int flushToDeviceAt(const std::string& path, int extraFlags) {
  UniqueFd item(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | extraFlags));
  if (!item) return errno;
  return backend::flushToDevice(item.get());
}

// Hands every file to the device, several at a time; a failure is reported
// for the first file in order that had one.
void flushFiles(const std::vector<std::string>& files) {
  std::vector<int> errors(files.size(), 0);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < files.size();) {
      errors[i] = interruptionSignal() ? EINTR : flushToDeviceAt(files[i], 0);
    }
  };
  std::vector<std::thread> helpers;
  for (size_t t = 1; t < std::min(files.size(), kFlushThreads); ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads only make it slower
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  throwIfInterrupted();
  for (size_t i = 0; i < files.size(); ++i) {
    if (errors[i] != 0) throw PlatformError("Could not flush", files[i], errors[i]);
  }
}

// Every file, then every directory below the root deepest first, then the
// root itself on stable storage, which on macOS also empties the drive's
// cache of everything handed over before.
void flushTree(const std::string& root, int rootFd) {
  TreeItems items;
  collect(root, items);
  flushFiles(items.files);
  for (const std::string& directory : items.directories) {
    throwIfInterrupted();
    if (int error = flushToDeviceAt(directory, O_DIRECTORY)) throw PlatformError("Could not flush", directory, error);
  }
  if (int error = backend::flushToStableStorage(rootFd)) throw PlatformError("Could not flush", root, error);
}

// The final name lasts through a crash only once the directory holding it is
// flushed. If that fails, the output is taken back under its hidden name (and
// then removed with it), so that a failed command leaves nothing under the
// final name: but only while the item there is still the one we published.
void flushFinalName(const std::string& destination, const std::string& staged, int stagedFd, StagedKind kind,
                    const NamingCalls& calls) {
  const std::string parent = deletingLastPathComponent(destination);
  UniqueFd directory(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  int error = directory ? backend::flushToStableStorage(directory.get()) : errno;
  // A directory we may write to but not read cannot be opened; flushing its
  // whole file system records the new name too.
  if (!directory && error == EACCES) error = backend::flushFileSystemOf(stagedFd);
  if (error == 0) return;
  if (sameItem(destination, stagedFd)) giveFinalName(destination, staged, kind, calls);
  throw PlatformError("Could not flush", parent, error);
}

// Checked before the final name is given, and never after: once the output
// is under its final name the command has succeeded.
void publishStaged(const std::string& staged, const std::string& destination, int stagedFd, StagedKind kind,
                   const NamingCalls& calls) {
  throwIfInterrupted();
  if (int error = giveFinalName(staged, destination, kind, calls)) {
    throw PlatformError(kind == StagedKind::file ? "Could not create file" : "Could not create directory", destination,
                        error);
  }
  flushFinalName(destination, staged, stagedFd, kind, calls);
}

}  // namespace

const NamingCalls& systemNamingCalls() {
  static constexpr NamingCalls kSystem{backend::renameNoReplace, systemLink, systemRename};
  return kSystem;
}

int giveFinalName(const std::string& staged, const std::string& destination, StagedKind kind,
                  const NamingCalls& calls) {
  int error = calls.renameNoReplace(staged, destination);
  if (!lacksNoReplaceRename(error)) return error;
  if (kind == StagedKind::file) {
    // link(2) never replaces either. The hidden name left over if the unlink
    // fails is a second name of the published file, harmless to delete.
    error = calls.link(staged, destination);
    if (error == 0) ::unlink(staged.c_str());
    if (!lacksLinks(error)) return error;
  } else {
    return renameDirectoryIfFree(staged, destination, calls);
  }
  NameClaim claim;
  if (int claimError = claim.claim(destination, kind)) return claimError;
  return claim.replaceWith(staged, calls);
}

int NameClaim::claim(const std::string& path, StagedKind kind) {
  if (kind == StagedKind::file) {
    placeholder_ = UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!placeholder_) return errno;
  } else {
    if (::mkdir(path.c_str(), 0700) != 0) return errno;
    placeholder_ = UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!placeholder_) {
      int error = errno;
      ::rmdir(path.c_str());
      return error;
    }
  }
  path_ = path;
  kind_ = kind;
  return 0;
}

NameClaim::~NameClaim() {
  if (path_.empty() || consumed_ || !stillOurs()) return;
  // A directory that someone filled meanwhile stays: rmdir refuses it.
  if (kind_ == StagedKind::file) ::unlink(path_.c_str());
  else ::rmdir(path_.c_str());
}

bool NameClaim::stillOurs() const {
  struct stat atName;
  if (!sameItem(path_, placeholder_.get()) || ::lstat(path_.c_str(), &atName) != 0) return false;
  return kind_ == StagedKind::file ? S_ISREG(atName.st_mode) && atName.st_size == 0 : S_ISDIR(atName.st_mode);
}

int NameClaim::replaceWith(const std::string& staged, const NamingCalls& calls) {
  if (path_.empty()) return ENOENT;
  if (!stillOurs()) return EEXIST;
  // Between this check and the rename lies the one moment that no call can
  // guard on such a file system: an item put in place of our placeholder just
  // then would be replaced. Only a process that deletes a file it did not
  // make, at that very moment, can get there. A non-empty directory is safe
  // even then: rename refuses to replace it.
  if (int error = calls.rename(staged, path_)) return error;
  consumed_ = true;
  return 0;
}

StagedDirectory::StagedDirectory(std::string destination, std::string_view prefix, const NamingCalls& calls)
    : destination_(std::move(destination)), calls_(calls) {
  path_ = appendingPathComponent(deletingLastPathComponent(destination_), std::string(prefix) + randomUuidString());
  if (::mkdir(path_.c_str(), 0777) != 0) throw PlatformError("Could not create directory", destination_, errno);
  directory_ = UniqueFd(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!directory_) {
    int error = errno;
    ::rmdir(path_.c_str());
    throw PlatformError("Could not create directory", destination_, error);
  }
}

StagedDirectory::~StagedDirectory() {
  if (published_) return;
  try {
    removeTree(path_);
  } catch (const Failure&) {
    // The failure that brought us here is the one worth reporting.
  }
}

void StagedDirectory::publish() {
  try {
    flushTree(path_, directory_.get());
    publishStaged(path_, destination_, directory_.get(), StagedKind::directory, calls_);
  } catch (const PlatformError& failure) {
    throw renaming(failure);
  }
  published_ = true;
}

PlatformError StagedDirectory::renaming(const PlatformError& failure) const {
  return failure.renaming(path_, destination_);
}

StagedFile::StagedFile(std::string destination, std::string_view prefix, const NamingCalls& calls)
    : destination_(std::move(destination)), prefix_(prefix), calls_(calls) {}

StagedFile::~StagedFile() {
  if (!path_.empty() && !published_) ::unlink(path_.c_str());
}

void StagedFile::create() {
  std::string path = appendingPathComponent(deletingLastPathComponent(destination_), prefix_ + randomUuidString());
  file_ = UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file_) throw PlatformError("Could not create file", destination_, errno);
  path_ = std::move(path);
}

void StagedFile::write(std::string_view bytes) {
  throwIfInterrupted();
  if (!file_) create();
  if (int error = writeAll(file_.get(), bytes)) throw PlatformError("Could not write file", destination_, error);
  written_ += bytes.size();
  if (written_ - writebackFrom_ >= backend::kWritebackStep) {
    backend::startWriteback(file_.get(), static_cast<off_t>(writebackFrom_), static_cast<off_t>(written_ - writebackFrom_));
    writebackFrom_ = written_;
  }
}

void StagedFile::publish() {
  throwIfInterrupted();
  if (!file_) create();
  if (int error = backend::flushToStableStorage(file_.get())) throw PlatformError("Could not flush", destination_, error);
  publishStaged(path_, destination_, file_.get(), StagedKind::file, calls_);
  published_ = true;
}

void publishNewFile(const std::string& destination, std::string_view prefix, std::string_view bytes) {
  StagedFile file(destination, prefix);
  file.write(bytes);
  file.publish();
}

FlushAhead::FlushAhead(std::vector<std::string> files) {
  try {
    thread_ = std::thread([this, files = std::move(files)] {
      try {
        flushFiles(files);
      } catch (...) {
        failure_ = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    // Without a thread the files are flushed at publication all the same.
  }
}

FlushAhead::~FlushAhead() {
  if (thread_.joinable()) thread_.join();
}

void FlushAhead::finish() {
  if (thread_.joinable()) thread_.join();
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

}  // namespace orvalise::platform
