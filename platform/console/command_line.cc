#include "platform/console/command_line.h"

#include "orvalise_version.h"

namespace orvalise::platform {

CommandLine readCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  bool help = false;
  bool version = false;
  bool unknown = false;
  bool optionsEnded = false;
  for (int i = 0; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (i == 0 || optionsEnded || !word.starts_with('-')) {
      line.operands.emplace_back(word);
    } else if (word == "--") {
      optionsEnded = true;
    } else if (word == "--help" || word == "-h") {
      help = true;
    } else if (word == "--version") {
      version = true;
    } else {
      unknown = true;
    }
  }
  // Help wins wherever it stands, so that it can always be had.
  if (help) {
    line.asks = CommandLine::Asks::help;
  } else if (version) {
    line.asks = CommandLine::Asks::version;
  } else if (unknown) {
    line.asks = CommandLine::Asks::unknownOption;
  }
  return line;
}

std::string versionLine(std::string_view program) { return std::string(program) + " " + kOrvaliseVersion + "\n"; }

}  // namespace orvalise::platform
