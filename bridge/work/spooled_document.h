#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/files/byte_sink.h"
#include "platform/files/read_only_file.h"
#include "platform/unique_fd.h"

namespace orvalise::bridge {

// A document written whole into a hidden file of the work directory, to be
// sent from there as it is written or once it is complete. It is never flushed, since it is never
// kept: a document that fits in memory may never reach the disk at all. Its
// name goes as soon as it is complete, or with this object when it is not;
// its bytes go with the last holder of the open file. A failure to write (a
// full disk) throws PlatformError.
class SpooledDocument : public platform::ByteSink {
 public:
  // Told after each write of the file open for reading and how many bytes it
  // now holds; what it throws ends the document as a failed write does.
  using Written = std::function<void(const std::shared_ptr<const platform::ReadOnlyFile>& file, uint64_t length)>;

  // Creates "<directory>/<prefix><random UUID>", readable by the user alone.
  SpooledDocument(const std::string& directory, std::string_view prefix, Written written = {});
  ~SpooledDocument() override;
  SpooledDocument(const SpooledDocument&) = delete;
  SpooledDocument& operator=(const SpooledDocument&) = delete;

  void write(std::string_view bytes) override;
  // The whole document, open for reading; the hidden name is gone.
  std::shared_ptr<const platform::ReadOnlyFile> finish();

 private:
  std::string path_;
  platform::UniqueFd file_;
  std::shared_ptr<const platform::ReadOnlyFile> reader_;
  Written written_;
  uint64_t length_ = 0;
  bool named_ = true;
};

}  // namespace orvalise::bridge
