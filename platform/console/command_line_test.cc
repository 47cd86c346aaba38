#include "platform/console/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvalise::platform {
namespace {

using Asks = CommandLine::Asks;

CommandLine read(std::vector<const char*> words) {
  words.insert(words.begin(), "program");
  return readCommandLine(static_cast<int>(words.size()), words.data());
}

TEST(CommandLineTest, OptionsAreReadBeforeTheOperandsAreLookedAt) {
  struct Case {
    std::vector<const char*> words;
    Asks asks;
    std::vector<std::string> operands;  // after the program's name
  };
  const Case cases[] = {
      {{}, Asks::operands, {}},
      {{"catalog", "snap"}, Asks::operands, {"catalog", "snap"}},
      {{"--help"}, Asks::help, {}},
      {{"-h"}, Asks::help, {}},
      {{"catalog", "--help"}, Asks::help, {"catalog"}},
      {{"--version"}, Asks::version, {}},
      {{"--version", "--help"}, Asks::help, {}},
      {{"--bogus", "-h"}, Asks::help, {}},
      {{"--bogus", "--version"}, Asks::version, {}},
      {{"catalog", "-x"}, Asks::unknownOption, {"catalog"}},
      {{"-"}, Asks::unknownOption, {}},
      {{"-help"}, Asks::unknownOption, {}},
      {{"--help=yes"}, Asks::unknownOption, {}},
      {{"-display", ":9999"}, Asks::unknownOption, {":9999"}},
      // After "--" nothing is an option; a second "--" is an operand.
      {{"--", "--help"}, Asks::operands, {"--help"}},
      {{"--", "-h", "--", "-x"}, Asks::operands, {"-h", "--", "-x"}},
      {{"extract", "--", "-dir"}, Asks::operands, {"extract", "-dir"}},
      {{"--", "a", "--bogus"}, Asks::operands, {"a", "--bogus"}},
  };
  for (const Case& c : cases) {
    std::string call;
    for (const char* word : c.words) call += std::string(" ") + word;
    CommandLine line = read(c.words);
    EXPECT_EQ(line.asks, c.asks) << call;
    std::vector<std::string> operands = c.operands;
    operands.insert(operands.begin(), "program");
    EXPECT_EQ(line.operands, operands) << call;
  }
}

}  // namespace
}  // namespace orvalise::platform
