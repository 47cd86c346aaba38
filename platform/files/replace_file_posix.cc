#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/failure.h"
#include "platform/files/files.h"
#include "platform/files/files_backend.h"
#include "platform/files/path.h"
#include "platform/files/replace_file.h"
#include "platform/files/write_all.h"
#include "platform/unique_fd.h"

namespace orvalise::platform {
namespace {

// Removes the hidden file unless it was renamed into place.
struct HiddenFile {
  std::string path;
  bool renamed = false;
  ~HiddenFile() {
    if (!renamed) ::unlink(path.c_str());
  }
};

}  // namespace

void replaceFileDurably(const std::string& path, std::string_view bytes, unsigned mode) {
  const std::string directory = deletingLastPathComponent(path);
  // Appended piece by piece: GCC 12 warns (-Wrestrict, wrongly) about a
  // literal put before a temporary string.
  std::string name(1, '.');
  name.append(lastPathComponent(path)).append(1, '.').append(randomUuidString());
  HiddenFile hidden{appendingPathComponent(directory, name)};
  UniqueFd file(::open(hidden.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file) throw PlatformError("Could not create file", hidden.path, errno);
  // The mode exactly, whatever the umask took away.
  if (::fchmod(file.get(), mode) != 0) throw PlatformError("Could not set the mode of", hidden.path, errno);
  if (int error = writeAll(file.get(), bytes)) throw PlatformError("Could not write file", hidden.path, error);
  if (int error = backend::flushToStableStorage(file.get())) throw PlatformError("Could not flush", hidden.path, error);
  if (::rename(hidden.path.c_str(), path.c_str()) != 0) throw PlatformError("Could not replace", path, errno);
  hidden.renamed = true;
  UniqueFd parent(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  int error = parent ? backend::flushToStableStorage(parent.get()) : errno;
  if (error != 0) throw PlatformError("Could not flush", directory, error);
}

}  // namespace orvalise::platform
