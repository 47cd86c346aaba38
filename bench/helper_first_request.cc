// Startup latency and idle cost of orvalise-menubar under Xvfb with a tray
// host: the time from starting the helper to its first status request
// (median of 10), then, for one helper left idle, its context switches over
// 10 s and its resident memory. This program holds the bridge's port itself,
// so the helper's own bridge exits at once and every status request comes
// here; it answers 200, which ends the helper's polling.
//
//   orvalise-bench-helper-startup [runs]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/unique_fd.h"
#include "tests/support/desktop_session.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using orvalise::platform::UniqueFd;
namespace t = orvalise::testing;

namespace {

UniqueFd listenOnBridgePort() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int yes = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(48117);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd.get(), 16) != 0) {
    std::perror("port 48117");
    std::exit(1);
  }
  return fd;
}

// Accepts one connection, reads the request head and answers 200.
bool answerOneRequest(int listener, std::chrono::milliseconds timeout, Clock::time_point& receivedAt) {
  pollfd ready{listener, POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return false;
  UniqueFd connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t got = ::recv(connection.get(), buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    head.append(buffer, static_cast<size_t>(got));
  }
  receivedAt = Clock::now();
  const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  ::send(connection.get(), reply, sizeof reply - 1, MSG_NOSIGNAL);
  return true;
}

long contextSwitches(pid_t pid) {
  long total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        total += std::stol(line.substr(line.find(':') + 1));
      }
    }
  }
  return total;
}

// User plus system time the process has used so far, in milliseconds.
double cpuMilliseconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long user = 0, system = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) user = std::stol(field);
    if (i == 15) {
      system = std::stol(field);
      break;
    }
  }
  return 1000.0 * static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string residentMemory(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return line.substr(6);
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 10;
  t::DesktopSession session;
  session.startTrayHost();
  const t::RunOptions& options = session.options();
  UniqueFd listener = listenOnBridgePort();
  std::this_thread::sleep_for(500ms);

  std::vector<double> latencies;
  std::vector<double> cpuTimes;
  for (int i = 0; i < runs; ++i) {
    Clock::time_point started = Clock::now();
    t::Child helper({t::binary("orvalise-menubar")}, options);
    Clock::time_point received;
    if (!answerOneRequest(listener.get(), 10s, received)) {
      std::fprintf(stderr, "run %d: no status request within 10 s\n", i);
      return 1;
    }
    latencies.push_back(std::chrono::duration<double, std::milli>(received - started).count());
    cpuTimes.push_back(cpuMilliseconds(helper.pid()));
    helper.signal(SIGTERM);
    helper.wait(5s);
  }
  std::vector<double> sorted = latencies;
  std::sort(sorted.begin(), sorted.end());
  std::printf("start to first status request over %d runs: median %.1f ms, min %.1f ms, max %.1f ms\n", runs,
              (sorted[(runs - 1) / 2] + sorted[runs / 2]) / 2, sorted.front(), sorted.back());
  // Less dependent on what else the machine runs than the wall-clock time.
  std::sort(cpuTimes.begin(), cpuTimes.end());
  std::printf("helper CPU time (user + system) until then: median %.0f ms\n",
              (cpuTimes[(runs - 1) / 2] + cpuTimes[runs / 2]) / 2);

  t::Child helper({t::binary("orvalise-menubar")}, options);
  Clock::time_point received;
  if (!answerOneRequest(listener.get(), 10s, received)) return 1;
  std::this_thread::sleep_for(2s);
  long before = contextSwitches(helper.pid());
  std::this_thread::sleep_for(10s);
  long after = contextSwitches(helper.pid());
  std::printf("idle for 10 s: %ld context switches over all threads; resident memory %s\n", after - before,
              residentMemory(helper.pid()).c_str());
  helper.signal(SIGTERM);
  helper.wait(5s);
  return 0;
}
