/*
 * Writes one HTTP answer into the connection's buffer, either at once through send() or
 * sendFile(), or piecewise through begin(), write() and end(). begin() fixes the framing and holds
 * the head back; write() gathers bytes in pending_, and the first full piece releases the head.
 * end() checks the length and sends what is left. Flags and byte count are not reset, so an object
 * serves one answer.
 */
#include "bridge/response_stream.h"

namespace orvalise::bridge {
namespace {

// Small writes are gathered into pieces of this size; fewer, larger chunks
// cost fewer hand-overs and less framing.
constexpr size_t kChunkBytes = 256 * 1024;

}  // namespace

ResponseStream::ResponseStream(AnswerBuffer& buffer, int minorVersion, bool headOnly)
    : buffer_(buffer), minorVersion_(minorVersion), headOnly_(headOnly) {}

void ResponseStream::put(std::string bytes) {
  try {
    buffer_.put(std::move(bytes), true);
  } catch (const ConnectionLost&) {
    mustClose_ = true;
    throw;
  }
}

void ResponseStream::send(const HttpResponse& response) {
  begun_ = true;
  headSent_ = true;
  // An earlier reason to close must outlast this answer.
  mustClose_ = mustClose_ || response.closeAfter;
  buffer_.put(serializeResponse(response, headOnly_), false);
}

void ResponseStream::sendFile(int status, HeaderFields headers, std::shared_ptr<const platform::ReadOnlyFile> file,
                              uint64_t size) {
  begun_ = true;
  headSent_ = true;
  buffer_.put(responseHead(status, headers, {BodyFraming::Kind::length, size}, mustClose_), false);
  if (!headOnly_) buffer_.putFile(std::move(file), 0, size);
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
  put(std::move(heldHead_));
  heldHead_.clear();
}

void ResponseStream::flushChunk() {
  // A chunk of size zero would end a chunked body early.
  if (pending_.empty()) return;
  if (framing_.kind == BodyFraming::Kind::chunked) {
    pending_.insert(0, chunkHeader(pending_.size()));
    pending_ += kChunkEnd;
  }
  put(std::move(pending_));
  pending_.clear();
}

void ResponseStream::write(std::string_view bytes) {
  if (bytes.empty()) return;
  bodyBytes_ += bytes.size();
  // Checked before the bytes are queued: with a length of 10, writes of 6 and 6 stop at 12, and
  // the client gets no byte beyond the stated length.
  if (framing_.kind == BodyFraming::Kind::length && bodyBytes_ > framing_.length) {
    mustClose_ = true;
    throw ConnectionLost();
  }
  // A HEAD answer still makes its body, so that its status is the GET's.
  if (headOnly_) return;
  // A write of 600 KiB into an empty pending_ hands over two pieces of 256 KiB and leaves 88 KiB
  // for a later write() or end().
  while (!bytes.empty()) {
    const size_t part = std::min(bytes.size(), kChunkBytes - pending_.size());
    pending_.append(bytes.substr(0, part));
    bytes.remove_prefix(part);
    if (pending_.size() < kChunkBytes) return;
    sendHeadIfHeld();
    flushChunk();
  }
}

void ResponseStream::end() {
  // Holds for HEAD too, since write() counts the bytes it drops.
  if (framing_.kind == BodyFraming::Kind::length && bodyBytes_ != framing_.length) {
    mustClose_ = true;
    throw ConnectionLost();
  }
  if (headOnly_) {
    sendHeadIfHeld();
    return;
  }
  // The head and the last piece go together when the body was small.
  std::string last;
  if (!headSent_) {
    headSent_ = true;
    last = std::move(heldHead_);
  }
  if (framing_.kind == BodyFraming::Kind::chunked) {
    if (!pending_.empty()) last += chunkHeader(pending_.size()) + pending_ + std::string(kChunkEnd);
    last += kLastChunk;
  } else {
    last += pending_;
  }
  pending_.clear();
  put(std::move(last));
}

}  // namespace orvalise::bridge
