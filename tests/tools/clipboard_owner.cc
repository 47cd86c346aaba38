// Test tool: owns the CLIPBOARD selection of $DISPLAY and serves a fixed list
// of targets until killed.
//
//   orvalise-test-clipboard-owner --ready PATH [options] TARGET=TEXT | TARGET=@FILE | TARGET=*SIZE ...
//
// TARGET=*SIZE serves SIZE bytes of a fixed pattern, made piece by piece, so
// that a flavour of hundreds of MiB costs this tool no memory.
//
//   --ready PATH        created once the clipboard is ours
//   --log PATH          gets a line "finished TARGET" for every INCR transfer
//                       that ran to its end and "abandoned TARGET" for every
//                       one whose requestor window went away part-way
//   --incr-above N      answers larger than N bytes go by INCR (default 262144)
//   --refuse TARGET     listed, but every conversion of it is refused
//   --ignore TARGET     listed, but requests for it are never answered
//   --hand-over-at N    before the N-th answer (counting TARGETS) reaches the
//                       requestor, a second client takes the clipboard over
//                       and serves the same content from then on
//
// TARGETS lists the meta-targets TARGETS, TIMESTAMP and MULTIPLE around the
// served targets, as real owners do.

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/desktop/xcb_handles.h"
#include "platform/files/files.h"

namespace {

using orvalise::platform::xcb::Connection;
using orvalise::platform::xcb::Reply;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "clipboard owner: %s\n", message.c_str());
  std::exit(3);
}

xcb_atom_t intern(xcb_connection_t* c, const std::string& name) {
  Reply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.data()), nullptr));
  if (!reply) fail("cannot intern " + name);
  return reply->atom;
}

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

xcb_window_t makeWindow(xcb_connection_t* c) {
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  return window;
}

// Sets the owner and waits until the server has it.
void takeClipboard(xcb_connection_t* c, xcb_window_t window, xcb_atom_t clipboard) {
  xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
  Reply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr));
  if (!owner || owner->owner != window) fail("could not take the clipboard");
}

// A target's bytes: given, or the pattern of a given size.
struct Content {
  std::string bytes;
  std::optional<size_t> patternSize;

  size_t size() const { return patternSize ? *patternSize : bytes.size(); }
  std::string_view slice(size_t offset, size_t count, std::string& scratch) const {
    if (!patternSize) return std::string_view(bytes).substr(offset, count);
    scratch.resize(count);
    for (size_t i = 0; i < count; ++i) scratch[i] = static_cast<char>((offset + i) % 251);
    return scratch;
  }
};

struct Transfer {
  std::string target;
  xcb_atom_t type;
  uint8_t format;
  const Content* content;
  size_t sent = 0;
  bool finished = false;  // the empty closing piece is out
};

struct Options {
  std::string readyPath;
  std::string logPath;
  size_t incrAbove = 262144;
  long handOverAt = 0;
  std::vector<std::pair<std::string, Content>> served;  // target name, content
  std::set<std::string> refused, ignored;
};

// One client that owns the clipboard and answers for it.
class Server {
 public:
  explicit Server(const Options& options);
  int fd() const { return xcb_get_file_descriptor(connection_.get()); }
  // Handles every event that has arrived; false once the connection is gone.
  bool dispatch();
  // Called before the notification of each answer goes out.
  std::function<void(long answer)> beforeAnswering;

 private:
  void answer(const xcb_selection_request_event_t& request);
  // Puts the bytes into the property, by INCR when they are large.
  void reply(const xcb_selection_request_event_t& request, xcb_atom_t property, xcb_atom_t type, uint8_t format,
             const Content& content, const std::string& target);
  void sendNotify(const xcb_selection_request_event_t& request, xcb_atom_t property);
  void continueTransfer(const xcb_property_notify_event_t& notify);
  // A requestor window that is gone ends the transfers addressed to it.
  void dropTransfersTo(xcb_window_t window);
  void log(const std::string& line) const;

  const Options& options_;
  Connection connection_;
  xcb_window_t window_ = XCB_NONE;
  xcb_atom_t clipboard_ = XCB_NONE, targets_ = XCB_NONE, timestamp_ = XCB_NONE, multiple_ = XCB_NONE,
             incr_ = XCB_NONE;
  std::vector<std::pair<xcb_atom_t, const std::pair<std::string, Content>*>> served_;
  std::set<xcb_atom_t> refused_, ignored_;
  long answers_ = 0;
  std::map<std::pair<xcb_window_t, xcb_atom_t>, Transfer> transfers_;
  Content targetList_;
  std::string scratch_;
};

Server::Server(const Options& options) : options_(options) {
  connection_.reset(xcb_connect(nullptr, nullptr));
  xcb_connection_t* c = connection_.get();
  if (xcb_connection_has_error(c)) fail("no X display");
  clipboard_ = intern(c, "CLIPBOARD");
  targets_ = intern(c, "TARGETS");
  timestamp_ = intern(c, "TIMESTAMP");
  multiple_ = intern(c, "MULTIPLE");
  incr_ = intern(c, "INCR");
  for (const auto& served : options.served) served_.emplace_back(intern(c, served.first), &served);
  for (const std::string& name : options.refused) refused_.insert(intern(c, name));
  for (const std::string& name : options.ignored) ignored_.insert(intern(c, name));
  window_ = makeWindow(c);
  takeClipboard(c, window_, clipboard_);
}

void Server::sendNotify(const xcb_selection_request_event_t& request, xcb_atom_t property) {
  xcb_connection_t* c = connection_.get();
  if (beforeAnswering) beforeAnswering(++answers_);
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request.time;
  notify.requestor = request.requestor;
  notify.selection = request.selection;
  notify.target = request.target;
  notify.property = property;
  xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
  xcb_flush(c);
}

void Server::answer(const xcb_selection_request_event_t& request) {
  // Obsolete clients leave the property out; the target names it then.
  const xcb_atom_t property = request.property == XCB_NONE ? request.target : request.property;
  if (ignored_.count(request.target)) return;
  if (request.target == targets_) {
    std::vector<xcb_atom_t> list = {targets_};
    for (size_t i = 0; i < served_.size(); ++i) {
      list.push_back(served_[i].first);
      if (i == 0) list.push_back(timestamp_);
    }
    for (xcb_atom_t atom : refused_) list.push_back(atom);
    for (xcb_atom_t atom : ignored_) list.push_back(atom);
    list.push_back(multiple_);
    targetList_.bytes.assign(reinterpret_cast<const char*>(list.data()), list.size() * sizeof(xcb_atom_t));
    reply(request, property, XCB_ATOM_ATOM, 32, targetList_, "TARGETS");
    return;
  }
  auto found = std::find_if(served_.begin(), served_.end(), [&](const auto& s) { return s.first == request.target; });
  if (found == served_.end() || refused_.count(request.target)) {
    sendNotify(request, XCB_NONE);
    return;
  }
  reply(request, property, request.target, 8, found->second->second, found->second->first);
}

void Server::reply(const xcb_selection_request_event_t& request, xcb_atom_t property, xcb_atom_t type,
                   uint8_t format, const Content& content, const std::string& target) {
  xcb_connection_t* c = connection_.get();
  const size_t unit = format / 8;
  if (content.size() <= options_.incrAbove) {
    std::string_view bytes = content.slice(0, content.size(), scratch_);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, type, format,
                        static_cast<uint32_t>(bytes.size() / unit), bytes.data());
  } else {
    const uint32_t eventMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, request.requestor, XCB_CW_EVENT_MASK, &eventMask);
    const uint32_t size = static_cast<uint32_t>(content.size());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, incr_, 32, 1, &size);
    transfers_[{request.requestor, property}] = Transfer{target, type, format, &content};
  }
  sendNotify(request, property);
}

void Server::log(const std::string& line) const {
  if (!options_.logPath.empty()) std::ofstream(options_.logPath, std::ios::app) << line << "\n";
}

void Server::dropTransfersTo(xcb_window_t window) {
  for (auto it = transfers_.begin(); it != transfers_.end();) {
    if (it->first.first != window) {
      ++it;
      continue;
    }
    log("abandoned " + it->second.target);
    it = transfers_.erase(it);
  }
}

void Server::continueTransfer(const xcb_property_notify_event_t& notify) {
  if (notify.state != XCB_PROPERTY_DELETE) return;
  auto found = transfers_.find({notify.window, notify.atom});
  if (found == transfers_.end()) return;
  Transfer& transfer = found->second;
  if (transfer.finished) {
    log("finished " + transfer.target);
    transfers_.erase(found);
    return;
  }
  xcb_connection_t* c = connection_.get();
  // Pieces hold whole items of the format.
  const size_t unit = transfer.format / 8;
  const size_t piece = std::max(unit, options_.incrAbove / unit * unit);
  const size_t count = std::min(piece, transfer.content->size() - transfer.sent);
  std::string_view bytes = transfer.content->slice(transfer.sent, count, scratch_);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, notify.window, notify.atom, transfer.type, transfer.format,
                      static_cast<uint32_t>(count / unit), bytes.data());
  transfer.sent += count;
  transfer.finished = count == 0;
  xcb_flush(c);
}

bool Server::dispatch() {
  xcb_connection_t* c = connection_.get();
  while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
    switch (event->response_type & 0x7f) {
      case XCB_SELECTION_REQUEST:
        answer(reinterpret_cast<const xcb_selection_request_event_t&>(*event));
        break;
      case XCB_PROPERTY_NOTIFY:
        continueTransfer(reinterpret_cast<const xcb_property_notify_event_t&>(*event));
        break;
      case 0: {  // an error, here from writing to a requestor window that is gone
        const auto& error = reinterpret_cast<const xcb_generic_error_t&>(*event);
        if (error.error_code == XCB_WINDOW) dropTransfersTo(error.resource_id);
        break;
      }
      default:
        break;  // SelectionClear included: transfers under way still finish
    }
  }
  return xcb_connection_has_error(c) == 0;
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    auto value = [&] {
      if (i + 1 >= argc) fail(argument + " needs a value");
      return std::string(argv[++i]);
    };
    if (argument == "--ready") options.readyPath = value();
    else if (argument == "--log") options.logPath = value();
    else if (argument == "--incr-above") options.incrAbove = std::stoul(value());
    else if (argument == "--hand-over-at") options.handOverAt = std::stol(value());
    else if (argument == "--refuse") options.refused.insert(value());
    else if (argument == "--ignore") options.ignored.insert(value());
    else {
      size_t equals = argument.find('=');
      if (equals == std::string::npos) fail("unknown argument " + argument);
      std::string value = argument.substr(equals + 1);
      Content content;
      if (!value.empty() && value[0] == '@') content.bytes = readWhole(value.substr(1));
      else if (!value.empty() && value[0] == '*') content.patternSize = std::stoull(value.substr(1));
      else content.bytes = std::move(value);
      options.served.emplace_back(argument.substr(0, equals), std::move(content));
    }
  }
  if (options.readyPath.empty()) fail("--ready is required");
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  Server first(options);
  // The successor serves the very same content, so only the change itself
  // can tell a reader that the clipboard was replaced.
  std::unique_ptr<Server> successor;
  first.beforeAnswering = [&](long answer) {
    if (answer == options.handOverAt) successor = std::make_unique<Server>(options);
  };
  orvalise::platform::writeNewFile(options.readyPath, "");
  for (;;) {
    if (!first.dispatch() || (successor && !successor->dispatch())) return 0;
    std::vector<pollfd> descriptors = {{first.fd(), POLLIN, 0}};
    if (successor) descriptors.push_back({successor->fd(), POLLIN, 0});
    ::poll(descriptors.data(), descriptors.size(), -1);
  }
}
