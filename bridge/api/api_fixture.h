#pragma once

// The API over a scratch work directory, fake notices, a fake clipboard and
// a chosen owner of every connection; requests are decided and answered as
// the server would.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "bridge/access/fake_notice_board.h"
#include "bridge/api/bridge_api.h"
#include "bridge/work/identifiers.h"
#include "capture/capture.h"
#include "capture/capture_file.h"
#include "platform/files/files.h"
#include "tests/support/scratch.h"

namespace orvalise::bridge::api_test {

using namespace std::chrono_literals;
inline constexpr const char* kOrigin = "https://app.example";
inline constexpr const char* kToken = "a-paired-browsers-token-of-43-characters-xx";

class FakeClipboard : public platform::Clipboard {
 public:
  explicit FakeClipboard(std::vector<std::pair<std::string, std::string>> flavors) : flavors_(std::move(flavors)) {}
  // Constant, so the clipboard never seems to change between two looks at it.
  int64_t changeCount() override { return 7; }
  std::optional<std::vector<std::string>> types() override {
    std::vector<std::string> names;
    for (const auto& flavor : flavors_) names.push_back(flavor.first);
    return names;
  }
  // The size argument is ignored, and the first flavor wins when a name is listed twice.
  std::optional<std::string> dataForType(const std::string& type, size_t) override {
    for (const auto& flavor : flavors_) {
      if (flavor.first == type) return flavor.second;
    }
    return std::nullopt;
  }

 private:
  std::vector<std::pair<std::string, std::string>> flavors_;
};

struct Answer {
  int status = 0;
  std::string head;
  std::string body;
  std::optional<std::string> field(const std::string& name) const {
    // The leading line break keeps a name from matching the tail of a longer one. The match is
    // case-sensitive, and the 4 added below covers that break, the colon and the space.
    size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return std::nullopt;
    at += name.size() + 4;
    return head.substr(at, head.find("\r\n", at) - at);
  }
};

inline Answer parse(const std::string& text) {
  Answer answer;
  size_t end = text.find("\r\n\r\n");
  // Keeps the line break of the last field, so that field finds an end for it as well.
  answer.head = text.substr(0, end + 2);
  answer.body = text.substr(end + 4);
  // In "HTTP/1.1 200 OK" the status starts at index 9, counted from zero, and is three digits
  // long.
  answer.status = std::stoi(text.substr(9, 3));
  return answer;
}

class Api : public ::testing::Test {
 protected:
  Api()
      : data_(scratch_.at("data"), std::nullopt),
        snapshots_(scratch_.path()),
        browsers_(config_.path(), [this] { return wall_; }),
        desk_(notices_, browsers_),
        api_(
            PeerAccess([this](int) { return owner_(); }, PeerAccess::OnFailure::refuse,
                       [this](const std::string& line) { reported_.push_back(line); }),
            RequestGuard(kOrigin, 48117), data_, snapshots_,
            [this] {
              if (onOpen_) onOpen_();
              if (!clipboard_) throw PlatformError("Could not open", "the clipboard", "no display");
              return std::make_unique<FakeClipboard>(*clipboard_);
            },
            browsers_, desk_) {
    browsers_.add(kToken, kOrigin);
  }

  // The peer verdict is stored in the request here, so a test sets owner_ before it makes the
  // request.
  HttpRequest request(std::string method, std::string target, HeaderFields extra = {},
                      std::string host = "127.0.0.1:48117", std::string origin = kOrigin) {
    HttpRequest request;
    request.method = std::move(method);
    request.target = target;
    request.path = target.substr(0, target.find('?'));
    // An empty host or origin leaves the field out. To send one that is present but empty, pass it
    // in extra.
    if (!host.empty()) request.headers.emplace_back("Host", host);
    if (!origin.empty()) request.headers.emplace_back("Origin", origin);
    if (paired_) request.headers.emplace_back("Authorization", std::string("Bearer ") + kToken);
    for (auto& field : extra) request.headers.push_back(std::move(field));
    // As the server does when the connection opens.
    request.connection = api_.opened(-1);
    return request;
  }

  // Runs the decision the way the server does.
  Answer answer(const HttpRequest& request) { return answerBy(api_, request); }
  static Answer answerBy(BridgeApi& api, const HttpRequest& request) {
    return run(api.decide(request), request.method == "HEAD");
  }

  static Answer run(const Decision& decision, bool head) {
    if (decision.answer) return parse(serializeResponse(*decision.answer, false));
    AnswerBuffer buffer([] {});
    EXPECT_TRUE(buffer.begin());
    {
      // The scope ends the stream's life before the pieces are taken from the buffer.
      ResponseStream stream(buffer, head);
      decision.work(stream);
    }
    std::vector<AnswerBuffer::Piece> pieces;
    buffer.take(pieces);
    std::string text;
    for (const AnswerBuffer::Piece& piece : pieces) {
      if (!piece.file) {
        text += piece.bytes;
        continue;
      }
      std::string content(piece.length, '\0');
      // Cut to the count readAt returns, so a short read shows as a short body and not as padding
      // with zero bytes.
      content.resize(piece.file->readAt(piece.offset, content.data(), content.size()));
      text += content;
    }
    return parse(text);
  }

  // Throws when the body is not JSON or has no "code", which fails the test that asked.
  static std::string code(const Answer& answer) { return nlohmann::json::parse(answer.body).at("code"); }

  testing::ScratchDir scratch_;
  testing::ScratchDir config_;
  DataLocation data_;
  SnapshotRegistry snapshots_;
  std::optional<std::vector<std::pair<std::string, std::string>>> clipboard_;
  FakeNoticeBoard notices_;
  // The paired browsers' clock: when each was made and last used.
  PairedBrowsers::Clock::time_point wall_ = PairedBrowsers::Clock::now();
  PairedBrowsers browsers_;
  PairingDesk desk_;
  std::function<void()> onOpen_;  // runs inside a clipboard job
  // Who is at the other end of every connection.
  std::function<platform::PeerOwner()> owner_ = [] { return platform::PeerOwner::thisUser; };
  std::vector<std::string> reported_;
  BridgeApi api_;
  bool paired_ = true;  // requests carry the token
};

}  // namespace orvalise::bridge::api_test
