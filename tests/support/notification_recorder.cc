/*
 * Starts a private message bus and a recorder on it as child processes, and hands out the bus
 * address for the programs under test. The order matters: configuration and log are written first,
 * and the bus gets time to make its socket before the recorder is started. The constructor returns
 * once the recorder has written to the log, or after the wait has failed the test.
 */
#include "tests/support/notification_recorder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace orvalise::testing {

using namespace std::chrono_literals;

NotificationRecorder::NotificationRecorder(bool withService) {
  // Reachable by a bridge that runs as nobody.
  ::chmod(directory_.path().c_str(), 0755);
  const std::string socket = directory_.at("bus");
  address_ = "unix:path=" + socket;
  log_ = directory_.at("notices.jsonl");
  writeFile(directory_.at("bus.conf"),
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <listen>" + address_ + "</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow user=\"*\"/>\n"
            "    <allow send_destination=\"*\"/>\n"
            "    <allow receive_sender=\"*\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n");
  // The wait for the recorder takes any content as its sign of life, so the log must exist and
  // start empty.
  writeFile(log_, "");
  // With --nofork the child is the bus itself, so killing this Child ends the bus.
  daemon_ = std::make_unique<Child>(
      std::vector<std::string>{"dbus-daemon", "--config-file=" + directory_.at("bus.conf"), "--nofork", "--nopidfile"},
      RunOptions{}, true);
  EXPECT_TRUE(eventually([&] { return itemExistsHere(socket); }, 10s)) << "dbus-daemon did not listen";
  ::chmod(socket.c_str(), 0777);
  if (!withService) return;
  RunOptions options;
  options.environment["DBUS_SESSION_BUS_ADDRESS"] = address_;
  recorder_ = std::make_unique<Child>(
      std::vector<std::string>{binary("orvalise-test-notification-recorder"), log_}, options, true);
  EXPECT_TRUE(eventually([&] { return !readFile(log_).empty(); }, 10s)) << "the notification recorder did not start";
}

// Members go in reverse order of declaration: the recorder is killed first, then the bus, and
// their directory is removed after both.
NotificationRecorder::~NotificationRecorder() = default;

bool NotificationRecorder::itemExistsHere(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::map<std::string, std::string> NotificationRecorder::environment() const {
  return {{"DBUS_SESSION_BUS_ADDRESS", address_}};
}

}  // namespace orvalise::testing
