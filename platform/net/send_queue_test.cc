#include "platform/net/send_queue.h"

#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/net/loopback_socket.h"
#include "tests/support/loopback_http.h"

namespace orvalise::platform {
namespace {

using namespace std::chrono_literals;

// What a server holds for a client that has stopped reading stays as it is,
// and falls as the client reads again although the server writes nothing
// more.
TEST(SendQueue, HoldsWhatThePeerHasNotTakenAndFallsAsItReads) {
  UniqueFd listener = listenOnLoopback(0, 1);
  UniqueFd client = testing::connectLoopback(localPort(listener.get()), 16 * 1024);
  ASSERT_TRUE(client);
  std::vector<pollfd> entries{{listener.get(), POLLIN, 0}};
  waitForEvents(entries, 10'000);
  int error = 0;
  UniqueFd server = acceptConnection(listener.get(), error);
  ASSERT_TRUE(server) << error;

  std::optional<size_t> idle = heldForPeer(server.get());
  ASSERT_TRUE(idle);
  EXPECT_EQ(*idle, 0u);

  const std::string chunk(64 * 1024, 'x');
  size_t sent = 0;
  for (IoResult result; (result = sendSome(server.get(), chunk.data(), chunk.size())).status == IoStatus::progressed;) {
    sent += result.bytes;
  }
  // Whatever was in flight has arrived and been acknowledged by now; from
  // here on, a peer that does not read changes nothing.
  std::this_thread::sleep_for(100ms);
  std::optional<size_t> full = heldForPeer(server.get());
  ASSERT_TRUE(full);
  EXPECT_GT(*full, 0u);
  EXPECT_LE(*full, sent);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(heldForPeer(server.get()), full) << "fell while the peer read nothing";

  // The server writes nothing more; only the client's reading can empty it.
  std::string buffer(16 * 1024, '\0');
  size_t read = 0;
  std::optional<size_t> now = full;
  const auto giveUp = std::chrono::steady_clock::now() + 10s;
  while (now && *now >= *full && std::chrono::steady_clock::now() < giveUp) {
    ssize_t n = ::recv(client.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n > 0) read += static_cast<size_t>(n);
    std::this_thread::sleep_for(1ms);
    now = heldForPeer(server.get());
  }
  ASSERT_TRUE(now);
  EXPECT_LT(*now, *full) << "read " << read << " of " << sent;
}

}  // namespace
}  // namespace orvalise::platform
