#pragma once

#include <cstdint>

namespace orvalise::platform {

// Told how many bytes the long loops (copying, hashing) have worked through,
// so that someone can show how far a command has come. Called from whichever
// thread does the work, between blocks: it must be cheap, thread-safe and
// never fail, since how the work goes must not depend on who watches it.
class ByteProgress {
 public:
  virtual void expect(uint64_t bytes) noexcept = 0;  // more work is known
  virtual void forgo(uint64_t bytes) noexcept = 0;   // expected work that will not be done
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
  void expect(uint64_t) noexcept override {}
  void forgo(uint64_t) noexcept override {}
  void advance(uint64_t) noexcept override {}
  bool watched() const noexcept override { return false; }
};

}  // namespace orvalise::platform
