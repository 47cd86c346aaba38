#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/desktop/session_instance.h"
#include "platform/desktop/user_directories.h"
#include "platform/failure.h"
#include "platform/unique_fd.h"

namespace orvalise::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kLockName = "orvalise-menubar.lock";
constexpr const char* kSocketName = "orvalise-menubar.socket";
constexpr std::string_view kRequest = "open\n";
constexpr std::string_view kAnswer = "ok\n";
// How long a later helper waits for the first to listen and to answer; the
// first answers from a thread of its own, so only a stopped process is slower.
constexpr auto kPatience = std::chrono::seconds(5);
// How long the first waits for a request once a helper has connected.
constexpr int kRequestMilliseconds = 1000;

void makeDirectories(const std::string& path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      throw PlatformError("Could not create directory", prefix, errno);
    }
    if (slash == std::string::npos) return;
  }
}

sockaddr_un socketAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    throw PlatformError("Could not name the helper's socket", path, ENAMETOOLONG);
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

UniqueFd unixSocket() {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
  if (!fd) throw PlatformError("Could not make a socket", errno);
  ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC);
#ifdef SO_NOSIGPIPE
  int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  return fd;
}

bool sendAll(int fd, std::string_view bytes) {
#ifdef MSG_NOSIGNAL
  constexpr int kFlags = MSG_NOSIGNAL;
#else
  constexpr int kFlags = 0;
#endif
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), kFlags);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

// Reads until `expected` has arrived, something else has, or the time is up.
bool receives(int fd, std::string_view expected, int milliseconds) {
  std::string got;
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  while (got.size() < expected.size()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd watched{fd, POLLIN, 0};
    int ready = ::poll(&watched, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[16];
    ssize_t count = ::recv(fd, buffer, std::min(sizeof buffer, expected.size() - got.size()), 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    got.append(buffer, static_cast<size_t>(count));
    if (!expected.starts_with(got)) return false;
  }
  return true;
}

class ListeningInstance : public SessionInstance {
 public:
  ListeningInstance(UniqueFd lock, const std::string& socketPath, std::function<void()> anotherLaunched)
      : lock_(std::move(lock)), socketPath_(socketPath) {
    // Holding the lock, any socket there is a dead helper's.
    ::unlink(socketPath_.c_str());
    listener_ = unixSocket();
    sockaddr_un address = socketAddress(socketPath_);
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw PlatformError("Could not listen for other helpers at", socketPath_, errno);
    }
    if (::listen(listener_.get(), 8) != 0) {
      throw PlatformError("Could not listen for other helpers at", socketPath_, errno);
    }
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) throw PlatformError("Could not make a pipe", errno);
    wakeRead_ = UniqueFd(pipeEnds[0]);
    wakeWrite_ = UniqueFd(pipeEnds[1]);
    thread_ = std::thread([this, anotherLaunched = std::move(anotherLaunched)] { serve(anotherLaunched); });
  }

  ~ListeningInstance() override {
    while (::write(wakeWrite_.get(), "x", 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    // Still under the lock, so never another helper's socket.
    ::unlink(socketPath_.c_str());
  }

 private:
  void serve(const std::function<void()>& anotherLaunched) {
    for (;;) {
      pollfd watched[2] = {{listener_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
      if (::poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (watched[1].revents != 0) return;
      UniqueFd client(::accept(listener_.get(), nullptr, nullptr));
      if (!client) continue;
#ifdef SO_NOSIGPIPE
      int on = 1;
      ::setsockopt(client.get(), SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
      if (!receives(client.get(), kRequest, kRequestMilliseconds)) continue;
      anotherLaunched();
      sendAll(client.get(), kAnswer);
    }
  }

  UniqueFd lock_;
  std::string socketPath_;
  UniqueFd listener_;
  UniqueFd wakeRead_;
  UniqueFd wakeWrite_;
  std::thread thread_;  // started last, once everything it uses exists
};

// Asks the helper listening at `socketPath` to open the web app.
bool askRunningHelper(const std::string& socketPath) {
  UniqueFd fd = unixSocket();
  sockaddr_un address = socketAddress(socketPath);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
  const int milliseconds = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kPatience).count());
  return sendAll(fd.get(), kRequest) && receives(fd.get(), kAnswer, milliseconds);
}

}  // namespace

SessionClaim claimSession(const std::string& directory, std::function<void()> anotherLaunched) {
  makeDirectories(directory);
  const std::string lockPath = directory + "/" + kLockName;
  const std::string socketPath = directory + "/" + kSocketName;
  socketAddress(socketPath);  // a name too long fails here, before anything is made
  UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) throw PlatformError("Could not open the helper's lock", lockPath, errno);
  // The first helper may still be on its way to listening, or may end
  // meanwhile and leave the session to this one.
  const auto deadline = Clock::now() + kPatience;
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      return {SessionClaim::Outcome::first,
              std::make_unique<ListeningInstance>(std::move(lock), socketPath, std::move(anotherLaunched))};
    }
    if (errno != EWOULDBLOCK && errno != EINTR) throw PlatformError("Could not lock", lockPath, errno);
    if (askRunningHelper(socketPath)) return {SessionClaim::Outcome::handedOver, nullptr};
    if (Clock::now() > deadline) return {SessionClaim::Outcome::unanswered, nullptr};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string sessionRuntimeDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return runtime;
  // Beside the bridge's own work directory, never inside it.
  return userCacheDirectory() + "/orvalise-session";
}

}  // namespace orvalise::platform
