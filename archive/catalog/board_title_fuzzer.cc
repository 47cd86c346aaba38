// libFuzzer target: board data is written by another program, so no input may
// crash the title reader, read out of bounds or yield a title that breaks its
// own rules. The title is also held against a plain reading of those rules:
// decoded whole, trimmed, encoded again, each scalar asked of the system's
// tables.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "archive/catalog/board_title.h"
#include "archive/store/utf8.h"
#include "platform/text/character_class.h"

namespace {

namespace classes = orvalise::platform::system_character_class;
using orvalise::archive::decodeUtf8;

std::optional<std::string> plainReading(std::string_view text) {
  std::optional<std::u32string> scalars = decodeUtf8(text);
  if (!scalars) std::abort();  // ill-formed text passed for well-formed
  std::u32string_view title = *scalars;
  while (!title.empty() && classes::isWhiteSpaceOrNewline(title.front())) title.remove_prefix(1);
  while (!title.empty() && classes::isWhiteSpaceOrNewline(title.back())) title.remove_suffix(1);
  if (title.empty()) return std::nullopt;
  std::string encoded = orvalise::archive::encodeUtf8(title);
  if (encoded.size() > 1000) return std::nullopt;
  for (char32_t scalar : title) {
    if (classes::isControlOrFormat(scalar)) return std::nullopt;
  }
  return encoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  orvalise::archive::protobufFields(bytes);
  std::optional<std::string_view> title = orvalise::archive::verifiedBoardTitle(bytes);
  if (title) {
    if (title->empty() || title->size() > 1000 || !decodeUtf8(*title)) std::abort();
    if (title->front() == ' ' || title->back() == ' ' || title->find('\n') != std::string::npos) std::abort();
    if (title->data() < bytes.data() || title->data() + title->size() > bytes.data() + bytes.size()) std::abort();
  }
  // The same bytes as a title text: both readings must agree.
  if (orvalise::archive::isWellFormedUtf8(bytes)) {
    std::optional<std::string_view> shown = orvalise::archive::shownTitle(bytes);
    if (shown != plainReading(bytes)) std::abort();
  }
  return 0;
}
