// The desktop's org.freedesktop.Notifications service on the session bus,
// through sd-bus: Notify shows, CloseNotification withdraws.

#include <systemd/sd-bus.h>

#include <cstring>

#include "platform/desktop/notice.h"

namespace orvalise::platform {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// The desktop answers at once or not at all.
constexpr uint64_t kCallTimeoutMicroseconds = 5'000'000;

struct BusUnref {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusUnref>;

struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// Owns the error's texts until it goes.
struct CallError {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~CallError() { sd_bus_error_free(&error); }
};

[[noreturn]] void unavailable(const char* what, int result, const sd_bus_error* error = nullptr) {
  std::string reason = error && error->message ? error->message : std::strerror(-result);
  throw NoticeUnavailable(std::string("The desktop's notification service cannot be reached (") + what + ": " +
                          reason + ").");
}

class DbusNotice : public Notice {
 public:
  DbusNotice(Bus bus, uint32_t id) : bus_(std::move(bus)), id_(id) {}
  ~DbusNotice() override {
    // Best effort: the notice also ends by itself when its time is up.
    CallError error;
    sd_bus_call_method(bus_.get(), kService, kPath, kInterface, "CloseNotification", &error.error, nullptr, "u", id_);
  }

 private:
  Bus bus_;
  uint32_t id_;
};

class DbusNoticeBoard : public NoticeBoard {
 public:
  std::unique_ptr<Notice> show(const std::string& title, const std::string& body,
                               std::chrono::seconds lasting) override {
    sd_bus* opened = nullptr;
    if (int result = sd_bus_open_user(&opened); result < 0) unavailable("no session bus", result);
    Bus bus(opened);
    // Withdrawing uses the same bus and must not wait longer either.
    sd_bus_set_method_call_timeout(bus.get(), kCallTimeoutMicroseconds);
    sd_bus_message* made = nullptr;
    if (int result = sd_bus_message_new_method_call(bus.get(), &made, kService, kPath, kInterface, "Notify");
        result < 0) {
      unavailable("Notify", result);
    }
    Message call(made);
    const int32_t timeoutMilliseconds = static_cast<int32_t>(lasting.count() * 1000);
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout
    int result = sd_bus_message_append(call.get(), "susssasa{sv}i", "Orvalise", uint32_t{0}, "", title.c_str(),
                                       body.c_str(), 0, 0, timeoutMilliseconds);
    if (result < 0) unavailable("Notify", result);
    CallError error;
    sd_bus_message* replied = nullptr;
    result = sd_bus_call(bus.get(), call.get(), kCallTimeoutMicroseconds, &error.error, &replied);
    if (result < 0) unavailable("Notify", result, &error.error);
    Message reply(replied);
    uint32_t id = 0;
    if (result = sd_bus_message_read(reply.get(), "u", &id); result < 0) unavailable("Notify", result);
    return std::make_unique<DbusNotice>(std::move(bus), id);
  }
};

}  // namespace

std::unique_ptr<NoticeBoard> desktopNoticeBoard() { return std::make_unique<DbusNoticeBoard>(); }

}  // namespace orvalise::platform
