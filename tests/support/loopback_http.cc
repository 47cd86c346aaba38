#include "tests/support/loopback_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace orvalise::testing {
namespace {

// `address` in host byte order.
sockaddr_in ipv4(uint32_t address, int port) {
  sockaddr_in socketAddress{};
  socketAddress.sin_family = AF_INET;
  socketAddress.sin_port = htons(static_cast<uint16_t>(port));
  socketAddress.sin_addr.s_addr = htonl(address);
  return socketAddress;
}

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    text += kDigits[(group >> 18) & 63];
    text += kDigits[(group >> 12) & 63];
    text += i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=';
    text += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
  }
  return text;
}

}  // namespace

// With ORVALISE_EXCHANGE_LOG naming a file, every exchange is appended to it
// as one JSON line, the request and the answer as sent (base64), for the
// contract check to hold against the API document. One write per line, so
// that lines of processes writing at once do not mix.
void recordExchange(const std::string& request, const RawHttpReply& reply) {
  const char* path = std::getenv("ORVALISE_EXCHANGE_LOG");
  if (path == nullptr || *path == '\0') return;
  const std::string answer = reply.status == 0 ? std::string() : reply.head + "\r\n\r\n" + reply.body;
  // A chunked answer that ended before its last chunk is a failed download
  // by design: its body is what arrived, not a document.
  const std::string line = "{\"request\":\"" + base64(request) + "\",\"answer\":\"" + base64(answer) + "\"" +
                           (reply.cutShort ? ",\"cutShort\":true" : "") + "}\n";
  platform::UniqueFd log(::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!log || ::write(log.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    std::fprintf(stderr, "Could not append to the exchange log %s\n", path);
    std::abort();
  }
}

platform::UniqueFd connectLoopback(int port, int receiveBuffer) {
  platform::UniqueFd fd = connectIPv4(INADDR_LOOPBACK, port, std::chrono::seconds(10), receiveBuffer);
  timeval timeout{10, 0};
  // Limits each recv to 10 seconds, so a silent peer ends the read loop in receiveReply() instead
  // of blocking the test for good.
  if (fd) ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

platform::UniqueFd connectIPv4(uint32_t address, int port, std::chrono::milliseconds timeout, int receiveBuffer) {
  platform::UniqueFd fd = newTcpSocket();
  if (!fd) return {};
  // This has to precede connect, because TCP settles its window scaling during the handshake.
  if (receiveBuffer > 0 &&
      ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer) != 0) {
    return {};
  }
  // Non-blocking mode serves only to put a time limit on connect; the saved flags are restored at
  // the end, so later sends and receives block as usual.
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return {};
  sockaddr_in peer = ipv4(address, port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    if (errno != EINPROGRESS) return {};
    // macOS drops a connection to an unconfigured loopback address silently,
    // so a refusal does not always come at once.
    pollfd wait{fd.get(), POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    // Writability only says that the attempt is over, whether it succeeded or failed; SO_ERROR
    // tells which.
    if (::poll(&wait, 1, static_cast<int>(timeout.count())) != 1 ||
        ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
      return {};
    }
  }
  if (::fcntl(fd.get(), F_SETFL, flags) != 0) return {};
  return fd;
}

platform::UniqueFd newTcpSocket() {
#if defined(__APPLE__)
  // macOS has neither SOCK_CLOEXEC nor MSG_NOSIGNAL.
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  int on = 1;
  if (fd && (::fcntl(fd.get(), F_SETFD, FD_CLOEXEC) != 0 ||
             ::setsockopt(fd.get(), SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0)) {
    return {};
  }
  return fd;
#else
  return platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
#endif
}

std::optional<std::string> RawHttpReply::header(const std::string& name) const {
  // Starting after the first line break skips the status line.
  size_t start = head.find("\r\n");
  while (start != std::string::npos) {
    start += 2;
    size_t end = head.find("\r\n", start);
    std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t colon = line.find(':');
    // The colon must stand right where the name ends, so a search for "Age" passes over "Agent:
    // x", whose colon is at 5 and not 3. The first match wins, in any letter case.
    if (colon != std::string::npos && colon == name.size() && strncasecmp(line.c_str(), name.c_str(), colon) == 0) {
      size_t value = line.find_first_not_of(' ', colon + 1);
      return value == std::string::npos ? std::string() : line.substr(value);
    }
    start = end;
  }
  return std::nullopt;
}

platform::UniqueFd sendRequest(int port, const std::string& request) {
  platform::UniqueFd fd = connectLoopback(port);
  if (!fd) return {};
  size_t sent = 0;
  while (sent < request.size()) {
    // send may take only part of the data, so the loop goes on from the first unsent byte.
    ssize_t n = ::send(fd.get(), request.data() + sent, request.size() - sent, kSendFlags);
    if (n <= 0) return {};
    sent += static_cast<size_t>(n);
  }
  return fd;
}

RawHttpReply receiveReply(int fd) {
  std::string received;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) received.append(buffer, static_cast<size_t>(n));
  RawHttpReply reply;
  size_t headEnd = received.find("\r\n\r\n");
  if (received.compare(0, 9, "HTTP/1.1 ") != 0 || headEnd == std::string::npos) return reply;
  reply.status = std::stoi(received.substr(9, 3));
  reply.head = received.substr(0, headEnd);
  reply.body = received.substr(headEnd + 4);
  if (reply.header("Transfer-Encoding") == "chunked") {
    if (std::optional<std::string> whole = dechunked(reply.body)) {
      reply.body = std::move(*whole);
    } else {
      reply.cutShort = true;
    }
  }
  return reply;
}

std::optional<RawHttpReply> sendRawHttp(int port, const std::string& request) {
  platform::UniqueFd fd = sendRequest(port, request);
  if (!fd) return std::nullopt;
  RawHttpReply reply = receiveReply(fd.get());
  recordExchange(request, reply);
  return reply;
}

std::string httpRequest(const std::string& method, const std::string& path, const std::string& origin,
                        const std::string& extraHeaders, const std::string& host) {
  // Each extra header must bring its own "\r\n", since the next header follows directly.
  return method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: " + origin + "\r\n" + extraHeaders +
         "Connection: close\r\n\r\n";
}

std::optional<std::string> dechunked(std::string_view body) {
  std::string whole;
  for (;;) {
    const size_t lineEnd = body.find("\r\n");
    if (lineEnd == std::string_view::npos || lineEnd == 0) return std::nullopt;
    size_t size = 0;
    for (char c : body.substr(0, lineEnd)) {
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (digit < 0 || size > (SIZE_MAX >> 4)) return std::nullopt;
      size = size * 16 + static_cast<size_t>(digit);
    }
    body.remove_prefix(lineEnd + 2);
    if (size == 0) return body == "\r\n" ? std::optional(whole) : std::nullopt;
    if (body.size() < size + 2 || body.substr(size, 2) != "\r\n") return std::nullopt;
    whole.append(body.substr(0, size));
    body.remove_prefix(size + 2);
  }
}

bool waitForListener(int port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // At least one attempt, so that a zero timeout asks "is anything there now?".
  for (;;) {
    if (connectLoopback(port)) return true;
    // The deadline is checked between attempts only, so a slow connect can carry the wait past it.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool portIsFree(int port) {
  platform::UniqueFd fd = newTcpSocket();
  // Lets bind succeed despite old connections in TIME_WAIT, which would otherwise make the port
  // look taken; a live listener still makes the check fail.
  int yes = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address = ipv4(INADDR_LOOPBACK, port);
  return fd && ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd.get(), 1) == 0;
}

}  // namespace orvalise::testing
