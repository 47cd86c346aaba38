#include "bridge/http/response_stream.h"

#include <cstdio>

namespace orvalise::bridge {

void ResponseStream::send(const HttpResponse& response) {
  answered_ = true;
  mustClose_ = response.closeAfter;
  buffer_.put(serializeResponse(response, headOnly_));
}

void ResponseStream::sendFile(int status, const HeaderFields& headers,
                              std::shared_ptr<const platform::ReadOnlyFile> file, uint64_t size) {
  answered_ = true;
  buffer_.put(responseHead(status, headers, size, false));
  if (!headOnly_) buffer_.putFile(std::move(file), 0, size);
}

void ResponseStream::startGrowingFile(int status, const HeaderFields& headers,
                                      std::shared_ptr<const platform::ReadOnlyFile> file) {
  answered_ = true;
  growing_ = std::move(file);
  buffer_.put(chunkedResponseHead(status, headers));
}

void ResponseStream::growTo(uint64_t length) {
  if (headOnly_ || length <= handedOver_) return;
  const uint64_t part = length - handedOver_;
  char size[24];
  std::snprintf(size, sizeof size, "%llx\r\n", static_cast<unsigned long long>(part));
  buffer_.put(size);
  buffer_.putFile(growing_, handedOver_, part);
  buffer_.put("\r\n");
  handedOver_ = length;
}

void ResponseStream::endGrowingFile() {
  if (!headOnly_) buffer_.put("0\r\n\r\n");
}

}  // namespace orvalise::bridge
