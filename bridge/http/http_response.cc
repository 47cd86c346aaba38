#include "bridge/http/http_response.h"

#include <time.h>

#include <chrono>
#include <cstdio>

namespace orvalise::bridge {

// The views point at string literals, so they stay valid after the call.
std::string_view reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Content Too Large";
    case 422: return "Unprocessable Content";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 507: return "Insufficient Storage";
    default: return "Unknown";
  }
}

std::string httpDate(std::chrono::system_clock::time_point when) {
  const time_t seconds = std::chrono::system_clock::to_time_t(when);
  tm parts{};
  if (::gmtime_r(&seconds, &parts) == nullptr) return {};
  char text[40];
  // The C locale's names are the ones HTTP wants; strftime's depend on the
  // locale.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int length =
      std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[parts.tm_wday % 7], parts.tm_mday,
                    kMonths[parts.tm_mon % 12], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return length > 0 ? std::string(text, static_cast<size_t>(length)) : std::string();
}

namespace {

std::string statusAndFields(int status, const HeaderFields& headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " ";
  head += reasonPhrase(status);
  head += "\r\n";
  if (std::string date = httpDate(std::chrono::system_clock::now()); !date.empty()) head += "Date: " + date + "\r\n";
  for (const auto& [name, value] : headers) {
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  return head;
}

}  // namespace

std::string chunkedResponseHead(int status, const HeaderFields& headers) {
  return statusAndFields(status, headers) + "Transfer-Encoding: chunked\r\n\r\n";
}

std::string responseHead(int status, const HeaderFields& headers, uint64_t bodyLength, bool close) {
  std::string head = statusAndFields(status, headers);
  // 204 carries no body and so no length at all.
  if (status != 204) head += "Content-Length: " + std::to_string(bodyLength) + "\r\n";
  if (close) head += "Connection: close\r\n";
  head += "\r\n";
  return head;
}

std::string serializeResponse(const HttpResponse& response, bool headRequest) {
  // The length is taken from the body even when it is then left out.
  std::string text = responseHead(response.status, response.headers, response.body.size(), response.closeAfter);
  if (!headRequest) text += response.body;
  return text;
}

}  // namespace orvalise::bridge
