/*
 * Turns a worker's answer into entries in the connection's buffer, head before body.
 */
#include "bridge/http/response_stream.h"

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

}  // namespace orvalise::bridge
