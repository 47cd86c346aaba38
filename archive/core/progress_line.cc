#include "archive/core/progress_line.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "platform/console/console.h"
#include "platform/console/terminal.h"

namespace orvalise::archive {
namespace {

// Return to the line's start and clear to its end: every terminal since the
// VT100 knows both.
constexpr std::string_view kToLineStart = "\r";
constexpr std::string_view kClearToEnd = "\x1b[K";

std::string bytesText(double bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  size_t unit = 0;
  while (bytes >= 1024 && unit + 1 < std::size(kUnits)) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%.0f B", bytes);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", bytes, kUnits[unit]);
  }
  return text;
}

std::string durationText(uint64_t seconds) {
  char text[48];
  if (seconds < 60) {
    std::snprintf(text, sizeof text, "%" PRIu64 " s", seconds);
  } else if (seconds < 3600) {
    std::snprintf(text, sizeof text, "%" PRIu64 " min %" PRIu64 " s", seconds / 60, seconds % 60);
  } else {
    std::snprintf(text, sizeof text, "%" PRIu64 " h %" PRIu64 " min", seconds / 3600, seconds / 60 % 60);
  }
  return text;
}

}  // namespace

std::string progressText(const ProgressJob& job, uint64_t size, uint64_t done, uint64_t total,
                         std::chrono::nanoseconds elapsed) {
  // The total is an estimate made before the work: files may have grown.
  if (total < done) total = done;
  const double share = total == 0 ? 0 : static_cast<double>(done) / static_cast<double>(total);
  // Rounded down, so never 100 % while work remains. In whole numbers: in
  // doubles 29 of 100 would be 28.999… and show 28 %.
  const uint64_t percent = total == 0 ? 0 : static_cast<uint64_t>(static_cast<unsigned __int128>(done) * 100 / total);
  std::string text = std::string(job.verb) + " " + bytesText(static_cast<double>(size)) + std::string(job.afterSize) +
                     ": " + std::to_string(percent) + " %";
  double seconds = std::chrono::duration<double>(elapsed).count();
  if (done == 0 || seconds <= 0) return text;
  text += ", " + bytesText(static_cast<double>(size) * share / seconds) + "/s";
  // Rounded up, so that the line never says 0 s while work remains.
  double left = seconds * static_cast<double>(total - done) / static_cast<double>(done);
  if (left < 1e9) text += ", " + durationText(static_cast<uint64_t>(std::ceil(left))) + " left";
  return text;
}

ProgressLine::ProgressLine(ProgressJob job, ProgressTerminal& terminal, const ProgressClock& clock)
    : job_(job),
      terminal_(terminal),
      clock_(clock),
      start_(clock.now()),
      nextDraw_((start_ + kQuietStart).count()) {}

ProgressLine::~ProgressLine() { erase(); }

void ProgressLine::expect(uint64_t bytes, uint64_t passes) noexcept {
  size_.fetch_add(bytes, std::memory_order_relaxed);
  total_.fetch_add(bytes * passes, std::memory_order_relaxed);
}

void ProgressLine::forgo(uint64_t bytes) noexcept {
  uint64_t total = total_.load(std::memory_order_relaxed);
  while (!total_.compare_exchange_weak(total, total - std::min(total, bytes), std::memory_order_relaxed)) {
  }
}

void ProgressLine::advance(uint64_t bytes) noexcept {
  const uint64_t done = done_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  // The step that completes the expected bytes leaves only the closing
  // steps, and the line is about to go: drawn now, it would say 100 % before
  // the job has ended.
  if (done == total_.load(std::memory_order_relaxed)) return;
  std::chrono::nanoseconds now = clock_.now();
  // Strictly later: nothing is drawn until the work has run for more than a
  // second.
  if (now.count() <= nextDraw_.load(std::memory_order_relaxed)) return;
  std::unique_lock lock(drawing_, std::try_to_lock);
  if (!lock || ended_ || now.count() <= nextDraw_.load(std::memory_order_relaxed)) return;
  nextDraw_.store((now + kRedrawInterval).count(), std::memory_order_relaxed);
  draw(now);
}

void ProgressLine::draw(std::chrono::nanoseconds now) {
  // In the background the line would stop the job or mix with the
  // foreground's; it comes back when the job does.
  if (!terminal_.inForeground()) return;
  std::string text = progressText(job_, size_.load(std::memory_order_relaxed), done_.load(std::memory_order_relaxed),
                                  total_.load(std::memory_order_relaxed), now - start_);
  // One column short of the width, so that the terminal never wraps the line
  // and the carriage return always finds its start.
  if (size_t columns = terminal_.columns(); columns > 1 && text.size() > columns - 1) text.resize(columns - 1);
  std::string line;
  line.append(kToLineStart).append(text).append(kClearToEnd);
  shown_ = true;
  if (!terminal_.write(line)) ended_ = true;
}

void ProgressLine::erase() noexcept {
  std::lock_guard lock(drawing_);
  if (shown_) {
    std::string clear;
    clear.append(kToLineStart).append(kClearToEnd);
    // Tried even after a failed write, which may have left part of a line; a
    // failure here changes nothing the command reports.
    terminal_.write(clear);
    shown_ = false;
  }
  ended_ = true;
}

struct ProgressOnStandardError::Terminal final : ProgressTerminal {
  bool write(std::string_view bytes) noexcept override { return platform::writeStandardError(bytes) == 0; }
  size_t columns() const noexcept override { return platform::standardErrorColumns(); }
  bool inForeground() const noexcept override { return platform::inForegroundOfStandardError(); }
};

struct ProgressOnStandardError::Clock final : ProgressClock {
  std::chrono::nanoseconds now() const noexcept override {
    return std::chrono::steady_clock::now().time_since_epoch();
  }
};

ProgressOnStandardError::ProgressOnStandardError(ProgressJob job) {
  if (!platform::standardErrorIsTerminal()) return;
  terminal_ = std::make_unique<Terminal>();
  clock_ = std::make_unique<Clock>();
  line_.emplace(job, *terminal_, *clock_);
}

ProgressOnStandardError::~ProgressOnStandardError() { erase(); }

platform::ByteProgress& ProgressOnStandardError::reporter() {
  if (line_) return *line_;
  return nobody_;
}

void ProgressOnStandardError::erase() noexcept {
  if (line_) line_->erase();
}

}  // namespace orvalise::archive
