#pragma once

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace orvalise::testing {

// One system call as strace -f -y reported it, in the order the calls
// returned (a call another thread interrupted is joined with its resumption).
struct TracedCall {
  int pid = 0;
  std::string name;
  std::string arguments;  // the text between the parentheses; descriptors carry their path: 4</dir/file>
  std::string result;     // "0", "-1 EIO (Input/output error) (INJECTED)", ..., "?" when it never returned

  bool succeeded() const { return result.rfind("-1", 0) != 0; }
  // The path of the first descriptor argument, as -y annotates it.
  std::string descriptorPath() const;
  // The quoted string arguments, in order.
  std::vector<std::string> quotedPaths() const;
};

// Runs `argv` under `strace -f -y -qq -o <log>` with the extra strace options
// (filters, injections) and returns the program's result; the calls are then
// in `calls`. The leak checker of a sanitized build is switched off: it cannot
// work under a tracer.
RunResult runUnderStrace(const std::vector<std::string>& argv, const std::vector<std::string>& straceOptions,
                         std::vector<TracedCall>& calls, const RunOptions& options = {});

}  // namespace orvalise::testing
