#include <utf8proc.h>

#include "platform/text/character_class.h"

namespace orvalise::platform {
namespace {

utf8proc_category_t category(char32_t scalar) { return utf8proc_category(static_cast<utf8proc_int32_t>(scalar)); }

}  // namespace

bool system_character_class::isWhiteSpaceOrNewline(char32_t scalar) {
  if ((scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x85) return true;
  utf8proc_category_t c = category(scalar);
  return c == UTF8PROC_CATEGORY_ZS || c == UTF8PROC_CATEGORY_ZL || c == UTF8PROC_CATEGORY_ZP;
}

bool system_character_class::isControlOrFormat(char32_t scalar) {
  utf8proc_category_t c = category(scalar);
  return c == UTF8PROC_CATEGORY_CC || c == UTF8PROC_CATEGORY_CF;
}

}  // namespace orvalise::platform
