/*
 * Turns a log of JSON lines into notices a test can wait for, and drives a browser pairing with
 * their help. The log is read again from its start on each look, so nothing is cached between
 * calls: shown() and closed() filter the parsed events, and the two waits repeat those until the
 * timeout. Whoever waits for a notice must count those already shown before causing it, since that
 * count alone tells new from old.
 */
#include "tests/support/notice_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "tests/fixtures/notice_file_variable.h"
#include "tests/support/loopback_http.h"
#include "tests/support/process.h"

namespace orvalise::testing {

using namespace std::chrono_literals;

std::vector<std::map<std::string, std::string>> NoticeLog::events() const {
  std::vector<std::map<std::string, std::string>> events;
  const std::string text = readFile(log_);
  // A line still being written has no line feed yet: it waits for the next
  // look.
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    nlohmann::json event = nlohmann::json::parse(text.substr(start, end - start));
    std::map<std::string, std::string> fields;
    for (const auto& [key, value] : event.items()) {
      // Values that are not strings become their JSON text, so an id of 7 and an id of "7" both
      // give "7", which std::stoul reads back.
      fields[key] = value.is_string() ? value.get<std::string>() : value.dump();
    }
    events.push_back(std::move(fields));
  }
  return events;
}

std::vector<NoticeLog::Notice> NoticeLog::shown() const {
  std::vector<Notice> notices;
  for (auto& event : events()) {
    // Looking up a missing key adds an empty string, which is why the events are not const; a
    // notify event without an id or timeout then makes the number conversion throw.
    if (event["event"] != "notify") continue;
    notices.push_back({static_cast<uint32_t>(std::stoul(event["id"])), event["app"], event["summary"], event["body"],
                       static_cast<int32_t>(std::stol(event["timeout"]))});
  }
  return notices;
}

std::vector<uint32_t> NoticeLog::closed() const {
  std::vector<uint32_t> ids;
  for (auto& event : events()) {
    if (event["event"] == "close") ids.push_back(static_cast<uint32_t>(std::stoul(event["id"])));
  }
  return ids;
}

std::optional<NoticeLog::Notice> NoticeLog::waitForNotice(size_t before, std::chrono::milliseconds timeout) const {
  std::vector<Notice> notices;
  if (!eventually([&] { return (notices = shown()).size() > before; }, timeout)) return std::nullopt;
  // The newest, not the first past `before`: with before = 2 and four notices shown, the fourth is
  // returned.
  return notices.back();
}

bool NoticeLog::waitForClose(uint32_t id, std::chrono::milliseconds timeout) const {
  return eventually(
      [&] {
        std::vector<uint32_t> ids = closed();
        return std::find(ids.begin(), ids.end(), id) != ids.end();
      },
      timeout);
}

std::string NoticeLog::codeOf(const Notice& notice) { return notice.body.substr(0, 3) + notice.body.substr(4, 3); }

NoticeFile::NoticeFile() {
  log_ = directory_.at("notices.jsonl");
  // readFile throws on a missing file, so an empty one must exist before the first look.
  writeFile(log_, "");
}

std::map<std::string, std::string> NoticeFile::environment() const {
  return {{kNoticeFileVariable, log_}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + directory_.at("no-bus")}};
}

std::string bearer(const std::string& token) { return "Authorization: Bearer " + token + "\r\n"; }

std::string pairBrowser(const NoticeLog& notices, const std::string& origin) {
  constexpr int kPort = 48117;
  // Counted before the request, or a notice shown quickly would pass for an old one and the wait
  // would run out.
  const size_t before = notices.shown().size();
  std::optional<RawHttpReply> started =
      sendRawHttp(kPort, httpRequest("POST", "/v1/pairings", origin, "Content-Length: 0\r\n"));
  EXPECT_TRUE(started && started->status == 201) << (started ? started->head + started->body : "no connection");
  // EXPECT_TRUE records the failure without leaving the function, so this return keeps a bad reply
  // from being parsed.
  if (!started || started->status != 201) return "";
  const std::string id = nlohmann::json::parse(started->body).at("id");
  std::optional<NoticeLog::Notice> notice = notices.waitForNotice(before, 10s);
  EXPECT_TRUE(notice) << "no notice was shown (the released bridge shows its notices on the desktop only)";
  if (!notice) return "";
  const std::string body = R"({"code":")" + NoticeLog::codeOf(*notice) + R"("})";
  std::optional<RawHttpReply> granted = sendRawHttp(
      kPort, httpRequest("POST", "/v1/pairings/" + id + "/token", origin,
                         "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") +
                 body);
  EXPECT_TRUE(granted && granted->status == 201) << (granted ? granted->head + granted->body : "no connection");
  if (!granted || granted->status != 201) return "";
  return nlohmann::json::parse(granted->body).at("token");
}

}  // namespace orvalise::testing
