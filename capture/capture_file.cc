#include "capture/capture_file.h"

#include <array>

#include "platform/failure.h"
#include "platform/process/memory.h"

namespace orvalise::capture {
namespace {

// Bytes that cannot stand for themselves inside a JSON string here.
constexpr std::array<bool, 256> kNeedsEscape = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  table['"'] = table['\\'] = table['/'] = true;
  return table;
}();

// Length of the well-formed UTF-8 sequence at `text[at]`, or 0. Overlong
// forms, surrogates and values past U+10FFFF are refused.
size_t sequenceLength(std::string_view text, size_t at) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  size_t length;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

void appendString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t start = 0;
  size_t i = 0;
  // Copies runs of plain characters in one piece; base64 text is almost all
  // plain, and it is the bulk of a capture.
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (!kNeedsEscape[c]) {
        ++i;
        continue;
      }
      out.append(text, start, i - start);
      out += '\\';
      switch (c) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case '\b': out += 'b'; break;
        case '\f': out += 'f'; break;
        case '\n': out += 'n'; break;
        case '\r': out += 'r'; break;
        case '\t': out += 't'; break;
        default:
          out += "u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      start = ++i;
      continue;
    }
    size_t length = sequenceLength(text, i);
    if (length == 0) throw Failure("Capture text is not valid UTF-8.");
    i += length;
  }
  out.append(text, start, i - start);
  out += '"';
}

size_t slashCount(std::string_view text) {
  size_t count = 0;
  for (char c : text) count += c == '/';
  return count;
}

}  // namespace

std::string encodeCapture(const Capture& capture) {
  // Sized up front so that the largest document is built without regrowth:
  // base64 escapes nothing but "/".
  size_t size = 64;
  for (const Flavor& flavor : capture.flavors) {
    size += 32 + flavor.uti.size() * 2 + flavor.base64.size() + slashCount(flavor.base64);
  }
  std::string out;
  out.reserve(size);
  platform::adviseLargeBuffer(out.data(), out.capacity());
  out += "{\"format\":";
  appendString(out, Capture::format);
  out += ",\"version\":";
  out += std::to_string(Capture::version);
  out += ",\"flavors\":[";
  bool first = true;
  for (const Flavor& flavor : capture.flavors) {
    if (!first) out += ',';
    first = false;
    out += "{\"uti\":";
    appendString(out, flavor.uti);
    out += ",\"base64\":";
    appendString(out, flavor.base64);
    out += '}';
  }
  out += "]}";
  return out;
}

}  // namespace orvalise::capture
