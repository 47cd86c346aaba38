#include "tests/support/strace.h"

#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <stdexcept>

#include "tests/support/scratch.h"

namespace orvalise::testing {
namespace {

// "<pid> name(arguments) = result", or the two halves of a call that another
// thread's output interrupted:
//   "<pid> name(arguments <unfinished ...>" and "<pid> <... name resumed>rest) = result"
// Splits "arguments) = result", where strace may pad before the "=", at the
// last ") = ". False when the text is no finished call.
bool splitResult(const std::string& text, std::string& arguments, std::string& result) {
  size_t equals = text.rfind(" = ");
  while (equals != std::string::npos) {
    size_t close = text.find_last_not_of(' ', equals);
    if (close != std::string::npos && text[close] == ')') {
      arguments = text.substr(0, close);
      result = text.substr(equals + 3);
      size_t end = result.find_last_not_of(' ');
      result.erase(end == std::string::npos ? 0 : end + 1);
      return true;
    }
    equals = equals == 0 ? std::string::npos : text.rfind(" = ", equals - 1);
  }
  return false;
}

// "<pid> name(arguments) = result", or the two halves of a call that another
// thread's output interrupted:
//   "<pid> name(arguments <unfinished ...>" and "<pid> <... name resumed>rest) = result"
std::vector<TracedCall> parse(const std::string& log) {
  const std::string kUnfinished = " <unfinished ...>";
  std::vector<TracedCall> calls;
  std::map<int, TracedCall> unfinished;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    TracedCall call;
    call.pid = std::atoi(line.c_str());
    std::string rest = line.substr(line.find_first_not_of(' ', space));
    if (rest.rfind("<... ", 0) == 0) {
      size_t resumed = rest.find(" resumed>");
      auto started = unfinished.find(call.pid);
      if (resumed == std::string::npos || started == unfinished.end()) continue;
      call = started->second;
      unfinished.erase(started);
      std::string arguments;
      if (!splitResult(rest.substr(resumed + 9), arguments, call.result)) continue;
      call.arguments += arguments;
      calls.push_back(call);
      continue;
    }
    size_t open = rest.find('(');
    if (open == std::string::npos) continue;
    call.name = rest.substr(0, open);
    if (rest.size() > kUnfinished.size() &&
        rest.compare(rest.size() - kUnfinished.size(), kUnfinished.size(), kUnfinished) == 0) {
      call.arguments = rest.substr(open + 1, rest.size() - kUnfinished.size() - open - 1);
      unfinished[call.pid] = call;
      continue;
    }
    if (splitResult(rest.substr(open + 1), call.arguments, call.result)) calls.push_back(call);
  }
  // Calls that never returned (the process ended inside them) were still
  // made; their result is unknown.
  for (auto& [pid, call] : unfinished) {
    call.result.assign(1, '?');  // "?", as strace prints it
    calls.push_back(call);
  }
  return calls;
}

}  // namespace

std::string TracedCall::descriptorPath() const {
  size_t open = arguments.find('<');
  size_t close = arguments.find('>', open);
  if (open == std::string::npos || close == std::string::npos) return "";
  return arguments.substr(open + 1, close - open - 1);
}

std::vector<std::string> TracedCall::quotedPaths() const {
  std::vector<std::string> paths;
  for (size_t at = arguments.find('"'); at != std::string::npos;) {
    size_t end = arguments.find('"', at + 1);
    if (end == std::string::npos) break;
    paths.push_back(arguments.substr(at + 1, end - at - 1));
    at = arguments.find('"', end + 1);
  }
  return paths;
}

RunResult runUnderStrace(const std::vector<std::string>& argv, const std::vector<std::string>& straceOptions,
                         std::vector<TracedCall>& calls, const RunOptions& options) {
  char pattern[] = "/tmp/orvalise-strace-XXXXXX";
  int fd = mkstemp(pattern);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::close(fd);
  const std::string log = pattern;
  // Long paths are printed whole (-s), and exits and signals stay out.
  std::vector<std::string> command = {"strace", "-f", "-y", "-qq", "-s", "4096", "-o", log};
  command.insert(command.end(), straceOptions.begin(), straceOptions.end());
  command.push_back("--");
  command.insert(command.end(), argv.begin(), argv.end());
  // The leak checker cannot work under a tracer; untraced runs keep it.
  RunOptions traced = options;
  traced.environment["ASAN_OPTIONS"] = sanitizerOptionsWith("detect_leaks=0");
  RunResult result = run(command, traced);
  calls = parse(readFile(log));
  ::unlink(log.c_str());
  return result;
}

}  // namespace orvalise::testing
