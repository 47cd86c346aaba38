#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sys/socket.h>

#include "platform/unique_fd.h"

namespace orvalise::testing {

// An IPv4 stream socket that closes on exec and never raises SIGPIPE.
platform::UniqueFd newTcpSocket();

// The send(2) flags for sockets from newTcpSocket: on Linux the flag keeps a
// write to a closed connection from raising SIGPIPE, on a Mac the socket's
// own option does.
#if defined(__APPLE__)
inline constexpr int kSendFlags = 0;
#else
inline constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

// A connection to `address` (host byte order), or nothing when none is made
// within `timeout`. A `receiveBuffer` fixes the socket's receive buffer at
// about that many bytes before connecting, so that the window never grows
// and the server's answer waits on this client's reading.
platform::UniqueFd connectIPv4(uint32_t address, int port, std::chrono::milliseconds timeout, int receiveBuffer = 0);

struct RawHttpReply {
  int status = 0;
  std::string head;  // status line and header lines as received
  // As carried: a chunked body is taken out of its chunks when it ended with
  // its last one, and left as received, with cutShort set, when not.
  std::string body;
  bool cutShort = false;
  std::optional<std::string> header(const std::string& name) const;  // first value, name case-insensitive
};

// A fresh connection to 127.0.0.1:port whose reads give up after 10 s; an
// empty descriptor when nothing accepts it.
platform::UniqueFd connectLoopback(int port, int receiveBuffer = 0);

// Sends `request` as written to 127.0.0.1:port over a fresh connection and
// reads until the server closes it; nothing when no connection could be made.
// With ORVALISE_EXCHANGE_LOG set, the exchange is appended to that file
// (tests/tools/check_answers.cjs reads it).
std::optional<RawHttpReply> sendRawHttp(int port, const std::string& request);

// Appends an exchange made some other way (curl, say) to the file
// ORVALISE_EXCHANGE_LOG names, if any.
void recordExchange(const std::string& request, const RawHttpReply& reply);

// The two halves of sendRawHttp, for an answer read later: the connection
// with the request sent (empty when none was made), and what the server
// answers on it until it closes the connection.
platform::UniqueFd sendRequest(int port, const std::string& request);
RawHttpReply receiveReply(int fd);

// A request as the web app sends it: one Origin, the Host, any extra header
// lines (each ending in CR LF), and "Connection: close".
std::string httpRequest(const std::string& method, const std::string& path, const std::string& origin,
                        const std::string& extraHeaders = "", const std::string& host = "127.0.0.1:48117");

// The body an answer sent with "Transfer-Encoding: chunked" carries, when it
// ends with its last, empty chunk; nothing when it was cut short or is not
// well-formed.
std::optional<std::string> dechunked(std::string_view body);

// Waits until something accepts connections on 127.0.0.1:port.
bool waitForListener(int port, std::chrono::milliseconds timeout);

// True when a new server could listen on 127.0.0.1:port now, binding as the
// bridge does (SO_REUSEADDR, so closed connections do not count).
bool portIsFree(int port);

}  // namespace orvalise::testing
