#include "tests/support/notification_recorder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/loopback_http.h"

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
  writeFile(log_, "");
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
  EXPECT_TRUE(eventually([&] { return !events().empty(); }, 10s)) << "the notification recorder did not start";
}

NotificationRecorder::~NotificationRecorder() = default;

bool NotificationRecorder::itemExistsHere(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::map<std::string, std::string>> NotificationRecorder::events() const {
  std::vector<std::map<std::string, std::string>> events;
  std::ifstream in(log_);
  for (std::string line; std::getline(in, line);) {
    nlohmann::json event = nlohmann::json::parse(line);
    std::map<std::string, std::string> fields;
    for (const auto& [key, value] : event.items()) {
      fields[key] = value.is_string() ? value.get<std::string>() : value.dump();
    }
    events.push_back(std::move(fields));
  }
  return events;
}

std::vector<NotificationRecorder::Notice> NotificationRecorder::shown() const {
  std::vector<Notice> notices;
  for (auto& event : events()) {
    if (event["event"] != "notify") continue;
    notices.push_back({static_cast<uint32_t>(std::stoul(event["id"])), event["app"], event["summary"], event["body"],
                       static_cast<int32_t>(std::stol(event["timeout"]))});
  }
  return notices;
}

std::vector<uint32_t> NotificationRecorder::closed() const {
  std::vector<uint32_t> ids;
  for (auto& event : events()) {
    if (event["event"] == "close") ids.push_back(static_cast<uint32_t>(std::stoul(event["id"])));
  }
  return ids;
}

std::optional<NotificationRecorder::Notice> NotificationRecorder::waitForNotice(
    size_t before, std::chrono::milliseconds timeout) const {
  std::vector<Notice> notices;
  if (!eventually([&] { return (notices = shown()).size() > before; }, timeout)) return std::nullopt;
  return notices.back();
}

bool NotificationRecorder::waitForClose(uint32_t id, std::chrono::milliseconds timeout) const {
  return eventually(
      [&] {
        std::vector<uint32_t> ids = closed();
        return std::find(ids.begin(), ids.end(), id) != ids.end();
      },
      timeout);
}

std::string NotificationRecorder::codeOf(const Notice& notice) {
  return notice.body.substr(0, 3) + notice.body.substr(4, 3);
}

std::string bearer(const std::string& token) { return "Authorization: Bearer " + token + "\r\n"; }

std::string pairBrowser(const NotificationRecorder& notices, const std::string& origin) {
  constexpr int kPort = 48117;
  const size_t before = notices.shown().size();
  std::optional<RawHttpReply> started =
      sendRawHttp(kPort, httpRequest("POST", "/v1/pairings", origin, "Content-Length: 0\r\n"));
  EXPECT_TRUE(started && started->status == 201) << (started ? started->head + started->body : "no connection");
  if (!started || started->status != 201) return "";
  const std::string id = nlohmann::json::parse(started->body).at("id");
  std::optional<NotificationRecorder::Notice> notice = notices.waitForNotice(before, 10s);
  EXPECT_TRUE(notice) << "no notice was shown";
  if (!notice) return "";
  const std::string body = R"({"code":")" + NotificationRecorder::codeOf(*notice) + R"("})";
  std::optional<RawHttpReply> granted = sendRawHttp(
      kPort, httpRequest("POST", "/v1/pairings/" + id + "/token", origin,
                         "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") +
                 body);
  EXPECT_TRUE(granted && granted->status == 201) << (granted ? granted->head + granted->body : "no connection");
  if (!granted || granted->status != 201) return "";
  return nlohmann::json::parse(granted->body).at("token");
}

}  // namespace orvalise::testing
