#include "bridge/http/http_server.h"

#include <algorithm>

namespace orvalise::bridge {
namespace {

using Clock = std::chrono::steady_clock;

// How long accepting pauses when the process is out of descriptors, so that
// the pending connection does not wake the loop without end.
constexpr auto kAcceptPause = std::chrono::milliseconds(200);

int millisecondsUntil(Clock::time_point when, Clock::time_point now) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count();
  return static_cast<int>(std::clamp<int64_t>(left + 1, 0, 60'000));
}

}  // namespace

HttpServer::HttpServer(platform::UniqueFd listener, RequestHandler& handler, ServerLimits limits)
    : listener_(std::move(listener)), handler_(handler), limits_(limits) {}

// The workers go first: until they have ended they use everything else here.
HttpServer::~HttpServer() {
  lane_.reset();
  pool_.reset();
}

void HttpServer::stop() {
  stopping_.store(true);
  wakeup_.signal();
}

HttpServer::Ended HttpServer::serve() {
  pool_.emplace(limits_.workers, limits_.maximumWaiting);
  if (handler_.opensSlowly()) {
    lane_.emplace([this](int socket) { return handler_.opened(socket); }, limits_.maximumOpening, wakeup_);
  }
  std::vector<pollfd> entries;
  while (!stopping_.load()) {
    for (size_t i = 0; i < connections_.size(); ++i) {
      if (connections_[i]->state() == Connection::State::answering) connections_[i]->pull();
    }
    const Clock::time_point now = Clock::now();
    for (const std::unique_ptr<Connection>& connection : connections_) connection->expireIfDue(now);
    dropClosed();

    entries.clear();
    entries.push_back({wakeup_.fd(), POLLIN, 0});
    const bool accepting = now >= acceptPausedUntil_;
    entries.push_back({accepting ? listener_.get() : -1, POLLIN, 0});
    for (const std::unique_ptr<Connection>& connection : connections_) {
      entries.push_back({connection->fd(), connection->events(), 0});
    }
    platform::waitForEvents(entries, nextTimeout());
    if (entries[0].revents != 0) wakeup_.drain();

    // Only the connections polled above; any accepted below wait for the
    // next round.
    const size_t polled = connections_.size();
    for (size_t i = 0; i < polled; ++i) {
      if (entries[i + 2].revents != 0) connections_[i]->ready();
    }
    if (lane_) admitOpened();
    if (entries[1].revents != 0) acceptNew();
    dropClosed();
  }

  listener_ = platform::UniqueFd();
  lane_.reset();
  // What workers hand over from now on is dropped.
  for (const std::unique_ptr<Connection>& connection : connections_) connection->close();
  connections_.clear();
  return pool_->shutdown(limits_.stopGrace) ? Ended::cleanly : Ended::workersStillBusy;
}

void HttpServer::dropClosed() {
  std::erase_if(connections_, [](const std::unique_ptr<Connection>& c) {
    return c->state() == Connection::State::closed;
  });
}

int HttpServer::nextTimeout() const {
  const Clock::time_point now = Clock::now();
  Clock::time_point next = now + std::chrono::seconds(60);
  for (const std::unique_ptr<Connection>& connection : connections_) next = std::min(next, connection->deadline());
  if (acceptPausedUntil_ > now) next = std::min(next, acceptPausedUntil_);
  return millisecondsUntil(next, now);
}

void HttpServer::acceptNew() {
  // A bounded number per round, so that a flood of connections cannot keep
  // the loop from serving the ones it has.
  for (int round = 0; round < 64; ++round) {
    int error = 0;
    platform::UniqueFd fd = platform::acceptConnection(listener_.get(), error);
    if (!fd) {
      if (error != 0) acceptPausedUntil_ = Clock::now() + kAcceptPause;
      return;
    }
    if (lane_) {
      // Parked until opened; one that finds the lane full is answered busy.
      if (platform::UniqueFd refused = lane_->post(std::move(fd))) admit(std::move(refused), OpeningBusy{});
      continue;
    }
    makeRoom();
    if (connections_.size() >= limits_.maximumConnections) continue;  // nothing could give way: refused
    std::any note;
    try {
      note = handler_.opened(fd.get());
    } catch (...) {
      continue;
    }
    admit(std::move(fd), std::move(note));
  }
}

void HttpServer::admitOpened() {
  for (OpeningLane::Opened& opened : lane_->collect()) admit(std::move(opened.socket), std::move(opened.note));
}

void HttpServer::admit(platform::UniqueFd fd, std::any note) {
  makeRoom();
  if (connections_.size() >= limits_.maximumConnections) return;  // nothing could give way: refused
  // A verdict already known (another user, too many waiting) is answered at
  // once, and nothing of the connection is read.
  std::optional<HttpResponse> refusal;
  try {
    refusal = handler_.refusal(note);
  } catch (...) {
    return;
  }
  connections_.push_back(std::make_unique<Connection>(std::move(fd), std::move(note),
                                                      ConnectionServices{handler_, limits_, *pool_, wakeup_, releases_}));
  if (refusal) connections_.back()->refuse(*refusal);
}

// At the limit, a connection that only waits gives way: one lingering, else
// the one that has waited longest for its request head (it has had the most
// time, and a client that sends its request at once, as the helper does, is
// never the one), else the one that has waited longest for a worker. A
// connection whose answer is being made or sent keeps its place.
void HttpServer::makeRoom() {
  if (connections_.size() < limits_.maximumConnections) return;
  Connection* oldest = nullptr;
  std::vector<Connection*> queued;
  for (const std::unique_ptr<Connection>& connection : connections_) {
    if (connection->state() == Connection::State::lingering) {
      oldest = connection.get();
      break;
    }
    if (connection->state() == Connection::State::reading &&
        (!oldest || connection->waitingSince() < oldest->waitingSince())) {
      oldest = connection.get();
    }
    if (connection->waitsForWorker()) queued.push_back(connection.get());
  }
  if (!oldest) {
    std::sort(queued.begin(), queued.end(),
              [](const Connection* a, const Connection* b) { return a->waitingSince() < b->waitingSince(); });
    for (Connection* candidate : queued) {
      if (candidate->withdrawFromQueue()) {
        oldest = candidate;
        break;
      }
    }
  }
  if (!oldest) return;
  oldest->close();
  dropClosed();
}

}  // namespace orvalise::bridge
