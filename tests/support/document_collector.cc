#include "tests/support/document_collector.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "tests/support/scratch.h"

namespace orvalise::testing {
namespace {

std::string_view baseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void keep(const std::string& directory, const std::string& kind, std::string_view bytes) {
  std::string pattern = directory + "/" + kind + "-XXXXXX.json";
  int fd = ::mkstemps(pattern.data(), 5);
  if (fd < 0) throw std::runtime_error("cannot make a file in " + directory);
  while (!bytes.empty()) {
    ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      ::close(fd);
      throw std::runtime_error("cannot write " + pattern);
    }
    bytes.remove_prefix(static_cast<size_t>(wrote));
  }
  ::close(fd);
}

// Only a regular file is read: a test may name a FIFO or a device, which
// is not a document (and a FIFO would wait for a writer).
void keepFile(const std::string& directory, const std::string& kind, const std::string& path) {
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) {
    keep(directory, "missing", kind + " " + path);
  } else if (S_ISREG(status.st_mode)) {
    keep(directory, kind, readFile(path));
  }
}

}  // namespace

void collectDocuments(const std::vector<std::string>& argv, const std::optional<std::string>& workingDirectory,
                      const RunResult& result) {
  const char* directory = std::getenv("ORVALISE_TEST_DOCUMENTS");
  if (!directory || !*directory || result.exitStatus != 0) return;
  // The program may be run through another (sh, strace, setpriv).
  auto program = std::find_if(argv.begin(), argv.end(), [](const std::string& word) {
    std::string_view name = baseName(word);
    return name == "orvalise-archive-helper" || name == "orvalise-archive-helper-fixture" || name == "orvalise-helper";
  });
  if (program == argv.end()) return;
  std::vector<std::string> operands(program + 1, argv.end());
  if (auto end = std::find(operands.begin(), operands.end(), "--"); end != operands.end()) operands.erase(end);
  auto path = [&](const std::string& operand) {
    if (operand.starts_with('/')) return operand;
    return (workingDirectory ? *workingDirectory : std::string(".")) + "/" + operand;
  };

  if (baseName(*program) == "orvalise-helper") {
    if (operands.size() == 1) keepFile(directory, "capture", path(operands[0]));
    return;
  }
  if (operands.empty()) return;
  const std::string& command = operands[0];
  if (command == "snapshot" && operands.size() == 3)
    keepFile(directory, "snapshot", path(operands[2]) + "/snapshot.json");
  if (command == "catalog" && operands.size() == 2) keep(directory, "catalog", result.out);
  if (command == "extract" && operands.size() == 4) keepFile(directory, "board-records", path(operands[3]));
  if (command == "assets" && operands.size() == 5) keepFile(directory, "assets", path(operands[4]) + "/assets.json");
}

}  // namespace orvalise::testing
