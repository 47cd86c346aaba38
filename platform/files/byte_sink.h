#pragma once

#include <string_view>

namespace orvalise::platform {

// Where a streamed document goes, block by block as it is made: a new file, an
// HTTP response. A failure is thrown as a Failure value and ends the document;
// whatever the sink already took is then the sink owner's to discard.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void write(std::string_view bytes) = 0;
};

}  // namespace orvalise::platform
