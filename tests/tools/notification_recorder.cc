// Stands in for the desktop's notification service on a private session bus:
// owns org.freedesktop.Notifications, answers Notify and CloseNotification as
// that interface defines them, and appends every call as one JSON line to
// the file named on its command line,
// after a first line {"event":"ready"} once it owns the name.
//
//   orvalise-test-notification-recorder LOG

#include <signal.h>
#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

namespace {

struct Recorder {
  FILE* log = nullptr;
  uint32_t lastId = 0;

  // dump escapes newlines inside strings, so each call stays on one line. The flush lets a test
  // read the line while this process is still running.
  void record(const nlohmann::json& line) {
    std::fputs((line.dump() + "\n").c_str(), log);
    std::fflush(log);
  }
};

// The arguments are read in signature order, because each read moves the message's position: five
// leading values, then the skipped actions and hints, then the timeout. A negative return makes
// sd-bus answer the caller with an error.
int notify(sd_bus_message* call, void* data, sd_bus_error*) {
  auto* recorder = static_cast<Recorder*>(data);
  const char* app = nullptr;
  uint32_t replaces = 0;
  const char* icon = nullptr;
  const char* summary = nullptr;
  const char* body = nullptr;
  int32_t timeout = 0;
  int result = sd_bus_message_read(call, "susss", &app, &replaces, &icon, &summary, &body);
  if (result >= 0) result = sd_bus_message_skip(call, "asa{sv}");
  if (result >= 0) result = sd_bus_message_read(call, "i", &timeout);
  if (result < 0) return result;
  const uint32_t id = ++recorder->lastId;
  // Recorded before the reply, so a caller that has its id can already find the line in the log.
  recorder->record({{"event", "notify"}, {"id", id}, {"app", app}, {"replaces", replaces}, {"summary", summary},
                    {"body", body}, {"timeout", timeout}});
  return sd_bus_reply_method_return(call, "u", id);
}

// The id is not compared with those handed out; an unknown one is logged and answered the same
// way.
int closeNotification(sd_bus_message* call, void* data, sd_bus_error*) {
  auto* recorder = static_cast<Recorder*>(data);
  uint32_t id = 0;
  if (int result = sd_bus_message_read(call, "u", &id); result < 0) return result;
  recorder->record({{"event", "close"}, {"id", id}});
  return sd_bus_reply_method_return(call, "");
}

int capabilities(sd_bus_message* call, void*, sd_bus_error*) {
  // The 1 is the array's element count, which sd-bus expects before the strings.
  return sd_bus_reply_method_return(call, "as", 1, "body");
}

int serverInformation(sd_bus_message* call, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(call, "ssss", "orvalise-test-notification-recorder", "Orvalise", "1", "1.2");
}

// sd-bus checks a call against these signatures before running its handler, so they must agree
// with what the handlers read and return.
const sd_bus_vtable kMethods[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", notify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("CloseNotification", "u", "", closeNotification, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetCapabilities", "", "as", capabilities, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetServerInformation", "", "ssss", serverInformation, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// Takes a negative errno value, as sd-bus returns; the fopen failure negates errno to match.
int fail(const char* what, int result) {
  std::fprintf(stderr, "notification recorder: %s: %s\n", what, std::strerror(-result));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: orvalise-test-notification-recorder LOG\n", stderr);
    return 2;
  }
  Recorder recorder;
  recorder.log = std::fopen(argv[1], "a");
  if (!recorder.log) return fail("open the log", -errno);
  sd_bus* bus = nullptr;
  if (int result = sd_bus_open_user(&bus); result < 0) return fail("connect to the session bus", result);
  if (int result = sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/Notifications",
                                            "org.freedesktop.Notifications", kMethods, &recorder);
      result < 0) {
    return fail("add the object", result);
  }
  // The object is added first, so a client that sees the name owned finds its methods in place.
  // With flags 0 the request fails if another service holds the name.
  if (int result = sd_bus_request_name(bus, "org.freedesktop.Notifications", 0); result < 0) {
    return fail("own org.freedesktop.Notifications", result);
  }
  recorder.record({{"event", "ready"}});
  for (;;) {
    int result = sd_bus_process(bus, nullptr);
    if (result < 0) return fail("process", result);
    // A positive result means something was processed and more may be queued, so waiting starts
    // only at 0.
    if (result > 0) continue;
    result = sd_bus_wait(bus, UINT64_MAX);
    if (result < 0 && result != -EINTR) return fail("wait", result);
  }
}
