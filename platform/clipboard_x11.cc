// The X11 CLIPBOARD selection through XCB. Types are the owner's TARGETS,
// data comes by ConvertSelection (with INCR for large transfers), and the
// change count counts owner changes reported by XFixes.

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/clipboard.h"
#include "platform/failure.h"
#include "platform/memory.h"
#include "platform/xcb_handles.h"

namespace orvalise::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How long the owner may take for each answer, and for a whole transfer.
constexpr auto kAnswerTimeout = std::chrono::seconds(5);
// Needed beside the per-answer limit: an owner sending a piece every 4 seconds never trips the
// 5-second one, but is cut off here at 60.
constexpr auto kTransferTimeout = std::chrono::seconds(60);

// The protocol's own targets, which name no flavour.
constexpr std::array<const char*, 7> kMetaTargets = {
    "TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION", "INSERT_PROPERTY"};

using xcb::Connection;
using xcb::Reply;

// What one property held, its value aside.
struct PropertyShape {
  xcb_atom_t type;
  // Bits per unit: 8, 16 or 32, or 0 when the property did not exist.
  uint8_t format;
  // For a finished INCR transfer this is the total of the pieces, not the size of the last one.
  size_t length;  // in bytes
};

// An owner's answer to one conversion, INCR transfers put together.
struct Answer {
  // After an INCR transfer this is the type of the first piece, never INCR itself.
  xcb_atom_t type;
  uint8_t format;
  std::string bytes;
};

class X11Clipboard final : public Clipboard {
 public:
  X11Clipboard();
  int64_t changeCount() override;
  std::optional<std::vector<std::string>> types() override;
  std::optional<std::string> dataForType(const std::string& type) override;

 private:
  std::vector<xcb_atom_t> internAtoms(const std::vector<std::string>& names);
  // An XCB connection that has failed stays failed, so a true result is final for this object.
  bool connectionBroken() const { return xcb_connection_has_error(connection_.get()) != 0; }
  // Counts owner changes; every other event not waited for is dropped.
  void note(const xcb_generic_event_t& event);
  // Returns the first event `wanted` accepts, or null at the deadline or on a lost connection.
  // Events passed over on the way still go through note(), so owner changes during a transfer are
  // counted.
  Reply<xcb_generic_event_t> waitFor(const std::function<bool(const xcb_generic_event_t&)>& wanted,
                                     Clock::time_point deadline);
  std::optional<Answer> convert(xcb_atom_t target);
  // Reads and deletes our property, appending its value to `into`.
  std::optional<PropertyShape> takeProperty(std::string& into);
  // The pieces of an INCR transfer; the type and format of its pieces.
  std::optional<PropertyShape> receiveIncrementally(std::string& into, Clock::time_point transferDeadline);

  Connection connection_;
  xcb_window_t window_ = XCB_NONE;
  // The server assigns extension event numbers at run time, so note() has to add this base to the
  // XFixes constant.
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
  // xcb_connect reports failure through the connection's error state rather than a null pointer,
  // hence the check below.
  connection_.reset(xcb_connect(nullptr, &screenNumber));
  xcb_connection_t* c = connection_.get();
  if (connectionBroken()) {
    const char* display = std::getenv("DISPLAY");
    throw PlatformError("Could not connect to the X display", display ? display : "", "no display is reachable");
  }
  // This reply belongs to XCB's own cache and must not be freed, so it stays a plain pointer,
  // unlike the other replies.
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
  // Steps from the first screen to the one the display name chose. Number 2 on a server with one
  // screen runs out after one step and ends in the error below.
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) throw PlatformError("Could not open the X screen", "", "the screen does not exist");
  // The window is never mapped. It exists to be the requestor of conversions and to hold the
  // property that answers arrive in. Without the property-change mask, receiveIncrementally()
  // would never hear of a new piece.
  window_ = xcb_generate_id(c);
  const uint32_t eventMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screens.data->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &eventMask);

  // The order matters: the first four atoms are picked by index below, and the seven after them
  // become the meta targets. A name added at the front must shift those indexes.
  std::vector<std::string> names = {"CLIPBOARD", "TARGETS", "INCR", "ORVALISE_CLIPBOARD"};
  names.insert(names.end(), kMetaTargets.begin(), kMetaTargets.end());
  std::vector<xcb_atom_t> atoms = internAtoms(names);
  clipboard_ = atoms[0];
  targets_ = atoms[1];
  incr_ = atoms[2];
  property_ = atoms[3];
  metaTargets_.assign(atoms.begin() + 4, atoms.end());

  // An owner that closes its window or its connection also moves the count, not just a new owner
  // taking over.
  xcb_xfixes_select_selection_input(c, window_, clipboard_,
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
  // Requests wait in XCB's buffer until flushed; the server must have this one before it can
  // report changes.
  xcb_flush(c);
}

std::vector<xcb_atom_t> X11Clipboard::internAtoms(const std::vector<std::string>& names) {
  xcb_connection_t* c = connection_.get();
  std::vector<xcb_intern_atom_cookie_t> cookies;
  cookies.reserve(names.size());
  // All requests go out before the first reply is read, so eleven names cost about one round trip
  // instead of eleven.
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
  // The mask removes the top bit, which marks events sent by another client.
  if ((event.response_type & 0x7f) == xfixesFirstEvent_ + XCB_XFIXES_SELECTION_NOTIFY) ++ownerChanges_;
}

Reply<xcb_generic_event_t> X11Clipboard::waitFor(const std::function<bool(const xcb_generic_event_t&)>& wanted,
                                                 Clock::time_point deadline) {
  xcb_connection_t* c = connection_.get();
  // A request still in the buffer would never be answered, and the wait would run to its deadline.
  xcb_flush(c);
  for (;;) {
    // XCB's queue is emptied before polling, because events it has already read no longer make the
    // socket readable. Events behind the accepted one stay queued for the next caller.
    while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
      note(*event);
      if (wanted(*event)) return event;
    }
    // A null event can also mean a dead connection, on which poll would return at once and the
    // loop would spin until the deadline.
    if (connectionBroken()) return nullptr;
    // Rounded up so that the wait does not end early: 0.4 ms left becomes 1 ms, not 0.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return nullptr;
    // Poll's result is not needed. Data, a signal and a timeout all lead back to the queue, which
    // is thus looked at once more after the time is up.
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
  // A clipboard without an owner still yields a reply; only a missing reply or a broken connection
  // is an error.
  if (!owner || connectionBroken()) {
    throw PlatformError("Could not read the clipboard", "", "the X connection was lost");
  }
  while (Reply<xcb_generic_event_t> event{xcb_poll_for_queued_event(c)}) note(*event);
  // The count starts at 0 for each object, so values from two clipboard objects cannot be
  // compared.
  return ownerChanges_;
}

std::optional<PropertyShape> X11Clipboard::takeProperty(std::string& into) {
  xcb_connection_t* c = connection_.get();
  // Reading with delete both empties the property and, in an INCR transfer,
  // asks the owner for the next piece.
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      c, xcb_get_property(c, 1, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4), nullptr));
  // The request's length is in 4-byte units, so the limit is just under 4 GiB. If anything remains
  // beyond it, the value is refused whole and `into` is left untouched.
  if (!reply || reply->bytes_after != 0) return std::nullopt;
  const char* value = static_cast<const char*>(xcb_get_property_value(reply.get()));
  // This length is already in bytes: three atoms of format 32 give 12.
  const int length = xcb_get_property_value_length(reply.get());
  into.append(value, static_cast<size_t>(length));
  return PropertyShape{reply->type, reply->format, static_cast<size_t>(length)};
}

std::optional<Answer> X11Clipboard::convert(xcb_atom_t target) {
  xcb_connection_t* c = connection_.get();
  // Taken before the request is sent, so the wait for the first answer counts towards the 60
  // seconds.
  const Clock::time_point transferDeadline = Clock::now() + kTransferTimeout;
  // Clears what an abandoned transfer may have left, so that it cannot be taken for this answer.
  xcb_delete_property(c, window_, property_);
  xcb_convert_selection(c, window_, clipboard_, target, property_, XCB_CURRENT_TIME);
  Reply<xcb_generic_event_t> notice = waitFor(
      [&](const xcb_generic_event_t& event) {
        // Owners reply through SendEvent, which sets the top bit: 0x9f masked gives 0x1f, or 31,
        // the SelectionNotify code.
        if ((event.response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
        const auto& notify = reinterpret_cast<const xcb_selection_notify_event_t&>(event);
        // Comparing the target passes over a late answer to an earlier request for a different
        // flavour.
        return notify.requestor == window_ && notify.selection == clipboard_ && notify.target == target;
      },
      Clock::now() + kAnswerTimeout);
  if (!notice) return std::nullopt;
  // An owner that cannot convert answers with no property.
  if (reinterpret_cast<const xcb_selection_notify_event_t&>(*notice).property == XCB_NONE) return std::nullopt;
  Answer answer{};
  std::optional<PropertyShape> shape = takeProperty(answer.bytes);
  if (!shape) return std::nullopt;
  answer.type = shape->type;
  answer.format = shape->format;
  // For INCR the bytes read so far are only a size hint, and deleting the property in
  // takeProperty() has already told the owner to begin.
  if (shape->type != incr_) return answer;
  // The INCR value is a lower bound of the size; a hostile one is not trusted
  // with more than a modest reservation.
  std::string bytes;
  if (shape->format == 32 && answer.bytes.size() >= 4) {
    uint32_t bound;
    std::memcpy(&bound, answer.bytes.data(), sizeof bound);
    // A hint of 1000 reserves 1000 bytes, while one of 200 MiB reserves 64 MiB and the string
    // grows as pieces arrive.
    bytes.reserve(std::min<size_t>(bound, size_t{64} << 20));
    adviseLargeBuffer(bytes.data(), bytes.capacity());
  }
  std::optional<PropertyShape> pieces = receiveIncrementally(bytes, transferDeadline);
  if (!pieces) return std::nullopt;
  return Answer{pieces->type, pieces->format, std::move(bytes)};
}

std::optional<PropertyShape> X11Clipboard::receiveIncrementally(std::string& into,
                                                                Clock::time_point transferDeadline) {
  // The first piece settles type and format, since the closing empty piece need not repeat them.
  // If the first piece is already empty, the result is an empty value, not a failure.
  std::optional<PropertyShape> first;
  for (;;) {
    Reply<xcb_generic_event_t> piece = waitFor(
        [&](const xcb_generic_event_t& event) {
          if ((event.response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
          const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(event);
          // Our own deletions raise PropertyNotify too, with the deleted state, and must not count
          // as pieces. The notice for the INCR property itself came before the SelectionNotify, so
          // convert() has already consumed it.
          return notify.window == window_ && notify.atom == property_ && notify.state == XCB_PROPERTY_NEW_VALUE;
        },
        std::min(Clock::now() + kAnswerTimeout, transferDeadline));
    if (!piece) return std::nullopt;
    std::optional<PropertyShape> shape = takeProperty(into);
    if (!shape) return std::nullopt;
    if (!first) first = shape;
    // A piece of length zero ends the transfer.
    if (shape->length == 0) return PropertyShape{first->type, first->format, into.size()};
  }
}

std::optional<std::vector<std::string>> X11Clipboard::types() {
  xcb_connection_t* c = connection_.get();
  std::optional<Answer> list = convert(targets_);
  // Atoms are 32-bit units, so a list in another format cannot be read as atoms.
  if (!list || list->format != 32) return std::nullopt;
  // Division drops an incomplete atom at the end; the copy below avoids reading the byte string as
  // if it were aligned for atoms.
  std::vector<xcb_atom_t> atoms(list->bytes.size() / sizeof(xcb_atom_t));
  std::memcpy(atoms.data(), list->bytes.data(), atoms.size() * sizeof(xcb_atom_t));
  // The owner's order is kept. A list holding nothing but meta targets becomes an empty vector,
  // which differs from no list at all.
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
    // The name in the reply has no terminating null, so its length must be passed along.
    names.emplace_back(xcb_get_atom_name_name(reply.get()),
                       static_cast<size_t>(xcb_get_atom_name_name_length(reply.get())));
  }
  // An owner that lists a target the server cannot name gave no usable list.
  if (!complete) return std::nullopt;
  return names;
}

std::optional<std::string> X11Clipboard::dataForType(const std::string& type) {
  xcb_connection_t* c = connection_.get();
  // The protocol carries a name's length in 16 bits; a longer one would be cut by the cast and
  // name another atom.
  if (type.size() > UINT16_MAX) return std::nullopt;
  // A name the server does not know is created here, and the owner then refuses the conversion,
  // which gives nothing.
  Reply<xcb_intern_atom_reply_t> atom(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(type.size()), type.data()), nullptr));
  if (!atom) return std::nullopt;
  std::optional<Answer> answer = convert(atom->atom);
  if (!answer) return std::nullopt;
  // Type and format are dropped, and a flavour with no bytes gives an empty string rather than
  // nothing.
  return std::move(answer->bytes);
}

}  // namespace

std::unique_ptr<Clipboard> openGeneralClipboard() { return std::make_unique<X11Clipboard>(); }

}  // namespace orvalise::platform
