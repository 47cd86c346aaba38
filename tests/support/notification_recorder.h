#pragma once

#include <map>
#include <memory>
#include <string>

#include "tests/support/notice_log.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace orvalise::testing {

// A private session bus (dbus-daemon with a configuration of our own, so
// that nothing on the machine is activated on it) and, unless asked not to,
// the test tool that owns org.freedesktop.Notifications on it and records
// every notice. Everyone may connect, so a bridge running as another user
// reaches it too. Both end at destruction. Linux only: it is how the
// released bridge's notices are read there.
class NotificationRecorder : public NoticeLog {
 public:
  explicit NotificationRecorder(bool withService = true);
  ~NotificationRecorder() override;

  // DBUS_SESSION_BUS_ADDRESS for a program that should use this bus.
  const std::string& address() const { return address_; }
  std::map<std::string, std::string> environment() const override;

 private:
  static bool itemExistsHere(const std::string& path);

  ScratchDir directory_;
  std::string address_;
  std::unique_ptr<Child> daemon_;
  std::unique_ptr<Child> recorder_;
};

}  // namespace orvalise::testing
