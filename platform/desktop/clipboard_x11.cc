// The X11 CLIPBOARD selection through XCB. Types are the owner's TARGETS,
// data comes by ConvertSelection (with INCR for large transfers), and the
// change count counts owner changes reported by XFixes. Atom names are
// Latin-1 on the wire and UTF-8 here.

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/desktop/clipboard.h"
#include "platform/desktop/xcb_handles.h"
#include "platform/failure.h"
#include "platform/process/memory.h"
#include "platform/text/latin1.h"

namespace orvalise::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How long the owner may take for each answer, and for a whole transfer.
constexpr auto kAnswerTimeout = std::chrono::seconds(5);
constexpr auto kTransferTimeout = std::chrono::seconds(60);

// A list of targets longer than this cannot name at most 128 flavours, so it is
// not read further.
constexpr size_t kMaximumTargetListBytes = 64 * 1024;

// The protocol's own targets, which name no flavour.
constexpr std::array<const char*, 7> kMetaTargets = {
    "TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION", "INSERT_PROPERTY"};

using xcb::Connection;
using xcb::Reply;

// What one property held, its value aside.
struct PropertyShape {
  xcb_atom_t type;
  uint8_t format;
  size_t length;  // in bytes, as far as it was read
  bool whole;     // false: the property held more than was asked for
};

// An owner's answer to one conversion, INCR transfers put together. Only the
// first bytes of an answer longer than the conversion's limit are kept: more
// than the limit, but not all.
struct Answer {
  xcb_atom_t type;
  uint8_t format;
  std::string bytes;
};

class X11Clipboard final : public Clipboard {
 public:
  X11Clipboard();
  int64_t changeCount() override;
  std::optional<std::vector<std::string>> types() override;
  std::optional<std::string> dataForType(const std::string& type, size_t limit) override;

 private:
  std::vector<xcb_atom_t> internAtoms(const std::vector<std::string>& names);
  bool connectionBroken() const { return xcb_connection_has_error(connection_.get()) != 0; }
  // Counts owner changes; every other event not waited for is dropped.
  void note(const xcb_generic_event_t& event);
  Reply<xcb_generic_event_t> waitFor(const std::function<bool(const xcb_generic_event_t&)>& wanted,
                                     Clock::time_point deadline);
  xcb_window_t makeWindow(uint32_t eventMask);
  std::optional<Answer> convert(xcb_atom_t target, size_t limit);
  // Reads our property, up to `maximumBytes` and at most four bytes more,
  // appending it to `into`; the property is deleted once read to its end.
  std::optional<PropertyShape> takeProperty(std::string& into, size_t maximumBytes);
  // The pieces of an INCR transfer; the type and format of its pieces.
  std::optional<PropertyShape> receiveIncrementally(std::string& into, size_t limit,
                                                    Clock::time_point transferDeadline);
  void abandonTransfer();

  Connection connection_;
  xcb_window_t root_ = XCB_NONE;
  xcb_window_t window_ = XCB_NONE;     // hears of owner changes
  xcb_window_t requestor_ = XCB_NONE;  // receives the conversions
  uint8_t xfixesFirstEvent_ = 0;
  xcb_atom_t clipboard_ = XCB_NONE;
  xcb_atom_t targets_ = XCB_NONE;
  xcb_atom_t incr_ = XCB_NONE;
  xcb_atom_t property_ = XCB_NONE;
  std::vector<xcb_atom_t> metaTargets_;
  int64_t ownerChanges_ = 0;
};

X11Clipboard::X11Clipboard() {
  int screenNumber = 0;
  connection_.reset(xcb_connect(nullptr, &screenNumber));
  xcb_connection_t* c = connection_.get();
  if (connectionBroken()) {
    const char* display = std::getenv("DISPLAY");
    throw ClipboardDisplayUnavailable("Could not connect to the X display", display ? display : "",
                                      "no display is reachable");
  }
  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
  if (!xfixes || !xfixes->present) {
    throw PlatformError("Could not watch the clipboard", "", "the X server lacks the XFIXES extension");
  }
  xfixesFirstEvent_ = xfixes->first_event;
  // The server speaks XFixes only to clients that announced a version.
  Reply<xcb_xfixes_query_version_reply_t> version(
      xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
  if (!version) throw PlatformError("Could not watch the clipboard", "", "XFIXES did not answer");

  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) throw PlatformError("Could not open the X screen", "", "the screen does not exist");
  root_ = screens.data->root;
  window_ = makeWindow(0);
  requestor_ = makeWindow(XCB_EVENT_MASK_PROPERTY_CHANGE);

  std::vector<std::string> names = {"CLIPBOARD", "TARGETS", "INCR", "ORVALISE_CLIPBOARD"};
  names.insert(names.end(), kMetaTargets.begin(), kMetaTargets.end());
  std::vector<xcb_atom_t> atoms = internAtoms(names);
  clipboard_ = atoms[0];
  targets_ = atoms[1];
  incr_ = atoms[2];
  property_ = atoms[3];
  metaTargets_.assign(atoms.begin() + 4, atoms.end());

  xcb_xfixes_select_selection_input(c, window_, clipboard_,
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
  xcb_flush(c);
}

xcb_window_t X11Clipboard::makeWindow(uint32_t eventMask) {
  xcb_connection_t* c = connection_.get();
  xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &eventMask);
  return window;
}

std::vector<xcb_atom_t> X11Clipboard::internAtoms(const std::vector<std::string>& names) {
  xcb_connection_t* c = connection_.get();
  std::vector<xcb_intern_atom_cookie_t> cookies;
  cookies.reserve(names.size());
  for (const std::string& name : names) {
    cookies.push_back(xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.data()));
  }
  std::vector<xcb_atom_t> atoms;
  for (xcb_intern_atom_cookie_t cookie : cookies) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
    atoms.push_back(reply ? reply->atom : XCB_NONE);
  }
  if (std::count(atoms.begin(), atoms.end(), XCB_NONE) != 0) {
    throw PlatformError("Could not name the clipboard's types", "", "the X server refused an atom");
  }
  return atoms;
}

void X11Clipboard::note(const xcb_generic_event_t& event) {
  if ((event.response_type & 0x7f) == xfixesFirstEvent_ + XCB_XFIXES_SELECTION_NOTIFY) ++ownerChanges_;
}

Reply<xcb_generic_event_t> X11Clipboard::waitFor(const std::function<bool(const xcb_generic_event_t&)>& wanted,
                                                 Clock::time_point deadline) {
  xcb_connection_t* c = connection_.get();
  xcb_flush(c);
  for (;;) {
    while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
      note(*event);
      if (wanted(*event)) return event;
    }
    if (connectionBroken()) return nullptr;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return nullptr;
    pollfd descriptor{xcb_get_file_descriptor(c), POLLIN, 0};
    ::poll(&descriptor, 1, static_cast<int>(left));
  }
}

int64_t X11Clipboard::changeCount() {
  xcb_connection_t* c = connection_.get();
  // The server sends every event it made before this reply ahead of it, so
  // afterwards each owner change that already happened has been seen.
  Reply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard_), nullptr));
  if (!owner || connectionBroken()) {
    throw PlatformError("Could not read the clipboard", "", "the X connection was lost");
  }
  while (Reply<xcb_generic_event_t> event{xcb_poll_for_queued_event(c)}) note(*event);
  return ownerChanges_;
}

std::optional<PropertyShape> X11Clipboard::takeProperty(std::string& into, size_t maximumBytes) {
  xcb_connection_t* c = connection_.get();
  // Lengths go in 32-bit units.
  const auto units = static_cast<uint32_t>(std::min<size_t>(maximumBytes / 4 + 1, UINT32_MAX / 4));
  // Reading with delete both empties the property and, in an INCR transfer,
  // asks the owner for the next piece; the server deletes only a property
  // that was read to its end.
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      c, xcb_get_property(c, 1, requestor_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, units), nullptr));
  if (!reply) return std::nullopt;
  const char* value = static_cast<const char*>(xcb_get_property_value(reply.get()));
  const int length = xcb_get_property_value_length(reply.get());
  into.append(value, static_cast<size_t>(length));
  return PropertyShape{reply->type, reply->format, static_cast<size_t>(length), reply->bytes_after == 0};
}

// ICCCM gives a requestor no message to end an INCR transfer early: the owner
// writes each next piece when it sees the previous one deleted, and waits for
// that deletion. So the transfer is given up in the one way the owner can
// observe: the property is deleted, which the owner takes as its cue to write
// on, and right after it the window the transfer is addressed to is destroyed,
// so that the owner's next write fails with BadWindow and it drops the
// transfer, instead of waiting for a deletion that would never come. Both
// requests leave together, ahead of anything the owner can answer, and are
// waited for: a server that finds a client gone drops what it has not yet
// read from it, and destroys the window without telling the owner, so a
// capture that fails right after would otherwise leave the owner waiting.
// Further conversions go to a fresh window.
void X11Clipboard::abandonTransfer() {
  xcb_connection_t* c = connection_.get();
  xcb_delete_property(c, requestor_, property_);
  xcb_destroy_window(c, requestor_);
  requestor_ = makeWindow(XCB_EVENT_MASK_PROPERTY_CHANGE);
  // Any reply comes after the server has carried out every request before it.
  Reply<xcb_get_input_focus_reply_t> processed(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

std::optional<Answer> X11Clipboard::convert(xcb_atom_t target, size_t limit) {
  xcb_connection_t* c = connection_.get();
  limit = std::min(limit, SIZE_MAX / 2);  // room for the byte beyond it
  const Clock::time_point transferDeadline = Clock::now() + kTransferTimeout;
  xcb_delete_property(c, requestor_, property_);
  xcb_convert_selection(c, requestor_, clipboard_, target, property_, XCB_CURRENT_TIME);
  Reply<xcb_generic_event_t> notice = waitFor(
      [&](const xcb_generic_event_t& event) {
        if ((event.response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
        const auto& notify = reinterpret_cast<const xcb_selection_notify_event_t&>(event);
        return notify.requestor == requestor_ && notify.selection == clipboard_ && notify.target == target;
      },
      Clock::now() + kAnswerTimeout);
  if (!notice) return std::nullopt;
  // An owner that cannot convert answers with no property.
  if (reinterpret_cast<const xcb_selection_notify_event_t&>(*notice).property == XCB_NONE) return std::nullopt;
  Answer answer{};
  std::optional<PropertyShape> shape = takeProperty(answer.bytes, limit + 1);
  if (!shape) return std::nullopt;
  answer.type = shape->type;
  answer.format = shape->format;
  if (shape->type != incr_) {
    // Too long: what was read already says so, and the rest is not wanted.
    if (!shape->whole) xcb_delete_property(c, requestor_, property_);
    return answer;
  }
  // The INCR value is a lower bound of the size, so it is not trusted with
  // more than the limit allows.
  std::string bytes;
  if (shape->format == 32 && answer.bytes.size() >= 4) {
    uint32_t bound;
    std::memcpy(&bound, answer.bytes.data(), sizeof bound);
    bytes.reserve(std::min<size_t>(bound, limit + 8));
    adviseLargeBuffer(bytes.data(), bytes.capacity());
  }
  std::optional<PropertyShape> pieces = receiveIncrementally(bytes, limit, transferDeadline);
  if (!pieces) return std::nullopt;
  return Answer{pieces->type, pieces->format, std::move(bytes)};
}

std::optional<PropertyShape> X11Clipboard::receiveIncrementally(std::string& into, size_t limit,
                                                                Clock::time_point transferDeadline) {
  std::optional<PropertyShape> first;
  for (;;) {
    Reply<xcb_generic_event_t> piece = waitFor(
        [&](const xcb_generic_event_t& event) {
          if ((event.response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
          const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(event);
          return notify.window == requestor_ && notify.atom == property_ && notify.state == XCB_PROPERTY_NEW_VALUE;
        },
        std::min(Clock::now() + kAnswerTimeout, transferDeadline));
    if (!piece) return std::nullopt;
    // `into` holds at most `limit` bytes here, so this asks for more than the
    // limit leaves.
    std::optional<PropertyShape> shape = takeProperty(into, limit - into.size() + 1);
    if (!shape) return std::nullopt;
    if (!first) first = shape;
    // Past the limit the rest is never needed: memory stays bounded by the
    // limit, however much the owner offers.
    if (!shape->whole || into.size() > limit) {
      abandonTransfer();
      return PropertyShape{first->type, first->format, into.size(), false};
    }
    // A piece of length zero ends the transfer.
    if (shape->length == 0) return PropertyShape{first->type, first->format, into.size(), true};
  }
}

std::optional<std::vector<std::string>> X11Clipboard::types() {
  xcb_connection_t* c = connection_.get();
  std::optional<Answer> list = convert(targets_, kMaximumTargetListBytes);
  if (!list || list->format != 32 || list->bytes.size() > kMaximumTargetListBytes) return std::nullopt;
  std::vector<xcb_atom_t> atoms(list->bytes.size() / sizeof(xcb_atom_t));
  std::memcpy(atoms.data(), list->bytes.data(), atoms.size() * sizeof(xcb_atom_t));
  std::erase_if(atoms, [&](xcb_atom_t atom) {
    return atom == XCB_NONE || std::find(metaTargets_.begin(), metaTargets_.end(), atom) != metaTargets_.end();
  });
  std::vector<xcb_get_atom_name_cookie_t> cookies;
  cookies.reserve(atoms.size());
  for (xcb_atom_t atom : atoms) cookies.push_back(xcb_get_atom_name(c, atom));
  std::vector<std::string> names;
  names.reserve(atoms.size());
  bool complete = true;
  for (xcb_get_atom_name_cookie_t cookie : cookies) {
    Reply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(c, cookie, nullptr));
    if (!reply) {
      complete = false;  // still collect the remaining replies
      continue;
    }
    names.push_back(latin1ToUtf8(std::string_view(xcb_get_atom_name_name(reply.get()),
                                                  static_cast<size_t>(xcb_get_atom_name_name_length(reply.get())))));
  }
  // An owner that lists a target the server cannot name gave no usable list.
  if (!complete) return std::nullopt;
  return names;
}

std::optional<std::string> X11Clipboard::dataForType(const std::string& type, size_t limit) {
  xcb_connection_t* c = connection_.get();
  // A name that Latin-1 cannot hold was never an atom's name.
  std::optional<std::string> name = utf8ToLatin1(type);
  if (!name || name->size() > UINT16_MAX) return std::nullopt;
  Reply<xcb_intern_atom_reply_t> atom(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name->size()), name->data()), nullptr));
  if (!atom) return std::nullopt;
  std::optional<Answer> answer = convert(atom->atom, limit);
  if (!answer) return std::nullopt;
  return std::move(answer->bytes);
}

}  // namespace

std::unique_ptr<Clipboard> openGeneralClipboard() { return std::make_unique<X11Clipboard>(); }

}  // namespace orvalise::platform
