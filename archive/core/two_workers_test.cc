/*
 * Gives runOnTwoThreads seven tasks, two of which throw, and checks that each task ran and that
 * each exception sits at its own task's index.
 */
#include "archive/core/two_workers.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvalise::archive {
namespace {

TEST(TwoWorkersTest, RunsEveryTaskAndKeepsEachFailureInItsSlot) {
  // Ints, not bools: a packed vector<bool> would have two threads writing the same byte.
  std::vector<int> done(7, 0);
  std::vector<std::function<void()>> tasks;
  for (int i = 0; i < 7; ++i) {
    tasks.push_back([&, i] {
      done[i] = 1;
      if (i % 3 == 1) throw std::runtime_error(std::to_string(i));
    });
  }
  std::vector<std::exception_ptr> failures = runOnTwoThreads(tasks);
  ASSERT_EQ(failures.size(), 7u);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(done[i], 1);
    EXPECT_EQ(failures[i] != nullptr, i % 3 == 1) << i;
  }
  try {
    std::rethrow_exception(failures[4]);
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "4");
  }
  EXPECT_TRUE(runOnTwoThreads({}).empty());
}

}  // namespace
}  // namespace orvalise::archive
