#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/files/byte_sink.h"

namespace orvalise::platform {

// Streaming writer for the archive tool's documents: pretty-printed, "/" not
// escaped, text as UTF-8. Object keys must be written in ascending order; the
// writer checks that, so a record whose members are listed out of order fails
// loudly in tests instead of producing a document with the wrong key order.
//
// It either keeps the document in memory (take) or, constructed with
// a sink, hands it on in fixed blocks as they fill, so that a document of any
// size costs one block of memory; finish() then hands on the rest. The bytes
// are the same either way.
class JsonWriter {
 public:
  JsonWriter();
  explicit JsonWriter(ByteSink& sink);
  ~JsonWriter();
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void startObject();
  void endObject();
  void startArray();
  void endArray();
  void key(std::string_view name);
  void string(std::string_view text);
  void int64(int64_t value);
  void uint64(uint64_t value);
  // A string holding the base64 text of `bytes`, encoded straight into the
  // document: large blobs are neither copied into a text first nor scanned
  // for characters to escape (the alphabet has none).
  void base64String(std::string_view bytes);
  // JSON has no infinities: those throw a Failure, as any encoding error does.
  void number(double value);

  // With a sink: checks that the document is complete and hands on the last
  // bytes. Sink failures pass through unchanged, here and from every call
  // above that filled a block.
  void finish();

  // The finished document, without a line feed after it. A document of any
  // size goes to a sink instead.
  std::string take();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvalise::platform
