/*
 * Turns a file extension into a media type by scanning a small fixed table in order, with a
 * generic binary type when no row matches.
 */
#include "bridge/api/content_type.h"

#include <array>
#include <utility>

namespace orvalise::bridge {
namespace {

// The size is written out, so a new row needs it raised too.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes = {{
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"heic", "image/heic"},
    {"heif", "image/heif"},
    {"webp", "image/webp"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"bmp", "image/bmp"},
    {"pdf", "application/pdf"},
    {"mp4", "video/mp4"},
    {"m4v", "video/x-m4v"},
    {"mov", "video/quicktime"},
    {"webm", "video/webm"},
    {"avi", "video/x-msvideo"},
    {"mpg", "video/mpeg"},
}};

}  // namespace

// Matching is exact: "PNG" or ".png" finds no row and gets the fallback.
std::string_view contentTypeFor(std::string_view extension) {
  for (const auto& [known, type] : kTypes) {
    if (known == extension) return type;
  }
  return "application/octet-stream";
}

}  // namespace orvalise::bridge
