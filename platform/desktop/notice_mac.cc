// A CoreFoundation user notification: a small non-modal window of the
// system's own, which the process need not wait on.

#include <CoreFoundation/CoreFoundation.h>

#include "platform/desktop/notice.h"

namespace orvalise::platform {
namespace {

// Releases a Core Foundation reference at the end of the scope, including when an exception leaves
// it. Null is allowed and skipped, because CFRelease crashes on it.
template <typename T>
struct Released {
  T value;
  explicit Released(T held) : value(held) {}
  ~Released() {
    if (value) CFRelease(value);
  }
  // A copy would release the same reference a second time.
  Released(const Released&) = delete;
  Released& operator=(const Released&) = delete;
};

// The caller owns the result. It is null when the bytes are not valid UTF-8, which show() turns
// into NoticeUnavailable.
CFStringRef newString(const std::string& text) {
  return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const uint8_t*>(text.data()),
                                 static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
}

// Takes over the caller's reference, which must not be null, and gives it up in the destructor.
class CoreFoundationNotice : public Notice {
 public:
  explicit CoreFoundationNotice(CFUserNotificationRef notification) : notification_(notification) {}
  ~CoreFoundationNotice() override {
    // Takes the window off the screen. Releasing alone would only drop this reference, so
    // cancelling comes first, while it is still valid.
    CFUserNotificationCancel(notification_);
    CFRelease(notification_);
  }

 private:
  CFUserNotificationRef notification_;
};

class CoreFoundationNoticeBoard : public NoticeBoard {
 public:
  std::unique_ptr<Notice> show(const std::string& title, const std::string& body,
                               std::chrono::seconds lasting) override {
    Released<CFStringRef> header(newString(title));
    Released<CFStringRef> message(newString(body));
    if (!header.value || !message.value) throw NoticeUnavailable("The notice's text could not be made.");
    // Keys and values pair up by position, and the count passed below must match both arrays.
    const void* keys[] = {kCFUserNotificationAlertHeaderKey, kCFUserNotificationAlertMessageKey};
    const void* values[] = {header.value, message.value};
    // The type callbacks make the dictionary retain its strings, so it stays valid whatever order
    // the local holders are released in.
    Released<CFDictionaryRef> contents(CFDictionaryCreate(kCFAllocatorDefault, keys, values, 2,
                                                          &kCFTypeDictionaryKeyCallBacks,
                                                          &kCFTypeDictionaryValueCallBacks));
    if (!contents.value) throw NoticeUnavailable("The notice's text could not be made.");
    SInt32 error = 0;
    // Returns at once: nothing here waits for the person to answer it.
    CFUserNotificationRef notification =
        CFUserNotificationCreate(kCFAllocatorDefault, static_cast<CFTimeInterval>(lasting.count()),
                                 kCFUserNotificationNoteAlertLevel, &error, contents.value);
    // Either sign counts as failure. A notification that came with an error is released here
    // because no CoreFoundationNotice will own it.
    if (!notification || error != 0) {
      if (notification) CFRelease(notification);
      throw NoticeUnavailable("The system did not show the notice.");
    }
    return std::make_unique<CoreFoundationNotice>(notification);
  }
};

}  // namespace

std::unique_ptr<NoticeBoard> desktopNoticeBoard() { return std::make_unique<CoreFoundationNoticeBoard>(); }

}  // namespace orvalise::platform
