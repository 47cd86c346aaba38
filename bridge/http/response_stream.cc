#include "bridge/http/response_stream.h"

#include <cstdio>

namespace orvalise::bridge {

void ResponseStream::send(const HttpResponse& response) {
  answered_ = true;
  // Only this path sets the flag; sendFile leaves it as it was.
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
  // The line end that closes the part before goes with this part's size
  // line, so that each part costs the serving thread one small send.
  char size[24];
  std::snprintf(size, sizeof size, "%s%llx\r\n", handedOver_ == 0 ? "" : "\r\n", static_cast<unsigned long long>(part));
  buffer_.put(size);
  buffer_.putFile(growing_, handedOver_, part);
  handedOver_ = length;
}

void ResponseStream::endGrowingFile() {
  if (!headOnly_) buffer_.put(handedOver_ == 0 ? "0\r\n\r\n" : "\r\n0\r\n\r\n");
}

}  // namespace orvalise::bridge
