#include "bridge/response_stream.h"

#include "platform/loopback_socket.h"

namespace orvalise::bridge {
namespace {

// Small writes are gathered into chunks of this size; fewer, larger chunks
// cost fewer system calls and less framing.
constexpr size_t kChunkBytes = 256 * 1024;

}  // namespace

ResponseStream::ResponseStream(int fd, int minorVersion, std::chrono::milliseconds stall)
    : fd_(fd), minorVersion_(minorVersion), stall_(stall) {}

void ResponseStream::sendBytes(std::string_view bytes) {
  if (!platform::sendAll(fd_, bytes.data(), bytes.size(), stall_)) {
    mustClose_ = true;
    throw ConnectionLost();
  }
}

void ResponseStream::send(const HttpResponse& response) {
  begun_ = true;
  mustClose_ = mustClose_ || response.closeAfter;
  std::string text = serializeResponse(response, false);
  headSent_ = true;
  sendBytes(text);
}

void ResponseStream::begin(int status, HeaderFields headers, std::optional<uint64_t> length) {
  begun_ = true;
  if (length) {
    framing_ = {BodyFraming::Kind::length, *length};
  } else if (minorVersion_ >= 1) {
    framing_ = {BodyFraming::Kind::chunked, 0};
  } else {
    framing_ = {BodyFraming::Kind::untilClose, 0};
    mustClose_ = true;
  }
  heldHead_ = responseHead(status, headers, framing_, mustClose_);
}

void ResponseStream::sendHeadIfHeld() {
  if (headSent_) return;
  headSent_ = true;
  sendBytes(heldHead_);
  heldHead_.clear();
}

void ResponseStream::flushChunk() {
  if (pending_.empty()) return;
  std::string header = chunkHeader(pending_.size());
  pending_.insert(0, header);
  pending_ += kChunkEnd;
  sendBytes(pending_);
  pending_.clear();
}

void ResponseStream::write(std::string_view bytes) {
  if (bytes.empty()) return;
  bodyBytes_ += bytes.size();
  if (framing_.kind != BodyFraming::Kind::chunked) {
    if (framing_.kind == BodyFraming::Kind::length && bodyBytes_ > framing_.length) {
      mustClose_ = true;
      throw ConnectionLost();
    }
    sendHeadIfHeld();
    sendBytes(bytes);
    return;
  }
  if (pending_.size() + bytes.size() <= kChunkBytes) {
    pending_.append(bytes);
    if (pending_.size() < kChunkBytes) return;
    sendHeadIfHeld();
    flushChunk();
    return;
  }
  sendHeadIfHeld();
  flushChunk();
  if (bytes.size() < kChunkBytes) {
    pending_.append(bytes);
    return;
  }
  // A large piece goes out as its own chunk, without being copied.
  sendBytes(chunkHeader(bytes.size()));
  sendBytes(bytes);
  sendBytes(kChunkEnd);
}

void ResponseStream::end() {
  sendHeadIfHeld();
  if (framing_.kind == BodyFraming::Kind::chunked) {
    flushChunk();
    sendBytes(kLastChunk);
  } else if (framing_.kind == BodyFraming::Kind::length && bodyBytes_ != framing_.length) {
    mustClose_ = true;
    throw ConnectionLost();
  }
}

}  // namespace orvalise::bridge
