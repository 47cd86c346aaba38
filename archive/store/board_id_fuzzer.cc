// libFuzzer target: any operand text either fails cleanly or gives 16 bytes
// whose text form reads back to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "archive/core/errors.h"
#include "archive/store/board_id.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    std::string bytes = orvalise::archive::uuidData(text);
    if (bytes.size() != 16) std::abort();
    std::string canonical = orvalise::archive::uuidTextFromBytes(bytes);
    if (canonical.size() != 36 || orvalise::archive::uuidData(canonical) != bytes) std::abort();
  } catch (const orvalise::archive::CatalogError& error) {
    if (error.description() != "Board UUID is invalid.") std::abort();
  }
  return 0;
}
