#pragma once

#include <memory>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvalise::platform {

struct HttpGetRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in addition to the client's own
  std::chrono::milliseconds timeout;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends a GET with the default cache policy and returns at once. The
  // completion runs exactly once, on any thread, with the HTTP status of the
  // response, or nothing when no HTTP response arrived.
  virtual void get(const HttpGetRequest& request, std::function<void(std::optional<int> httpStatus)> completion) = 0;
};

// Needs the application object; call and complete on the main thread's loop.
std::unique_ptr<HttpClient> makeHttpClient();

}  // namespace orvalise::platform
