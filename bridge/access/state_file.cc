#include "bridge/access/state_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/failure.h"
#include "platform/files/files.h"
#include "platform/files/private_directory.h"
#include "platform/files/write_all.h"

namespace orvalise::bridge {
namespace {

// Makes the item at `path`, when it is there and this user's, lose the mode
// bits beyond `mode`.
void tighten(const std::string& path, unsigned mode) {
  // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOFOLLOW makes a link fail with ELOOP,
  // which is skipped below like a missing item.
  platform::UniqueFd item(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!item) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return;
    throw PlatformError("Could not open", path, errno);
  }
  struct stat st;
  if (::fstat(item.get(), &st) != 0) throw PlatformError("Could not read the attributes of", path, errno);
  if (st.st_uid != ::geteuid()) return;
  const unsigned current = st.st_mode & 07777;
  // Bits are only removed: 0755 with mode 0700 becomes 0700, while 0500 stays as it is and fchmod
  // is not called.
  if ((current & ~mode) != 0 && ::fchmod(item.get(), current & mode) != 0) {
    throw PlatformError("Could not make private", path, errno);
  }
}

}  // namespace

StateFile readStateFile(const std::string& path, off_t maximumBytes) {
  StateFile file;
  platform::UniqueFd opened(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  // Only an absent path keeps the status missing; other failures to open, a link among them, come
  // out as notRegular.
  if (!opened && (errno == ENOENT || errno == ENOTDIR)) return file;
  struct stat st;
  if (!opened || ::fstat(opened.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    file.status = StateFile::Status::notRegular;
    return file;
  }
  if (st.st_uid != ::geteuid()) {
    file.status = StateFile::Status::foreign;
  } else if (st.st_size > maximumBytes) {
    file.status = StateFile::Status::tooLarge;
  } else {
    file.bytes.assign(static_cast<size_t>(st.st_size), '\0');
    const ssize_t got = ::pread(opened.get(), file.bytes.data(), file.bytes.size(), 0);
    // A short read, as when the file shrank after fstat, counts as unreadable. bytes then still
    // has its full size, so a caller must look at the status first.
    file.status = got == static_cast<ssize_t>(file.bytes.size()) ? StateFile::Status::read
                                                                 : StateFile::Status::unreadable;
  }
  return file;
}

void tightenStateModes(const std::string& directory, const std::string& file) {
  tighten(directory, 0700);
  tighten(file, 0600);
}

LockedStateDirectory::LockedStateDirectory(const std::string& path) : fd_(platform::openPrivateDirectory(path)) {
  // A signal can interrupt the wait for the lock, so EINTR tries again.
  while (::flock(fd_.get(), LOCK_EX) != 0) {
    if (errno != EINTR) throw PlatformError("Could not lock", path, errno);
  }
}

void proveStateDirectoryWritable(const std::string& path) {
  platform::UniqueFd directory = platform::openPrivateDirectory(path);
  const std::string name = ".orvalise-probe-" + platform::randomUuidString();
  platform::UniqueFd probe(::openat(directory.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!probe) throw PlatformError("Could not write in", path, errno);
  int error = platform::writeAll(probe.get(), "\n");
  if (error == 0 && ::fsync(probe.get()) != 0) error = errno;
  if (probe.close() != 0 && error == 0) error = errno;
  if (::unlinkat(directory.get(), name.c_str(), 0) != 0 && error == 0) error = errno;
  if (error == 0 && ::fsync(directory.get()) != 0) error = errno;
  if (error) throw PlatformError("Could not write in", path, error);
}

StateDocument::StateDocument(std::string_view format) {
  writer_.StartObject();
  text("format", format);
  writer_.Key("version");
  writer_.Int(1);
}

void StateDocument::text(const char* key, std::string_view value) {
  writer_.Key(key);
  writer_.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

std::string StateDocument::finish() {
  writer_.EndObject();
  return std::string(buffer_.GetString(), buffer_.GetSize()) + "\n";
}

std::optional<platform::JsonValue> parseStateDocument(const std::string& bytes, std::string_view format) {
  std::optional<platform::JsonValue> document = platform::parseJson(bytes);
  if (!document || !document->isObject()) return std::nullopt;
  const platform::JsonValue* named = document->member("format");
  const platform::JsonValue* version = document->member("version");
  if (!named || !named->string() || *named->string() != format || !version || !version->integer() ||
      *version->integer() != 1) {
    return std::nullopt;
  }
  return document;
}

std::string stateTimeText(int64_t seconds) {
  const time_t value = static_cast<time_t>(seconds);
  struct tm parts;
  gmtime_r(&value, &parts);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::optional<int64_t> parseStateTime(std::string_view text) {
  // The written form has exactly 20 characters. strptime would also take a one-digit month or day,
  // which this length check refuses.
  if (text.size() != 20) return std::nullopt;
  struct tm parts = {};
  const std::string copy(text);
  const char* end = strptime(copy.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
  if (!end || *end != '\0') return std::nullopt;
  // timegm reads the parts as UTC, matching gmtime_r above; mktime would shift them by the local
  // zone.
  return static_cast<int64_t>(timegm(&parts));
}

}  // namespace orvalise::bridge
