/*
 * Shows notices by appending JSON lines to a file instead of using a desktop. The board writes a
 * "notify" line and returns a notice that holds the same identifier; destroying that notice writes
 * the matching "close" line. The file is opened anew for each line, so boards and notices share no
 * descriptor, only the path.
 */
#include "platform/desktop/notice_file.h"

#include <fcntl.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/files/write_all.h"
#include "platform/secrets/random_bytes.h"
#include "platform/unique_fd.h"

namespace orvalise::platform {
namespace {

// Appends one line in one write, so lines of notices shown at once stay
// whole. Returns 0 or the errno value.
int appendLine(const std::string& path, const std::string& line) {
  // O_NOFOLLOW makes the open fail if the path's last component is a symbolic link. The mode
  // applies only when the file is created; an existing file keeps its own.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return errno;
  return writeAll(fd.get(), line);
}

// Builds one JSON object: the constructor opens it, each call adds a member in call order, and
// finish() closes it, so finish() must come last and only once.
class Line {
 public:
  Line(const char* event, uint32_t id) {
    writer_.StartObject();
    writer_.Key("event");
    writer_.String(event);
    writer_.Key("id");
    writer_.Uint(id);
  }
  Line& text(const char* key, const std::string& value) {
    writer_.Key(key);
    // The explicit length keeps text after an embedded NUL. The writer escapes line breaks, so a
    // multi-line body still takes up one line of the file.
    writer_.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
    return *this;
  }
  Line& number(const char* key, int64_t value) {
    writer_.Key(key);
    writer_.Int64(value);
    return *this;
  }
  std::string finish() {
    writer_.EndObject();
    return std::string(buffer_.GetString(), buffer_.GetSize()) + "\n";
  }

 private:
  // Declared before writer_, which keeps a reference to it.
  rapidjson::StringBuffer buffer_;
  rapidjson::Writer<rapidjson::StringBuffer> writer_{buffer_};
};

class FileNotice : public Notice {
 public:
  FileNotice(std::string path, uint32_t id) : path_(std::move(path)), id_(id) {}
  // Best effort, as a desktop's withdrawal is.
  ~FileNotice() override { appendLine(path_, Line("close", id_).finish()); }

 private:
  // A copy of its own, so the notice can outlive the board that showed it.
  std::string path_;
  uint32_t id_;
};

class FileNoticeBoard : public NoticeBoard {
 public:
  explicit FileNoticeBoard(std::string path) : path_(std::move(path)) {}

  std::unique_ptr<Notice> show(const std::string& title, const std::string& body,
                               std::chrono::seconds lasting) override {
    // Random, so that the notices of bridges that ran one after another
    // into the same file never share an identifier.
    const uint32_t id = uniformRandom(UINT32_MAX) + 1;
    // The timeout goes out in milliseconds: a `lasting` of 30 seconds is written as 30000.
    const std::string line = Line("notify", id)
                                 .text("app", "Orvalise")
                                 .text("summary", title)
                                 .text("body", body)
                                 .number("timeout", lasting.count() * 1000)
                                 .finish();
    // Throws before a notice exists, so a failed show is not followed by a "close" line.
    if (int error = appendLine(path_, line)) {
      throw NoticeUnavailable("The notice could not be written to \"" + path_ + "\" (" + std::strerror(error) + ").");
    }
    return std::make_unique<FileNotice>(path_, id);
  }

 private:
  std::string path_;
};

}  // namespace

std::unique_ptr<NoticeBoard> fileNoticeBoard(std::string path) {
  return std::make_unique<FileNoticeBoard>(std::move(path));
}

}  // namespace orvalise::platform
