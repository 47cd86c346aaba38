#include "bridge/work/spooled_document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/failure.h"
#include "platform/files/files.h"
#include "platform/files/path.h"
#include "platform/files/write_all.h"

namespace orvalise::bridge {

SpooledDocument::SpooledDocument(const std::string& directory, std::string_view prefix, Written written)
    : path_(platform::appendingPathComponent(directory, std::string(prefix) + platform::randomUuidString())),
      file_(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)),
      written_(std::move(written)) {
  if (!file_) throw PlatformError("Could not create file", path_, errno);
  // 0600 also under a umask that takes the user's own bits away.
  if (::fchmod(file_.get(), 0600) != 0) {
    const int error = errno;
    ::unlink(path_.c_str());
    named_ = false;
    throw PlatformError("Could not create file", path_, error);
  }
  // Opened now, so that what is written can be read before it is complete.
  try {
    reader_ = std::make_shared<const platform::ReadOnlyFile>(platform::ReadOnlyFile::open(path_));
  } catch (...) {
    ::unlink(path_.c_str());
    throw;
  }
}

SpooledDocument::~SpooledDocument() {
  if (named_) ::unlink(path_.c_str());
}

void SpooledDocument::write(std::string_view bytes) {
  if (int error = platform::writeAll(file_.get(), bytes)) throw PlatformError("Could not write file", path_, error);
  length_ += bytes.size();
  if (written_) written_(reader_, length_);
}

std::shared_ptr<const platform::ReadOnlyFile> SpooledDocument::finish() {
  ::unlink(path_.c_str());
  named_ = false;
  file_ = platform::UniqueFd();
  return reader_;
}

}  // namespace orvalise::bridge
