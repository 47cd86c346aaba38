#include "bridge/api/api_fixture.h"

// Who is answered: another user, the guard, the token, pairing.

namespace orvalise::bridge::api_test {
namespace {

// Another user's connection gets 403 to everything, before the Host and the
// Origin are looked at, and starts nothing; a connection whose user could not
// be found out gets 503, or, where the lookup is not trusted yet, only the
// token check.
TEST_F(Api, AnotherUsersConnectionIsRefusedBeforeAnythingElse) {
  const std::string id = newSnapshotId();
  HttpRequest redeem = request("POST", "/v1/pairings/" + id + "/token",
                               {{"Content-Type", "application/json"}, {"Content-Length", "17"}});
  redeem.body = R"({"code":"000000"})";
  const std::vector<HttpRequest> requests = {
      request("GET", "/v1/status"),
      request("HEAD", "/v1/status"),
      request("OPTIONS", "/v1/snapshots", {{"Access-Control-Request-Method", "POST"}}),
      request("POST", "/v1/pairings"),
      redeem,
      request("POST", "/v1/snapshots"),
      request("POST", "/v1/clipboard"),
      request("DELETE", "/v1/pairing"),
      request("GET", "/v1/snapshots/" + id + "/catalog"),
      request("GET", "/nowhere"),
      request("GET", "/v1/status", {}, "attacker.example:48117"),
      request("GET", "/v1/status", {}, "127.0.0.1:48117", ""),
  };
  struct Case {
    const char* name;
    std::function<platform::PeerOwner()> owner;
    int status;
    const char* code;
    size_t reported;
  };
  const Case cases[] = {
      {"another user", [] { return platform::PeerOwner::anotherUser; }, 403, "anotherUser", 0},
      {"lookup failed",
       []() -> platform::PeerOwner { throw PlatformError("Could not ask the kernel who owns a connection", EPERM); },
       503, "peerUnknown", requests.size()},
  };
  for (const Case& c : cases) {
    owner_ = c.owner;
    reported_.clear();
    for (HttpRequest r : requests) {
      r.connection = api_.opened(-1);
      Answer answer = this->answer(r);
      EXPECT_EQ(answer.status, c.status) << c.name << ": " << r.method << " " << r.target;
      EXPECT_EQ(code(answer), c.code) << c.name << ": " << r.method << " " << r.target;
      EXPECT_EQ(answer.field("Access-Control-Allow-Origin"), std::nullopt) << c.name;
      EXPECT_EQ(answer.field("Connection"), "close") << c.name;
    }
    EXPECT_EQ(reported_.size(), c.reported) << c.name;
    // Nor is told what was wrong with a head that could not be read.
    Answer garbled = parse(serializeResponse(api_.malformed(api_.opened(-1), "A line does not end in CR LF."), false));
    EXPECT_EQ(garbled.status, c.status) << c.name << ": a malformed head";
    EXPECT_EQ(code(garbled), c.code) << c.name << ": a malformed head";
  }
  owner_ = [] { return platform::PeerOwner::thisUser; };
  Answer garbled = parse(serializeResponse(api_.malformed(api_.opened(-1), "A line does not end in CR LF."), false));
  EXPECT_EQ(garbled.status, 400);
  EXPECT_EQ(code(garbled), "malformedRequest");
  EXPECT_EQ(reported_.front(),
            "Could not ask the kernel who owns a connection: Operation not permitted; the connection was refused.");
  // A request whose connection was never looked at is nobody's.
  HttpRequest unseen = request("GET", "/v1/status");
  unseen.connection.reset();
  EXPECT_EQ(answer(unseen).status, 503);
  EXPECT_EQ(code(answer(unseen)), "peerUnknown");
  // One the server did not open, with too many openings waiting, is told to
  // come back: busy, not refused.
  for (HttpRequest r : requests) {
    r.connection = OpeningBusy{};
    Answer answer = this->answer(r);
    EXPECT_EQ(answer.status, 503) << r.method << " " << r.target;
    EXPECT_EQ(code(answer), "busy") << r.method << " " << r.target;
    EXPECT_EQ(answer.field("Retry-After"), "1");
    EXPECT_EQ(answer.field("Connection"), "close");
  }
  Answer garbledBusy = parse(serializeResponse(api_.malformed(OpeningBusy{}, "A line does not end in CR LF."), false));
  EXPECT_EQ(code(garbledBusy), "busy");
  EXPECT_TRUE(notices_.shown.empty()) << "a pairing was started";

  // Where the lookup is not trusted yet, a failure leaves the token to decide.
  BridgeApi lenient(PeerAccess([](int) -> platform::PeerOwner { throw PlatformError("Could not look", EIO); },
                               PeerAccess::OnFailure::leaveToToken,
                               [this](const std::string& line) { reported_.push_back(line); }),
                    RequestGuard(kOrigin, 48117), data_, snapshots_, nullptr, browsers_, desk_);
  reported_.clear();
  paired_ = false;
  HttpRequest status = request("GET", "/v1/status");
  status.connection = lenient.opened(-1);
  EXPECT_EQ(answerBy(lenient, status).status, 200);
  HttpRequest guarded = request("POST", "/v1/snapshots");
  guarded.connection = lenient.opened(-1);
  EXPECT_EQ(answerBy(lenient, guarded).status, 401);
  EXPECT_EQ(reported_, std::vector<std::string>(2, "Could not look: Input/output error; the token alone decides for "
                                                   "this connection."));
}

// Most cases carry a second fault that a later step would refuse differently: /v1/nothing has no
// route (404) and declares a body (413). A 403 with the guard's code therefore proves the order.
// The first Host begins with "localhost", so a comparison of prefixes alone would let it through.
TEST_F(Api, TheGuardComesBeforeEverythingAndItsRefusalsCarryNoCors) {
  struct Case {
    const char* name;
    HttpRequest request;
    const char* code;
  };
  const Case cases[] = {
      {"prefix host", request("POST", "/v1/nothing", {{"Content-Length", "9"}}, "localhost.attacker.example:48117"),
       "hostNotAllowed"},
      {"no host", request("GET", "/v1/status", {}, ""), "hostNotAllowed"},
      {"other origin",
       request("POST", "/v1/nothing", {{"Content-Length", "9"}}, "127.0.0.1:48117", "https://x.example"),
       "originNotAllowed"},
      {"no origin", request("OPTIONS", "/v1/status", {}, "127.0.0.1:48117", ""), "originNotAllowed"},
  };
  for (const Case& c : cases) {
    Answer answer = this->answer(c.request);
    EXPECT_EQ(answer.status, 403) << c.name;
    EXPECT_EQ(code(answer), c.code) << c.name;
    // The guard has not accepted the origin, so no origin may be named as allowed to read the
    // answer.
    EXPECT_EQ(answer.field("Access-Control-Allow-Origin"), std::nullopt) << c.name;
  }
}

// Once the guard has accepted the origin, errors must be readable by the web app, so they carry
// the CORS fields. The second case has both a body and an unknown path and gets 413, not 404, so
// the body is judged before the route.
TEST_F(Api, RefusalsOfTheWebAppsOwnRequestsCarryCors) {
  struct Case {
    const char* name;
    HttpRequest request;
    int status;
    const char* code;
  };
  const std::string id = newSnapshotId();
  const Case cases[] = {
      {"a body", request("GET", "/v1/status", {{"Transfer-Encoding", "chunked"}}), 413, "bodyNotAccepted"},
      {"a body on no route", request("POST", "/x", {{"Content-Length", "1"}}), 413, "bodyNotAccepted"},
      {"no route", request("GET", "/v1/snapshot"), 404, "unknownRoute"},
      {"other method", request("PUT", "/v1/snapshots"), 405, "methodNotAllowed"},
      {"unknown snapshot", request("GET", "/v1/snapshots/" + id + "/catalog"), 404, "snapshotNotFound"},
      {"unknown snapshot deleted", request("DELETE", "/v1/snapshots/" + id), 404, "snapshotNotFound"},
  };
  for (const Case& c : cases) {
    Answer answer = this->answer(c.request);
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(code(answer), c.code) << c.name;
    EXPECT_EQ(answer.field("Access-Control-Allow-Origin"), kOrigin) << c.name;
    // The answer depends on the request's Origin, and Vary keeps a cache from handing it to
    // another origin.
    EXPECT_EQ(answer.field("Vary"), "Origin") << c.name;
    EXPECT_EQ(answer.field("Content-Type"), "application/json") << c.name;
  }
  // Allow lists the methods of the matched path, plus OPTIONS, which every route answers.
  EXPECT_EQ(answer(request("PUT", "/v1/snapshots")).field("Allow"), "POST, OPTIONS");
}

TEST_F(Api, EveryRouteButStatusPreflightAndPairingNeedsAPairedBrowsersToken) {
  const std::string id = newSnapshotId();
  const std::string board = "/v1/snapshots/" + id + "/boards/aaaaaaaa-0000-0000-0000-000000000001";
  // The last entry has an identifier that would earn 400 from a paired browser. Here it must give
  // 401, so that a caller without a token learns nothing about how paths are checked.
  const std::pair<const char*, std::string> guarded[] = {
      {"POST", "/v1/snapshots"},         {"DELETE", "/v1/snapshots/" + id},
      {"GET", "/v1/snapshots/" + id + "/catalog"},
      {"GET", board + "/records"},       {"POST", board + "/assets"},
      {"GET", board + "/files/" + std::string(64, 'a') + ".png"},
      {"POST", "/v1/clipboard"},         {"DELETE", "/v1/pairing"},
      // HEAD is GET without the body, token and all.
      {"HEAD", "/v1/snapshots/" + id + "/catalog"},
      {"HEAD", board + "/records"},      {"HEAD", board + "/files/" + std::string(64, 'a') + ".png"},
      // Not even a malformed identifier is looked at first.
      {"GET", "/v1/snapshots/..%2f/catalog"},
  };
  // In order: no header, an unknown token, another scheme, a scheme with nothing but spaces, no
  // space before the token, and the header sent twice. Three of these hold the valid token, so it
  // is the form of the header that fails, and a repeated header is refused even when both copies
  // agree.
  const std::vector<HeaderFields> without = {
      {},
      {{"Authorization", "Bearer not-a-known-token"}},
      {{"Authorization", std::string("Basic ") + kToken}},
      {{"Authorization", "Bearer   "}},
      {{"Authorization", std::string("Bearer") + kToken}},
      {{"Authorization", std::string("Bearer ") + kToken}, {"Authorization", std::string("Bearer ") + kToken}},
  };
  // Keeps the fixture from supplying its own token, which would admit the requests that are meant
  // to arrive without one.
  paired_ = false;
  for (const auto& [method, path] : guarded) {
    for (const HeaderFields& fields : without) {
      Answer answer = this->answer(request(method, path, fields));
      EXPECT_EQ(answer.status, 401) << method << " " << path;
      EXPECT_EQ(code(answer), "pairingRequired") << method << " " << path;
      EXPECT_EQ(answer.field("WWW-Authenticate"), "Bearer");
      // The refusal must stay readable by the web app, which has to see pairingRequired to know
      // that it should pair.
      EXPECT_EQ(answer.field("Access-Control-Allow-Origin"), kOrigin);
    }
  }
  EXPECT_EQ(answer(request("GET", "/v1/status")).body,
            R"({"format":"orvalise.bridge-status","version":1,"freeformData":"missing","paired":false})");
  // Browsers send no credentials with a preflight, so asking for a token here would block every
  // cross-origin call that needs one.
  EXPECT_EQ(answer(request("OPTIONS", "/v1/snapshots")).status, 204);
  EXPECT_EQ(answer(request("HEAD", "/v1/status")).status, 200);
  // The pairing routes are POST only: HEAD is no GET there, and starts
  // nothing.
  for (const std::string& path : {std::string("/v1/pairings"), "/v1/pairings/" + id + "/token"}) {
    // On the routes above HEAD is treated as GET, but these have no GET, so it ends as 405 and
    // never reaches the code that starts a pairing.
    Answer refused = answer(request("HEAD", path));
    EXPECT_EQ(refused.status, 405) << path;
    EXPECT_EQ(refused.field("Allow"), "POST, OPTIONS") << path;
  }
  // The scheme's name in any letter case.
  EXPECT_EQ(nlohmann::json::parse(answer(request("GET", "/v1/status", {{"Authorization", std::string("bearer ") +
                                                                                            kToken}}))
                                      .body)
                .at("paired"),
            true);
  EXPECT_TRUE(notices_.shown.empty());
}

// A browser forgotten after its request was admitted gets nothing more: the
// work of every route that needs the token refuses it as it starts, and does
// nothing.
TEST_F(Api, ARequestAdmittedBeforeItsBrowserWasForgottenIsRefusedWhenItsWorkStarts) {
  // A real, published snapshot, so that the DELETE below would find something to remove if its
  // work went ahead.
  std::shared_ptr<SnapshotArea> area = snapshots_.prepare();
  snapshots_.publish(area);
  const std::string base = "/v1/snapshots/" + area->id();
  const std::string board = base + "/boards/aaaaaaaa-0000-0000-0000-000000000001";
  // A flavor that a capture accepts, so that nothing but the token check stands between the
  // clipboard job and success.
  clipboard_ = {{{"com.apple.freeform.board", "abc"}}};
  int opened = 0;
  onOpen_ = [&] { ++opened; };
  const std::pair<const char*, std::string> routes[] = {
      {"POST", "/v1/snapshots"},   {"DELETE", base},
      {"GET", base + "/catalog"},  {"HEAD", board + "/records"},
      {"GET", board + "/records"}, {"POST", board + "/assets"},
      {"GET", board + "/files/" + std::string(64, 'a') + ".png"},
      {"POST", "/v1/clipboard"},   {"DELETE", "/v1/pairing"},
  };
  for (const auto& [method, path] : routes) {
    // Added afresh in each round, because the round before ended by forgetting it. The order
    // matters: decide() must see a known token, and the work must not.
    browsers_.add(kToken, kOrigin);
    Decision decision = api_.decide(request(method, path));
    // No immediate answer means that the request was admitted and its route left to the work. A
    // refusal at this point would prove nothing about the second check.
    ASSERT_FALSE(decision.answer) << method << " " << path << " was answered at once";
    ASSERT_TRUE(browsers_.forget(kToken, kOrigin));
    // Runs the deferred work now, after the browser is gone. The flag says that the answer to HEAD
    // comes without a body, which is why its error code is not compared below.
    Answer refused = run(decision, std::string_view(method) == "HEAD");
    EXPECT_EQ(refused.status, 401) << method << " " << path;
    EXPECT_EQ(refused.field("WWW-Authenticate"), "Bearer") << method << " " << path;
    if (std::string_view(method) != "HEAD") {
      EXPECT_EQ(code(refused), "pairingRequired") << method << " " << path;
    }
  }
  // Both the deletion and the making of a snapshot were tried. The old area must still be found,
  // and its directory must be the only one in the scratch directory.
  EXPECT_EQ(snapshots_.find(area->id()), area) << "the snapshot was deleted";
  EXPECT_EQ(opened, 0) << "the clipboard was read";
  EXPECT_EQ(testing::listDirectory(scratch_.path()), std::vector<std::string>{area->id()});
}

// A browser's use reaches the file now and then, so that a bridge started
// later drops the one really used least when a 33rd is paired.
TEST_F(Api, ABrowsersUseIsSavedOnceItIsAnHourNewer) {
  auto lastUsed = [&] {
    return nlohmann::json::parse(testing::readFile(browsers_.path())).at("browsers").at(0).at("lastUsed");
  };
  const nlohmann::json paired = lastUsed();
  struct Step {
    std::chrono::minutes later;
    bool moved;
  };
  for (const Step step : {Step{std::chrono::minutes(59), false}, Step{std::chrono::minutes(2), true}}) {
    wall_ += step.later;
    EXPECT_EQ(answer(request("POST", "/v1/snapshots", {{"Content-Length", "0"}})).status, 503);
    EXPECT_EQ(lastUsed() != paired, step.moved) << step.later.count() << " minutes later";
  }
}

// Walks one pairing from start to end: start it, send bodies that cannot be a code, one wrong
// code, then the right one, use the token, and give it up. The steps build on each other, so their
// order cannot change.
TEST_F(Api, PairingThroughTheRoutes) {
  paired_ = false;
  // Declares the body's true length, so that a refusal comes from the content and not from a
  // mismatch in size.
  auto post = [&](const std::string& path, const std::string& body, const std::string& type = "application/json") {
    HttpRequest r = request("POST", path, {{"Content-Type", type}, {"Content-Length", std::to_string(body.size())}});
    r.body = body;
    return answer(r);
  };
  Answer started = answer(request("POST", "/v1/pairings"));
  ASSERT_EQ(started.status, 201) << started.body;
  const std::string id = nlohmann::json::parse(started.body).at("id");
  EXPECT_EQ(started.body,
            R"({"format":"orvalise.bridge-pairing","version":1,"id":")" + id + R"(","expiresInSeconds":120})");
  const std::string tokenPath = "/v1/pairings/" + id + "/token";

  // The first four fail on type or shape: a number, a form, an array, unclosed JSON. "48 2193" has
  // its space in the wrong place; the accepted spaced form is three digits, a space, three digits.
  const std::pair<std::string, std::string> malformed[] = {
      {"{\"code\":482193}", "application/json"},
      {"code=482193", "application/x-www-form-urlencoded"},
      {"[\"482193\"]", "application/json"},
      {"{\"code\":\"482193\"", "application/json"},
      // Not six digits: refused before it costs a try.
      {"{\"code\":\"48219\"}", "application/json"},
      {"{\"code\":\"4821930\"}", "application/json"},
      {"{\"code\":\"48 2193\"}", "application/json"},
      {"{\"code\":\"482_193\"}", "application/json"},
      {"{\"code\":\"482193 \"}", "application/json"},
      {"{\"code\":\"\"}", "application/json"},
  };
  for (const auto& [body, type] : malformed) {
    Answer refused = post(tokenPath, body, type);
    EXPECT_EQ(refused.status, 400) << body;
    EXPECT_EQ(code(refused), "malformedRequest") << body;
  }
  // A body the server did not read (too large, or chunked).
  Answer large = answer(request("POST", tokenPath, {{"Content-Type", "application/json"}, {"Content-Length", "1025"}}));
  EXPECT_EQ(large.status, 413);

  // The code is random, so the wrong one is picked to differ from it: 000000, or 000001 if the
  // real code happens to be 000000.
  const std::string wrong = notices_.lastCode() == "000000" ? "000001" : "000000";
  Answer refused = post(tokenPath, "{\"code\":\"" + wrong + "\"}");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(code(refused), "pairingCodeWrong");
  // One wrong code leaves 2 tries of 3. The ten malformed bodies and the oversized one before it
  // therefore cost none.
  EXPECT_EQ(nlohmann::json::parse(refused.body).at("attemptsLeft"), 2);

  // Typed as the notice shows it, with its space.
  const std::string shown = notices_.lastCode().substr(0, 3) + " " + notices_.lastCode().substr(3);
  Answer granted = post(tokenPath, "{\"code\": \"" + shown + "\"}", "application/json; charset=utf-8");
  ASSERT_EQ(granted.status, 201) << granted.body;
  const std::string token = nlohmann::json::parse(granted.body).at("token");
  EXPECT_EQ(granted.body, R"({"format":"orvalise.bridge-pairing-token","version":1,"token":")" + token + R"("})");
  // A pairing ends when its token is handed out, so even the right code finds nothing the second
  // time.
  EXPECT_EQ(post(tokenPath, "{\"code\":\"" + notices_.lastCode() + "\"}").status, 404);

  const HeaderFields bearer = {{"Authorization", "Bearer " + token}};
  EXPECT_EQ(answer(request("POST", "/v1/snapshots", bearer)).status, 503);  // past the check: no data here
  EXPECT_EQ(answer(request("DELETE", "/v1/pairing", bearer)).status, 204);
  // The same request gave 503 a moment ago. Now 401 shows that giving up the pairing took effect
  // at once.
  EXPECT_EQ(answer(request("POST", "/v1/snapshots", bearer)).status, 401);
  EXPECT_EQ(answer(request("DELETE", "/v1/pairing", bearer)).status, 401);
  // The other browser's token is untouched.
  paired_ = true;
  // Back to the fixture's own token. 503 instead of 401 means that it is still known, so one
  // browser's farewell does not unpair another.
  EXPECT_EQ(answer(request("POST", "/v1/snapshots")).status, 503);
}

// A code that cannot be shown is useless, so the start is refused. The failed start must not count
// as a pairing in progress: the next one gets 201, and the one after that, with a pairing now
// open, gets 409.
TEST_F(Api, PairingWithoutANoticeFacilityIsUnavailable) {
  notices_.available = false;
  Answer refused = answer(request("POST", "/v1/pairings"));
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(code(refused), "pairingUnavailable");
  notices_.available = true;
  EXPECT_EQ(answer(request("POST", "/v1/pairings")).status, 201);
  Answer second = answer(request("POST", "/v1/pairings"));
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(code(second), "pairingInProgress");
}

}  // namespace
}  // namespace orvalise::bridge::api_test
