#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvalise::platform {

// What a call asks for, read the way Unix tools read their options: "--help"
// or "-h" anywhere before "--" asks for the usage, "--version" for the
// version, and any other word starting with "-" is an option the program does
// not have. After "--" every word is an operand, whatever it starts with.
struct CommandLine {
  enum class Asks { operands, help, version, unknownOption };
  Asks asks = Asks::operands;
  // The program's name first, then the operands in order, "--" left out.
  std::vector<std::string> operands;
};

CommandLine readCommandLine(int argc, const char* const* argv);

// "NAME VERSION" and a line feed, as --version prints it.
std::string versionLine(std::string_view program);

}  // namespace orvalise::platform
