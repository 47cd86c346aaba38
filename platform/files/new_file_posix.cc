#include "platform/files/new_file.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/failure.h"
#include "platform/files/write_all.h"
#include "platform/process/interruption.h"

namespace orvalise::platform {

NewFile::NewFile(std::string path)
    : path_(std::move(path)), file_(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)) {
  if (!file_) throw PlatformError("Could not create file", path_, errno);
}

void NewFile::write(std::string_view bytes) {
  throwIfInterrupted();
  if (int error = writeAll(file_.get(), bytes)) throw PlatformError("Could not write file", path_, error);
}

void NewFile::close() {
  if (file_.close() != 0) throw PlatformError("Could not write file", path_, errno);
}

}  // namespace orvalise::platform
