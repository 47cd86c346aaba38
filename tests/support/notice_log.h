#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

namespace orvalise::testing {

// Notices as JSON lines in a file, one for each notice shown or withdrawn:
// what the bridge's test build writes itself (NoticeFile), and what the
// recorder of the desktop's notification service writes for any bridge
// (NotificationRecorder, Linux only).
class NoticeLog {
 public:
  virtual ~NoticeLog() = default;
  NoticeLog(const NoticeLog&) = delete;
  NoticeLog& operator=(const NoticeLog&) = delete;

  // What a bridge's environment must hold for its notices to land here.
  virtual std::map<std::string, std::string> environment() const = 0;

  struct Notice {
    uint32_t id = 0;
    std::string app;
    std::string summary;
    std::string body;
    int32_t timeout = 0;
  };
  std::vector<Notice> shown() const;
  std::vector<uint32_t> closed() const;
  // Waits until more than `before` notices have been shown; the newest.
  std::optional<Notice> waitForNotice(size_t before, std::chrono::milliseconds timeout) const;
  // Waits until the notice was withdrawn.
  bool waitForClose(uint32_t id, std::chrono::milliseconds timeout) const;

  // The six digits of a pairing notice ("482 193\n…" gives "482193").
  static std::string codeOf(const Notice& notice);

 protected:
  NoticeLog() = default;
  // Set by the constructor of each kind.
  std::string log_;

 private:
  std::vector<std::map<std::string, std::string>> events() const;
};

// A file of the test's own where the bridge's test build writes its notices,
// on every system. The released bridge has no such file: given this
// environment it shows nothing at all, its session bus being a socket that
// no one listens on, so that a test never reaches the desktop of the person
// running it.
class NoticeFile : public NoticeLog {
 public:
  NoticeFile();
  std::map<std::string, std::string> environment() const override;

 private:
  ScratchDir directory_;
};

// "Authorization: Bearer T" and its CR LF, for extra header lines.
std::string bearer(const std::string& token);

// Pairs the way the web app does, with the bridge on 127.0.0.1:48117: asks
// for a pairing, reads the code from the notices, sends it and returns the
// token. Fails the test (and returns "") when any step does not work.
std::string pairBrowser(const NoticeLog& notices, const std::string& origin);

}  // namespace orvalise::testing
