// The API document lists exactly what the server answers: every route of the
// router (and its preflight), and every error code the bridge can send.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "bridge/error_codes.h"
#include "bridge/router.h"

namespace orvalise::bridge {
namespace {

std::vector<std::string> documentLines() {
  std::ifstream in(ORVALISE_OPENAPI_DOCUMENT);
  EXPECT_TRUE(in) << ORVALISE_OPENAPI_DOCUMENT;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The methods of every path under "paths:", read from the block layout the
// document is written in (paths at two spaces, operations at four).
std::map<std::string, std::set<std::string>> documentedOperations() {
  const std::regex path(R"(^  (/\S*):\s*$)");
  const std::regex operation(R"(^    (get|put|post|delete|options|head|patch|trace):\s*$)");
  std::map<std::string, std::set<std::string>> operations;
  bool inPaths = false;
  std::string current;
  for (const std::string& line : documentLines()) {
    if (!line.empty() && line[0] != ' ' && line[0] != '#') inPaths = line.rfind("paths:", 0) == 0;
    if (!inPaths) continue;
    std::smatch match;
    if (std::regex_match(line, match, path)) {
      current = match[1];
      operations[current];
    } else if (std::regex_match(line, match, operation)) {
      std::string method = match[1];
      for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      operations[current].insert(method);
    }
  }
  return operations;
}

// The values listed under the error document's "code".
std::set<std::string> documentedCodes() {
  std::set<std::string> codes;
  bool inCode = false;
  const std::regex member(R"(^            - (\w+)\s*$)");
  for (const std::string& line : documentLines()) {
    if (line == "        code:")
      inCode = true;
    else if (inCode && line.rfind("        ", 0) == 0 && line[8] != ' ')
      inCode = false;
    std::smatch match;
    if (inCode && std::regex_match(line, match, member)) codes.insert(match[1]);
  }
  return codes;
}

TEST(ApiDocument, ListsEveryRouteOfTheRouterAndNoOther) {
  std::map<std::string, std::set<std::string>> served;
  for (const Route& route : routes()) {
    served[std::string(route.path)].insert(std::string(route.method));
    if (route.method == "GET") served[std::string(route.path)].insert("HEAD");
    served[std::string(route.path)].insert("OPTIONS");
  }
  std::map<std::string, std::set<std::string>> documented = documentedOperations();
  ASSERT_FALSE(documented.empty());
  EXPECT_EQ(documented, served);
}

TEST(ApiDocument, ListsEveryErrorCodeAndNoOther) {
  std::set<std::string> sent(codes::all.begin(), codes::all.end());
  EXPECT_EQ(documentedCodes(), sent);
}

}  // namespace
}  // namespace orvalise::bridge
