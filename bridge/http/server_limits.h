#pragma once

#include <chrono>
#include <cstddef>

namespace orvalise::bridge {

// What keeps slow, idle or too many clients from costing more than a
// connection each.
struct ServerLimits {
  // Open connections at most; at the limit one that only waits makes room for
  // the new one: a lingering one, else the one that has waited longest for
  // its request head, else the one that has waited longest for a worker.
  size_t maximumConnections = 256;
  // From the moment a connection starts waiting for a request to the end of
  // its head. Fixed when the wait starts, never extended by arriving bytes.
  std::chrono::milliseconds headDeadline{10'000};
  // For an answer the server's own thread makes (no worker), from start to
  // end.
  std::chrono::milliseconds writeDeadline{10'000};
  // For an answer a worker gives (a document, a file): the longest the
  // client may take nothing. Renewed by every byte it takes, also while the
  // socket cannot take more: a client that reads slowly empties what the
  // kernels hold (curl --limit-rate 300k leaves the socket full for more
  // than half a minute) and gets the whole answer.
  std::chrono::milliseconds sendStall{30'000};
  // After an answer that ends the connection while a request body may still
  // be arriving, so that the client reads the answer before the close.
  std::chrono::milliseconds linger{2'000};
  size_t workers = 4;
  // Requests waiting for a worker at most; more are answered busy at once.
  size_t maximumWaiting = 32;
  // Connections parked while a handler that opens slowly opens them, at
  // most; more are answered busy.
  size_t maximumOpening = 64;
  // How long stopping waits for workers still busy.
  std::chrono::milliseconds stopGrace{1'000};
};

}  // namespace orvalise::bridge
