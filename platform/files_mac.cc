/*
 * Copies an open file to a new path, and renames without replacing, through macOS's own calls,
 * handing back 0 or an errno value.
 */
#include <copyfile.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/clonefile.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files_backend.h"
#include "platform/unique_fd.h"

namespace orvalise::platform::backend {

int copyToNewFile(int fromFd, unsigned mode, const std::string& to) {
  // A clone on APFS costs no space and no time, and refuses an existing target.
  if (::fclonefileat(fromFd, AT_FDCWD, to.c_str(), 0) == 0) return 0;
  // The bytes are copied only when the volume cannot clone or the target lies on another one; an
  // existing target ends here with EEXIST.
  if (errno != ENOTSUP && errno != EXDEV) return errno;
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!out) return errno;
  int error = ::fcopyfile(fromFd, out.get(), nullptr, COPYFILE_DATA) == 0 ? 0 : errno;
  // Closed by hand because a late write error may surface only now, while it can still be
  // returned.
  if (error == 0 && out.close() != 0) error = errno;
  // Removes only a file that this call created, since O_EXCL refused an existing one.
  if (error != 0) ::unlink(to.c_str());
  return error;
}

int renameNoReplace(const std::string& from, const std::string& to) {
  return ::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0 ? 0 : errno;
}

}  // namespace orvalise::platform::backend
