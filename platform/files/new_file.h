#pragma once

#include <string>
#include <string_view>

#include "platform/files/byte_sink.h"
#include "platform/unique_fd.h"

namespace orvalise::platform {

// A file that did not exist, written block by block as a document is made:
// for a file inside a staged output, which its publication flushes. Throws
// PlatformError "Could not create file" or "Could not write file" naming
// `path`, or Interrupted.
class NewFile : public ByteSink {
 public:
  explicit NewFile(std::string path);
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  void write(std::string_view bytes) override;
  // A failed close is a failed write.
  void close();

 private:
  std::string path_;
  UniqueFd file_;
};

}  // namespace orvalise::platform
