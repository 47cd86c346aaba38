#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

namespace orvalise::bridge {

// One job at a time: a snapshot, an asset preservation or a clipboard
// capture. Reads take no slot and run beside a job.
class JobSlot {
 public:
  // Holds the slot until it is destroyed.
  class Token {
   public:
    explicit Token(std::atomic<bool>& taken) : taken_(&taken) {}
    Token(Token&& other) noexcept : taken_(std::exchange(other.taken_, nullptr)) {}
    Token& operator=(Token&&) = delete;
    ~Token() {
      if (taken_) taken_->store(false);
    }

   private:
    std::atomic<bool>* taken_;
  };

  // Nothing while another job holds the slot.
  std::optional<Token> tryTake() {
    bool expected = false;
    if (!taken_.compare_exchange_strong(expected, true)) return std::nullopt;
    return Token(taken_);
  }

 private:
  std::atomic<bool> taken_{false};
};

}  // namespace orvalise::bridge
