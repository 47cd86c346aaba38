/*
 * Launches the clipboard-owning helper and polls every 5 ms for the file that tells it is ready,
 * giving up after 10 seconds or as soon as the process ends.
 */
#include "tests/support/clipboard_owner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/files/files.h"

namespace orvalise::testing {

std::unique_ptr<Child> ownClipboard(std::vector<std::string> arguments, const RunOptions& options,
                                    const std::string& readyPath) {
  arguments.insert(arguments.begin(), {binary("orvalise-test-clipboard-owner"), "--ready", readyPath});
  auto owner = std::make_unique<Child>(arguments, options);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The path must not exist before the call, since a leftover file would end this wait at once.
  while (!platform::itemExists(readyPath)) {
    if (!owner->running()) {
      ADD_FAILURE() << "the clipboard owner ended";
      return nullptr;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the clipboard owner did not start";
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return owner;
}

}  // namespace orvalise::testing
