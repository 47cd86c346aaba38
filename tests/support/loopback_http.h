#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace orvalise::testing {

// An IPv4 stream socket that closes on exec and never raises SIGPIPE.
platform::UniqueFd newTcpSocket();

// A connection to `address` (host byte order), or nothing when none is made
// within `timeout`.
platform::UniqueFd connectIPv4(uint32_t address, int port, std::chrono::milliseconds timeout);

struct RawHttpReply {
  int status = 0;
  std::string head;  // status line and header lines as received
  std::string body;
  std::optional<std::string> header(const std::string& name) const;  // first value, name case-insensitive
};

// Sends `request` as written to 127.0.0.1:port over a fresh connection and
// reads until the server closes it; nothing when no connection could be made.
std::optional<RawHttpReply> sendRawHttp(int port, const std::string& request);

// Waits until something accepts connections on 127.0.0.1:port.
bool waitForListener(int port, std::chrono::milliseconds timeout);

// True when a new server could listen on 127.0.0.1:port now, binding as the
// bridge does (SO_REUSEADDR, so closed connections do not count).
bool portIsFree(int port);

}  // namespace orvalise::testing
