#pragma once

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text/json_value.h"
#include "platform/unique_fd.h"

namespace orvalise::bridge {

// The bridge's own state files in Orvalise's configuration directory (the
// paired browsers, the failed pairings): private to the user, each replaced
// whole when it changes, and refused rather than trusted or written over when
// it is not what the bridge wrote.

struct StateFile {
  enum class Status { missing, read, notRegular, foreign, tooLarge, unreadable };
  Status status = Status::missing;
  std::string bytes;  // when read
};

// Reads the file at `path`, opened without following a link and checked
// through the descriptor, so that what is checked is what is read. Another
// user's file is not read; neither is one larger than `maximumBytes`.
StateFile readStateFile(const std::string& path, off_t maximumBytes);

// At start-up: the directory, when there is one, and the file in it, when
// there is one, lose every mode bit beyond 0700 and 0600. Another user's are
// left alone (they are refused when used). Throws PlatformError.
void tightenStateModes(const std::string& directory, const std::string& file);

// The directory, made when missing (parents too) and kept private, and held
// under an exclusive lock so that a bridge and forget-browsers never write
// over each other's changes.
class LockedStateDirectory {
 public:
  explicit LockedStateDirectory(const std::string& path);

 private:
  platform::UniqueFd fd_;  // closing it releases the lock
};

// Proves that a state file can be written in the directory now: the
// directory's checks as LockedStateDirectory makes them, then a hidden file
// created, written, flushed and removed. Throws PlatformError.
void proveStateDirectoryWritable(const std::string& path);

// A state file's document: compact, its "format" and "version" 1 first, a
// line feed after it.
class StateDocument {
 public:
  explicit StateDocument(std::string_view format);
  rapidjson::Writer<rapidjson::StringBuffer>& writer() { return writer_; }
  void text(const char* key, std::string_view value);
  // Ends the document's object.
  std::string finish();

 private:
  rapidjson::StringBuffer buffer_;
  rapidjson::Writer<rapidjson::StringBuffer> writer_{buffer_};
};

// The document in a state file's bytes when it is an object of `format`,
// version 1; nothing otherwise.
std::optional<platform::JsonValue> parseStateDocument(const std::string& bytes, std::string_view format);

// Times in the state files: seconds since 1970 written as
// "2027-01-15T08:00:00Z".
std::string stateTimeText(int64_t seconds);
std::optional<int64_t> parseStateTime(std::string_view text);

}  // namespace orvalise::bridge
