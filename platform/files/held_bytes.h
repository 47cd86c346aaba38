#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/byte_sink.h"

namespace orvalise::platform {

// A document kept whole in memory as the pieces it was handed on in, each
// held at its exact length: nothing is copied again as it grows, so it costs
// little more than its bytes. For a document that must be complete before any
// of it goes out.
class HeldBytes : public ByteSink {
 public:
  void write(std::string_view bytes) override {
    if (bytes.empty()) return;
    pieces_.emplace_back(bytes);
    size_ += bytes.size();
  }

  size_t size() const { return size_; }
  const std::vector<std::string>& pieces() const { return pieces_; }

  std::string joined() const {
    std::string all;
    all.reserve(size_);
    for (const std::string& piece : pieces_) all += piece;
    return all;
  }

 private:
  std::vector<std::string> pieces_;
  size_t size_ = 0;
};

}  // namespace orvalise::platform
