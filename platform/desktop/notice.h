#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/failure.h"

namespace orvalise::platform {

// A short message shown to the person at this computer through the desktop's
// own facility, outside any program's window, so that only someone who sees
// the screen can read it.

// The facility is missing or refused the notice.
class NoticeUnavailable : public Failure {
 public:
  using Failure::Failure;
};

// One notice on screen; withdrawn when destroyed, where the platform allows.
class Notice {
 public:
  virtual ~Notice() = default;
};

class NoticeBoard {
 public:
  virtual ~NoticeBoard() = default;
  // Shows the notice for at most `lasting`; throws NoticeUnavailable. May
  // wait for the desktop: call it off any thread that must not block.
  virtual std::unique_ptr<Notice> show(const std::string& title, const std::string& body,
                                       std::chrono::seconds lasting) = 0;
};

// On Apple a CoreFoundation user notification; elsewhere the freedesktop.org
// notification service on the session bus.
std::unique_ptr<NoticeBoard> desktopNoticeBoard();

}  // namespace orvalise::platform
