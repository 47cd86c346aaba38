#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files/byte_progress.h"

namespace orvalise::archive {

// Monotonic time, given to the line so that its timing can be tested.
class ProgressClock {
 public:
  virtual std::chrono::nanoseconds now() const noexcept = 0;

 protected:
  ~ProgressClock() = default;
};

// Where the line is drawn: a terminal.
class ProgressTerminal {
 public:
  // False when the bytes could not be written.
  virtual bool write(std::string_view bytes) noexcept = 0;
  // Columns the line may fill, or 0 when unknown.
  virtual size_t columns() const noexcept = 0;
  virtual bool inForeground() const noexcept = 0;

 protected:
  ~ProgressTerminal() = default;
};

// What the line calls the work: `verb`, the job's size, then `afterSize`,
// as in "Copying and verifying 1.5 GiB" or "Preserving 1.5 GiB of assets".
struct ProgressJob {
  std::string_view verb;
  std::string_view afterSize;
};

// "Copying and verifying 1.5 GiB: 48 %, 512.7 MiB/s, 11 s left": the job
// with the size its user knows (the files' own sizes), the share of its work
// done (every file is read more than once to verify it, and the share counts
// every pass), the rate of the job's bytes since the start, and the time
// left at that rate, which is left out until there is a rate. `size` is the
// job's size; `done` and `total` count the reads and writes.
std::string progressText(const ProgressJob& job, uint64_t size, uint64_t done, uint64_t total,
                         std::chrono::nanoseconds elapsed);

// One line of progress on a terminal, redrawn in place. It stays quiet for
// the first second, so that short commands look as they always did, redraws
// at most four times a second, and is erased before the command's last line
// (erase(), or when it is dropped on the way out of a failure or an
// interruption). The workers' calls only add to counters, and at most one of
// them draws at a time, the others never waiting for it.
//
// A write to the terminal that fails ends the line for good and is not a
// failure of the command: the line is only a courtesy, and the command's own
// last line still reports, by its exit status, whether it reached the user.
class ProgressLine final : public platform::ByteProgress {
 public:
  static constexpr std::chrono::nanoseconds kQuietStart = std::chrono::seconds(1);
  static constexpr std::chrono::nanoseconds kRedrawInterval = std::chrono::milliseconds(250);

  ProgressLine(ProgressJob job, ProgressTerminal& terminal, const ProgressClock& clock);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void expect(uint64_t bytes, uint64_t passes) noexcept override;
  void forgo(uint64_t bytes) noexcept override;
  void advance(uint64_t bytes) noexcept override;
  bool watched() const noexcept override { return true; }

  // Removes the line, if one was drawn, and draws no more.
  void erase() noexcept;

 private:
  void draw(std::chrono::nanoseconds now);

  const ProgressJob job_;
  ProgressTerminal& terminal_;
  const ProgressClock& clock_;
  const std::chrono::nanoseconds start_;
  std::atomic<uint64_t> size_{0};
  std::atomic<uint64_t> total_{0};
  std::atomic<uint64_t> done_{0};
  std::atomic<int64_t> nextDraw_;  // clock nanoseconds
  std::mutex drawing_;             // guards what follows
  bool shown_ = false;
  bool ended_ = false;
};

// The progress of a command of the command line: a ProgressLine on standard
// error when it is a terminal, else nobody watching, so that piped or
// redirected output stays exactly as it is without.
class ProgressOnStandardError {
 public:
  explicit ProgressOnStandardError(ProgressJob job);
  ~ProgressOnStandardError();
  ProgressOnStandardError(const ProgressOnStandardError&) = delete;
  ProgressOnStandardError& operator=(const ProgressOnStandardError&) = delete;

  platform::ByteProgress& reporter();
  // Before the command's last line.
  void erase() noexcept;

 private:
  struct Terminal;
  struct Clock;
  std::unique_ptr<Terminal> terminal_;
  std::unique_ptr<Clock> clock_;
  std::optional<ProgressLine> line_;
  platform::NoProgress nobody_;
};

}  // namespace orvalise::archive
