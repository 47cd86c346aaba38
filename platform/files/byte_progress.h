#pragma once

#include <cstdint>

namespace orvalise::platform {

// Told how many bytes the long loops (copying, hashing) have worked through,
// so that someone can show how far a command has come. Called from whichever
// thread does the work, between blocks: it must be cheap, thread-safe and
// never fail, since how the work goes must not depend on who watches it.
class ByteProgress {
 public:
  // More work is known: files of `bytes` bytes, each byte to be read or
  // written `passes` times. The bytes are the job's size as its user knows
  // it; the passes are what advance() will count.
  virtual void expect(uint64_t bytes, uint64_t passes) noexcept = 0;
  // Expected reads or writes that will not be done; the job's size stays.
  virtual void forgo(uint64_t bytes) noexcept = 0;
  virtual void advance(uint64_t bytes) noexcept = 0;
  // False for one that shows nothing: a command need not learn how much work
  // lies ahead for it.
  virtual bool watched() const noexcept = 0;

 protected:
  ~ByteProgress() = default;
};

// Nobody watching: what the commands are given when there is no terminal.
class NoProgress final : public ByteProgress {
 public:
  void expect(uint64_t, uint64_t) noexcept override {}
  void forgo(uint64_t) noexcept override {}
  void advance(uint64_t) noexcept override {}
  bool watched() const noexcept override { return false; }
};

}  // namespace orvalise::platform
