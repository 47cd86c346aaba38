/*
 * Makes snapshot identifiers and judges the form of identifiers and file names by length and
 * characters alone, so acceptance does not mean that the thing named exists. Both UUID checks
 * share one routine and differ only in the digits they allow.
 */
#include "bridge/work/identifiers.h"

#include <algorithm>

#include "archive/store/ascii_case.h"
#include "platform/files/files.h"

namespace orvalise::bridge {
namespace {

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool isHex(char c) { return isLowerHex(c) || (c >= 'A' && c <= 'F'); }
bool isLowerAlphanumeric(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }

bool isCanonicalUuid(std::string_view text, bool (*isDigit)(char)) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphenPlace ? text[i] != '-' : !isDigit(text[i])) return false;
  }
  return true;
}

}  // namespace

// Lowercased because isSnapshotId() refuses capital digits.
std::string newSnapshotId() { return archive::asciiLowercased(platform::randomUuidString()); }

bool isSnapshotId(std::string_view text) { return isCanonicalUuid(text, isLowerHex); }

bool isBoardId(std::string_view text) { return isCanonicalUuid(text, isHex); }

bool isPreservedFileName(std::string_view text) {
  // 64 digits, a dot and 1 to 12 characters make 66 to 77. Testing the length first also keeps
  // text[64] within range.
  if (text.size() < 66 || text.size() > 77 || text[64] != '.') return false;
  std::string_view digest = text.substr(0, 64);
  std::string_view extension = text.substr(65);
  return std::all_of(digest.begin(), digest.end(), isLowerHex) &&
         std::all_of(extension.begin(), extension.end(), isLowerAlphanumeric);
}

std::string_view extensionOf(std::string_view fileName) {
  // Without a dot the result is empty. It is a view into the argument's characters and must not
  // outlive them.
  size_t dot = fileName.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : fileName.substr(dot + 1);
}

}  // namespace orvalise::bridge
