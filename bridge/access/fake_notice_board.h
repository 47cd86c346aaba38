#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/notice.h"

namespace orvalise::bridge {

// The bridge's unit tests' desktop: remembers every notice and whether it was
// withdrawn, or refuses them all.
class FakeNoticeBoard : public platform::NoticeBoard {
 public:
  struct Shown {
    std::string title;
    std::string body;
    std::chrono::seconds lasting;
    bool withdrawn = false;
  };

  std::unique_ptr<platform::Notice> show(const std::string& title, const std::string& body,
                                         std::chrono::seconds lasting) override {
    if (!available) throw platform::NoticeUnavailable("No notification service.");
    shown.push_back(std::make_shared<Shown>(Shown{title, body, lasting}));
    return std::make_unique<Withdrawing>(shown.back());
  }
  // The code of the latest pairing code's notice, its two groups joined.
  std::string lastCode() const {
    for (auto notice = shown.rbegin(); notice != shown.rend(); ++notice) {
      const std::string& body = (*notice)->body;
      if ((*notice)->title == "Orvalise pairing code") return body.substr(0, 3) + body.substr(4, 3);
    }
    return "no code shown";
  }

  bool available = true;
  std::vector<std::shared_ptr<Shown>> shown;

 private:
  struct Withdrawing : platform::Notice {
    explicit Withdrawing(std::shared_ptr<Shown> notice) : notice(std::move(notice)) {}
    ~Withdrawing() override { notice->withdrawn = true; }
    std::shared_ptr<Shown> notice;
  };
};

}  // namespace orvalise::bridge
