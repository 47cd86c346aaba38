// The scripts a newcomer runs first, as the README tells: scripts/try-api,
// the walkthrough of the export API against the bridge's test build, with
// the README's own lines held to the ones it types, and scripts/demo.

#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "tests/support/loopback_http.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace orvalise::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

const std::string sourceDir = ORVALISE_SOURCE_DIR;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// A line as a reader types it: without its comment, and with any six-digit
// pairing code the same.
std::string typed(std::string line) {
  line = std::regex_replace(line, std::regex("\\s+# .*$"), "");
  return std::regex_replace(line, std::regex("^code=[0-9]{6}$"), "code=CODE");
}

// The requests block of the README's "Try the export API": the one that
// begins with the api= line.
std::vector<std::string> readmeRequests() {
  const std::string readme = readFile(sourceDir + "/README.md");
  const size_t section = readme.find("\n## Try the export API\n");
  EXPECT_NE(section, std::string::npos);
  const size_t start = readme.find("```sh\napi=", section);
  EXPECT_NE(start, std::string::npos) << "no block of requests in the README";
  if (start == std::string::npos) return {};
  const size_t end = readme.find("```", start + 5);
  std::vector<std::string> lines;
  for (const std::string& line : linesOf(readme.substr(start + 6, end - start - 6))) {
    if (line.rfind("kill ", 0) != 0) lines.push_back(typed(line));
  }
  return lines;
}

// Runs a script of scripts/ on this build's programs, its files in `scratch`,
// its output piped.
RunResult script(const std::string& name, const ScratchDir& scratch) {
  RunOptions options;
  options.environment["ORVALISE_BIN_DIR"] = ORVALISE_BIN_DIR;
  options.environment["TMPDIR"] = scratch.path();
  options.timeout = 120s;
  return run({sourceDir + "/scripts/" + name}, options);
}

TEST(TryApiWalkthrough, RunsTheWholeSessionAsTheReadmeWritesIt) {
  ScratchDir scratch;
  RunResult result = script("try-api", scratch);
  ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
  EXPECT_EQ(result.err, "");

  std::vector<std::string> typedLines, statuses;
  for (const std::string& line : linesOf(result.out)) {
    if (line.rfind("$ ", 0) == 0) typedLines.push_back(typed(line.substr(2)));
    if (line.rfind("-> ", 0) == 0) statuses.push_back(line.substr(3, 3));
  }
  // status, pairing, token, snapshot, catalog, records, assets, file, DELETE
  EXPECT_EQ(statuses, (std::vector<std::string>{"200", "201", "201", "201", "200", "200", "200", "200", "204"}));
  EXPECT_EQ(typedLines, readmeRequests()) << "the README's requests differ from what scripts/try-api types";
  EXPECT_NE(result.out.find("\nListening on http://127.0.0.1:48117.\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("The code came in a notice \"Orvalise pairing code\""), std::string::npos);
  EXPECT_NE(result.out.find("\nThe bridge ended with exit status 0.\n"), std::string::npos);

  // What the session wrote is what the bridge answered.
  std::vector<std::string> made = listDirectory(scratch.path());
  ASSERT_EQ(made.size(), 1u);
  const std::string work = scratch.at(made[0]);
  EXPECT_NE(result.out.find("Everything is in " + work + "\n"), std::string::npos);
  EXPECT_EQ(Json::parse(readFile(work + "/board.json")).at("format"), "orvalise.native-board-records");
  const Json assets = Json::parse(readFile(work + "/assets.json"));
  EXPECT_EQ(assets.at("format"), "orvalise.preserved-assets");
  EXPECT_EQ(readFile(work + "/asset").size(), assets.at("assets").at(0).at("bytes").get<size_t>());
  // The snapshot went with the DELETE, and the bridge with the session.
  EXPECT_EQ(listDirectory(work + "/orvalise"), std::vector<std::string>{".lock"});
  EXPECT_TRUE(portIsFree(48117));
}

// Another program on the port: the script says so and stops before any request.
TEST(TryApiWalkthrough, APortThatIsTakenStopsItWithTheReason) {
  platform::UniqueFd holder = newTcpSocket();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(48117);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder.get(), 1), 0);
  ScratchDir scratch;
  RunResult result = script("try-api", scratch);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out.find("$ curl"), std::string::npos) << result.out;
  EXPECT_NE(result.err.find("The bridge did not start (exit status 3):\norvalise-mac: Could not listen on "
                            "\"127.0.0.1:48117\": Address already in use\nPort 48117 is taken"),
            std::string::npos)
      << result.err;
}

// Piped, it writes no terminal escapes; every step runs.
TEST(DemoScript, PipedItWritesPlainTextAndRunsEveryStep) {
  ScratchDir scratch;
  RunResult result = script("demo", scratch);
  ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
  EXPECT_EQ(result.out.find('\033'), std::string::npos) << "an escape in piped output";
  for (const char* heading : {"\n== snapshot:", "\n== catalog\n", "\n== extract (board ", "\n== assets (board "}) {
    EXPECT_NE(result.out.find(heading), std::string::npos) << heading;
  }
  EXPECT_NE(result.out.find(": OK\n"), std::string::npos) << "the snapshot no longer matched its manifest";
}

}  // namespace
}  // namespace orvalise::testing
