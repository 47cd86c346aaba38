// The API document lists exactly what the server answers: every route of the
// router (and its preflight), every error code the bridge can send, and the
// limits the bridge's server keeps.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "bridge/api/router.h"
#include "bridge/errors/error_codes.h"
#include "bridge/http/http_server.h"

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

// What the document says of each operation (path and upper-case method):
// whether it answers 401, opts out of the token (`security: []`) and takes a
// request body.
struct Operation {
  bool answers401 = false;
  bool open = false;
  bool takesBody = false;
};
std::map<std::pair<std::string, std::string>, Operation> documentedAccess() {
  const std::regex path(R"(^  (/\S*):\s*$)");
  const std::regex operation(R"(^    (get|head|post|delete|options):\s*$)");
  std::map<std::pair<std::string, std::string>, Operation> operations;
  bool inPaths = false;
  std::pair<std::string, std::string> current;
  for (const std::string& line : documentLines()) {
    if (!line.empty() && line[0] != ' ' && line[0] != '#') inPaths = line.rfind("paths:", 0) == 0;
    if (!inPaths) continue;
    std::smatch match;
    if (std::regex_match(line, match, path)) {
      current = {match[1], ""};
    } else if (std::regex_match(line, match, operation)) {
      current.second = match[1];
      for (char& c : current.second) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      operations[current];
    } else if (!current.second.empty()) {
      if (line == "        '401':") operations[current].answers401 = true;
      if (line == "      security: []") operations[current].open = true;
      if (line == "      requestBody:") operations[current].takesBody = true;
    }
  }
  return operations;
}

TEST(ApiDocument, SaysWhichRoutesNeedAPairedBrowserAndWhichTakeABody) {
  std::map<std::pair<std::string, std::string>, Operation> documented = documentedAccess();
  for (const Route& route : routes()) {
    const Operation& operation = documented[{std::string(route.path), std::string(route.method)}];
    EXPECT_EQ(operation.answers401, route.needsToken) << route.method << " " << route.path;
    EXPECT_EQ(operation.open, !route.needsToken) << route.method << " " << route.path;
    EXPECT_EQ(operation.takesBody, route.name == RouteName::redeemPairing) << route.method << " " << route.path;
    // HEAD is GET without the body: the same token or none.
    if (route.method == "GET") {
      const Operation& head = documented[{std::string(route.path), "HEAD"}];
      EXPECT_EQ(head.answers401, route.needsToken) << "HEAD " << route.path;
      EXPECT_EQ(head.open, !route.needsToken) << "HEAD " << route.path;
    }
    // Preflights never need a token.
    const Operation& preflight = documented[{std::string(route.path), "OPTIONS"}];
    EXPECT_TRUE(preflight.open && !preflight.answers401) << "OPTIONS " << route.path;
  }
  // The pairing routes are what they are for.
  EXPECT_TRUE((documented[{"/v1/pairing", "DELETE"}].answers401));
  EXPECT_TRUE((documented[{"/v1/pairings/{id}/token", "POST"}].takesBody));
}

TEST(ApiDocument, ListsEveryErrorCodeAndNoOther) {
  std::set<std::string> sent(codes::all.begin(), codes::all.end());
  EXPECT_EQ(documentedCodes(), sent);
}

// The document's own description, its lines joined by single spaces.
std::string documentDescription() {
  std::string text;
  bool inside = false;
  for (const std::string& line : documentLines()) {
    if (line == "  description: |") {
      inside = true;
    } else if (inside && !line.empty() && line.rfind("    ", 0) != 0) {
      break;
    } else if (inside && !line.empty()) {
      text += " " + line.substr(4);
    }
  }
  return text;
}

// The bridge runs with the limits' defaults, so those are what the web app
// is promised.
TEST(ApiDocument, StatesTheLimitsTheServerKeeps) {
  const ServerLimits limits;
  const auto seconds = [](std::chrono::milliseconds limit) { return std::to_string(limit.count() / 1000); };
  const std::string stated[] = {
      "A request head must arrive whole within " + seconds(limits.headDeadline) + " seconds",
      "At most " + std::to_string(limits.maximumConnections) + " connections are open at once",
      "must be taken whole within " + seconds(limits.writeDeadline) + " seconds",
      "a client that takes nothing of it for " + seconds(limits.sendStall) + " seconds is cut off",
      "stays open for at most " + seconds(limits.linger) + " seconds",
      "At most " + std::to_string(limits.maximumWaiting) + " requests wait for one of the bridge's " +
          std::to_string(limits.workers) + " workers",
      "at most " + std::to_string(limits.maximumOpening) + " connections wait so",
  };
  const std::string description = documentDescription();
  ASSERT_FALSE(description.empty());
  for (const std::string& phrase : stated) EXPECT_NE(description.find(phrase), std::string::npos) << phrase;
}

}  // namespace
}  // namespace orvalise::bridge
