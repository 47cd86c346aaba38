// libFuzzer target: board data is written by another program, so no input may
// crash the title reader, read out of bounds or yield a title that breaks its
// own rules.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "archive/catalog/board_title.h"
#include "archive/store/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  orvalise::archive::protobufFields(bytes);
  std::optional<std::string> title = orvalise::archive::verifiedBoardTitle(bytes);
  if (title) {
    if (title->empty() || title->size() > 1000 || !orvalise::archive::decodeUtf8(*title)) std::abort();
    if (title->front() == ' ' || title->back() == ' ' || title->find('\n') != std::string::npos) std::abort();
  }
  return 0;
}
