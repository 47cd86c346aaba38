#include "menubar/fake_platform.h"

#include <gtest/gtest.h>

namespace orvalise::menubar::testing {
namespace {

std::string failureOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& failure) {
    return failure.what();
  }
  return "";
}

// A polling chain that never ends must fail its test quickly and say why,
// whether the test settles the world or steps the queue itself, and whether
// the chain runs through the main queue or only through requests.
TEST(FakeWorldRunaway, AChainThatNeverEndsFailsFastWithAReadableMessage) {
  FakeWorld throughTheQueue;
  std::function<void()> again = [&] { throughTheQueue.queue.asyncAfter(Milliseconds(250), again); };
  again();
  EXPECT_EQ(failureOf([&] { throughTheQueue.settle(); }),
            "the fake world never settled after 10000 rounds of answers and blocks: a chain that never ends?");

  FakeWorld steppedByHand;
  std::function<void()> more = [&] { steppedByHand.queue.async(more); };
  more();
  EXPECT_EQ(failureOf([&] {
              for (;;) steppedByHand.queue.runNext();
            }),
            "the main queue ran more than 10000 blocks: a chain that never ends?");

  FakeWorld throughRequests;
  std::function<void(std::optional<int>)> resend = [&](std::optional<int>) {
    throughRequests.http.get({"http://127.0.0.1:48117/v1/status", {}, Milliseconds(60'000)}, resend);
  };
  resend(std::nullopt);
  EXPECT_EQ(failureOf([&] { throughRequests.settle(); }),
            "the fake world never settled after 10000 rounds of answers and blocks: a chain that never ends?");

  FakeWorld idle;
  EXPECT_EQ(failureOf([&] { idle.queue.runNext(); }), "runNext() on an empty main queue");
}

}  // namespace
}  // namespace orvalise::menubar::testing
