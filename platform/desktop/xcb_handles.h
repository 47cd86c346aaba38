#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace orvalise::platform::xcb {

struct FreeDeleter {
  void operator()(void* pointer) const { std::free(pointer); }
};
// XCB hands replies and events over in memory the caller frees.
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

struct Disconnect {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
// xcb_connect returns an object even when it fails; it is released the same way.
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

}  // namespace orvalise::platform::xcb
