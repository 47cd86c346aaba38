#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace orvalise::testing {

// A private session bus (dbus-daemon with a configuration of our own, so
// that nothing on the machine is activated on it) and, unless asked not to,
// the test tool that owns org.freedesktop.Notifications on it and records
// every notice. Everyone may connect, so a bridge running as another user
// reaches it too. Both end at destruction.
class NotificationRecorder {
 public:
  explicit NotificationRecorder(bool withService = true);
  ~NotificationRecorder();
  NotificationRecorder(const NotificationRecorder&) = delete;
  NotificationRecorder& operator=(const NotificationRecorder&) = delete;

  // DBUS_SESSION_BUS_ADDRESS for a program that should use this bus.
  const std::string& address() const { return address_; }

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

 private:
  std::vector<std::map<std::string, std::string>> events() const;
  static bool itemExistsHere(const std::string& path);

  ScratchDir directory_;
  std::string address_;
  std::string log_;
  std::unique_ptr<Child> daemon_;
  std::unique_ptr<Child> recorder_;
};

// "Authorization: Bearer T" and its CR LF, for extra header lines.
std::string bearer(const std::string& token);

// Pairs the way the web app does, with the bridge on 127.0.0.1:48117: asks
// for a pairing, reads the code from the recorder, sends it and returns the
// token. Fails the test (and returns "") when any step does not work.
std::string pairBrowser(const NotificationRecorder& notices, const std::string& origin);

}  // namespace orvalise::testing
