#include "bridge/api/bridge_api.h"

#include "archive/core/errors.h"
#include "bridge/access/bearer_token.h"
#include "bridge/api/documents.h"
#include "bridge/api/home_path.h"
#include "bridge/errors/bridge_error.h"
#include "bridge/errors/error_answer.h"
#include "bridge/errors/error_codes.h"
#include "bridge/work/identifiers.h"
#include "platform/text/json_value.h"

namespace orvalise::bridge {
namespace {

// A file that is whole before it reaches this size goes with its length; a
// larger one goes as it is written.
constexpr uint64_t kGrowingFrom = uint64_t{1} << 20;

// The code of a body {"code":"482193"} sent as application/json.
std::string pairingCode(const HttpRequest& request) {
  // Built up front so that each failed step below throws the same answer, which states the whole
  // expected form.
  const BridgeError refusal(400, codes::malformedRequest,
                            "The body must be a JSON object {\"code\": the six digits of the pairing code}, sent as "
                            "application/json.");
  std::optional<std::string> type = request.single("Content-Type");
  if (!type || !request.body) throw refusal;
  // Without a semicolon find gives npos and substr keeps everything. "application/json ;
  // charset=utf-8" becomes "application/json " here and loses the space in the loop below.
  std::string_view mediaType = std::string_view(*type).substr(0, type->find(';'));
  while (!mediaType.empty() && (mediaType.back() == ' ' || mediaType.back() == '\t')) mediaType.remove_suffix(1);
  if (!equalsIgnoringCase(mediaType, "application/json")) throw refusal;
  std::optional<platform::JsonValue> document = platform::parseJson(*request.body);
  const platform::JsonValue* code = document ? document->member("code") : nullptr;
  // Any JSON string passes; its length and digits are not looked at here, and it goes to redeem as
  // it is.
  if (!code || !code->string()) throw refusal;
  return *code->string();
}

// Used when a needed token is absent or not admitted, and again when the pairing ended while work
// was queued, so the client sees the same 401 either way.
BridgeError notPaired() {
  return BridgeError(401, codes::pairingRequired,
                     "This browser is not paired with the bridge. Pair it with the code the bridge shows.")
      .withField("WWW-Authenticate", "Bearer");
}

BridgeError snapshotNotFound() {
  return BridgeError(404, codes::snapshotNotFound, "No snapshot of this bridge has that identifier.");
}

// Proves a path's identifiers well-formed before any of them reaches a file
// system path.
void checkParameters(const RouteMatch& match) {
  // Parameters with other names pass unexamined, so a route with a new kind of identifier needs
  // its own test here before a path is built from it.
  for (const auto& [name, value] : match.parameters) {
    if (name == "id" && !isSnapshotId(value)) {
      throw BridgeError(400, codes::invalidSnapshotId, "Snapshot identifier is invalid.");
    }
    // Only the canonical form, so that one board has one spelling up to
    // letter case wherever it is named.
    if (name == "board" && !isBoardId(value)) {
      throw BridgeError(400, codes::invalidBoardId, std::string(archive::messages::kBoardInvalid));
    }
    if (name == "name" && !isPreservedFileName(value)) {
      throw BridgeError(400, codes::invalidFileName, "Preserved file name is invalid.");
    }
  }
}

}  // namespace

BridgeApi::BridgeApi(PeerAccess peers, RequestGuard guard, DataLocation& data, SnapshotRegistry& snapshots,
                     ClipboardOpener openClipboard, PairedBrowsers& browsers, PairingDesk& pairing, std::string home)
    : peers_(std::move(peers)),
      guard_(std::move(guard)),
      data_(data),
      snapshots_(snapshots),
      openClipboard_(std::move(openClipboard)),
      browsers_(browsers),
      pairing_(pairing),
      home_(std::move(home)) {}

// Without the CORS fields a browser keeps a cross-origin page from reading the answer, so the
// refusals of a peer, host or origin pass false.
HeaderFields BridgeApi::fields(bool toWebApp) const {
  HeaderFields result{{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}, {"Vary", "Origin"}};
  if (toWebApp) guard_.addCorsFields(result);
  return result;
}

HttpResponse BridgeApi::json(int status, std::string body) const {
  HttpResponse response{status, fields(true), std::move(body), false};
  response.headers.emplace_back("Content-Type", "application/json");
  return response;
}

HttpResponse BridgeApi::empty(int status) const { return HttpResponse{status, fields(true), "", false}; }

// The message goes through withoutHome first, since platform errors carry the path they failed on.
// Fields the failure brings, such as WWW-Authenticate, follow the common ones.
HttpResponse BridgeApi::error(const std::exception& failure, bool toWebApp) const {
  ErrorAnswer answer = errorAnswerFor(failure);
  HttpResponse response{answer.status, fields(toWebApp),
                        errorDocument(answer.code, withoutHome(answer.message, home_), answer.attemptsLeft), false};
  response.headers.emplace_back("Content-Type", "application/json");
  for (const auto& field : answer.fields) response.headers.push_back(field);
  return response;
}

HttpResponse BridgeApi::malformed(const std::any& connection, std::string_view problem) {
  // Another user learns nothing, not even what was wrong with its request.
  if (std::optional<HttpResponse> refused = refusedPeer(connection)) return std::move(*refused);
  HttpResponse response = error(BridgeError(400, codes::malformedRequest, std::string(problem)), true);
  response.closeAfter = true;
  return response;
}

HttpResponse BridgeApi::busy() { return busyAnswer(); }

HttpResponse BridgeApi::busyAnswer() const {
  HttpResponse response = error(
      BridgeError(503, codes::busy, "The bridge has too many requests waiting. Try again shortly.")
          .withField("Retry-After", "1"),
      true);
  response.closeAfter = true;
  return response;
}

HttpResponse BridgeApi::preflight(const HttpRequest& request) const {
  HttpResponse response = empty(204);
  guard_.addPreflightFields(request, response.headers);
  return response;
}

// The verdict is formed once, when the connection opens, and comes back with each request as
// request.connection.
std::any BridgeApi::opened(int socket) { return peers_.check(socket); }

bool BridgeApi::opensSlowly() const { return PeerAccess::slowHere(); }

std::optional<HttpResponse> BridgeApi::refusedPeer(const std::any& connection) const {
  if (std::any_cast<OpeningBusy>(&connection)) return busyAnswer();
  // A connection the server did not let the check see is nobody's.
  const auto* verdict = std::any_cast<PeerAccess::Verdict>(&connection);
  if (verdict && *verdict == PeerAccess::Verdict::ownUser) return std::nullopt;
  HttpResponse response =
      verdict && *verdict == PeerAccess::Verdict::anotherUser
          ? error(BridgeError(403, codes::anotherUser, "The bridge serves only the user it runs as."), false)
          : error(BridgeError(503, codes::peerUnknown,
                              "The bridge could not tell which user this connection comes from, and refused it."),
                  false);
  response.closeAfter = true;
  return response;
}

Decision BridgeApi::decide(const HttpRequest& request) {
  // Before anything else: nothing of another user's request is looked at.
  if (std::optional<HttpResponse> refused = refusedPeer(request.connection)) return Decision::now(std::move(*refused));
  if (request.count("Host") != 1) {
    HttpResponse response = error(
        BridgeError(400, codes::malformedRequest, "A request must carry exactly one Host header field."), true);
    response.closeAfter = true;
    return Decision::now(std::move(response));
  }
  switch (guard_.check(request)) {
    case RequestGuard::Verdict::foreignHost:
      return Decision::now(error(BridgeError(403, codes::hostNotAllowed,
                                             "Requests must name 127.0.0.1:48117 or localhost:48117 as their host."),
                                 false));
    case RequestGuard::Verdict::foreignOrigin:
      return Decision::now(
          error(BridgeError(403, codes::originNotAllowed, "Requests must come from the Orvalise web app."), false));
    case RequestGuard::Verdict::admitted: break;
  }
  try {
    RouteMatch match = matchRoute(request.method, request.path);
    const bool takesBody =
        match.outcome == RouteMatch::Outcome::found && match.route->name == RouteName::redeemPairing;
    if (request.hasBody() && !(takesBody && request.body)) {
      throw BridgeError(413, codes::bodyNotAccepted,
                        takesBody ? "The body must be at most 1 KiB, sent with a Content-Length."
                                  : "No route takes a request body.");
    }
    if (match.outcome == RouteMatch::Outcome::unknownPath) {
      throw BridgeError(404, codes::unknownRoute, "There is no such route.");
    }
    if (request.method == "OPTIONS") return Decision::now(preflight(request));
    if (match.outcome == RouteMatch::Outcome::otherMethod) {
      HttpResponse response =
          error(BridgeError(405, codes::methodNotAllowed, "The route does not take this method."), true);
      response.headers.emplace_back("Allow", match.allowed);
      return Decision::now(std::move(response));
    }
    std::optional<std::string> token = bearerToken(request);
    if (token) {
      switch (browsers_.admitsWithoutReading(*token, guard_.allowedOrigin())) {
        case PairedBrowsers::Admission::admitted: break;
        case PairedBrowsers::Admission::refused: token.reset(); break;
        case PairedBrowsers::Admission::unsettled:
          // The list changed on disk: it is read on a worker, and the
          // request decided there.
          return Decision::later([this, request, match, token](ResponseStream& stream) {
            try {
              std::optional<std::string> admitted = token;
              if (!browsers_.admits(*admitted, guard_.allowedOrigin())) admitted.reset();
              Decision decision = withToken(request, match, admitted);
              if (decision.answer) {
                stream.send(*decision.answer);
              } else {
                decision.work(stream);
              }
            } catch (const std::exception& failure) {
              stream.send(error(failure, true));
            }
          });
      }
    }
    return withToken(request, match, token);
  } catch (const std::exception& failure) {
    return Decision::now(error(failure, true));
  }
}

Decision BridgeApi::withToken(const HttpRequest& request, const RouteMatch& match,
                              const std::optional<std::string>& token) {
  if (!token && match.route->needsToken) throw notPaired();
  if (match.route->name != RouteName::redeemPairing) checkParameters(match);
  return route(request, match, token);
}

// Called before work is queued, so an unknown snapshot is answered at once. The shared pointer
// then keeps the area alive for work that captures it, even if the snapshot is deleted meanwhile.
std::shared_ptr<SnapshotArea> BridgeApi::area(const RouteMatch& match) const {
  std::shared_ptr<SnapshotArea> found = snapshots_.find(match.parameter("id"));
  if (!found) throw snapshotNotFound();
  return found;
}

// No token means nothing to check, not a refusal: decide has already turned away a missing token
// where one is needed, and the two pairing routes pass nullopt.
void BridgeApi::requirePaired(const std::optional<std::string>& token) {
  if (token && !browsers_.admits(*token, guard_.allowedOrigin())) throw notPaired();
}

Decision BridgeApi::onWorker(std::optional<std::string> token, Recheck recheck, std::function<Reply()> body) {
  return Decision::later([this, token = std::move(token), recheck, body = std::move(body)](ResponseStream& stream) {
    try {
      // Taken before the check below, so that a browser forgotten at any
      // moment after it was admitted gets no more of its answer.
      std::function<bool()> stillAdmitted;
      if (token && recheck != Recheck::onlyAtStart) {
        stillAdmitted = browsers_.stillAdmits(*token, guard_.allowedOrigin());
      }
      requirePaired(token);
      if (token) browsers_.saveUsageIfDue();
      Reply reply = body();
      if (recheck == Recheck::atStartAndBeforeSending) requirePaired(token);
      if (stillAdmitted) stream.sendOnlyWhile(std::move(stillAdmitted));
      if (const FileAnswer* answer = std::get_if<FileAnswer>(&reply)) {
        stream.sendFile(200, fileFields(*answer), answer->file, answer->file->size());
      } else {
        stream.send(std::get<HttpResponse>(reply));
      }
    } catch (const std::exception& failure) {
      stream.send(error(failure, true));
    }
  });
}

HeaderFields BridgeApi::fileFields(const FileAnswer& answer) const {
  HeaderFields headers = fields(true);
  headers.insert(headers.end(), answer.fields.begin(), answer.fields.end());
  return headers;
}

Decision BridgeApi::growingRead(std::optional<std::string> token,
                                std::function<FileAnswer(const RecordsSoFar&)> body) {
  return Decision::later([this, token = std::move(token), body = std::move(body)](ResponseStream& stream) {
    try {
      // As for a read: a browser forgotten at any moment after it was
      // admitted gets no more of its answer.
      std::function<bool()> stillAdmitted;
      if (token) stillAdmitted = browsers_.stillAdmits(*token, guard_.allowedOrigin());
      requirePaired(token);
      if (token) browsers_.saveUsageIfDue();
      RecordsSoFar soFar;
      if (stream.canSendGrowing()) {
        soFar = [&](const FileAnswer& answer, uint64_t length) {
          if (!stream.growing()) {
            // A small file goes whole, with its length, and its failures
            // are answered in full.
            if (length < kGrowingFrom) return;
            requirePaired(token);
            if (stillAdmitted) stream.sendOnlyWhile(stillAdmitted);
            stream.startGrowingFile(200, fileFields(answer), answer.file);
          }
          stream.growTo(length);
        };
      }
      FileAnswer answer = body(soFar);
      requirePaired(token);
      if (stream.growing()) {
        stream.endGrowingFile();
      } else {
        if (stillAdmitted) stream.sendOnlyWhile(std::move(stillAdmitted));
        stream.sendFile(200, fileFields(answer), answer.file, answer.file->size());
      }
    } catch (const std::exception& failure) {
      // Once the head is out, only an answer cut short tells the client.
      if (stream.growing()) throw;
      stream.send(error(failure, true));
    }
  });
}

// The pairing is checked at the start only, so a browser forgotten while its job runs still gets
// the result.
Decision BridgeApi::job(std::optional<std::string> token, std::function<HttpResponse()> body) {
  return onWorker(std::move(token), Recheck::atStart, [this, body = std::move(body)]() -> Reply {
    // The slot is free again before the answer goes out, so the web app's
    // next job, sent as soon as it has this answer, is not refused.
    std::optional<JobSlot::Token> slot = jobs_.tryTake();
    // A second job does not wait for the first: it gets the 429 at once. The slot is a local, so
    // it is given back when body throws, too.
    if (!slot) {
      throw BridgeError(429, codes::jobRunning,
                        "Another snapshot, assets or clipboard job is running. Try again when it has finished.");
    }
    return body();
  });
}

Decision BridgeApi::read(std::optional<std::string> token, std::function<Reply()> body) {
  return onWorker(std::move(token), Recheck::atStartAndBeforeSending, std::move(body));
}

Decision BridgeApi::route(const HttpRequest& request, const RouteMatch& match,
                          const std::optional<std::string>& token) {
  switch (match.route->name) {
    case RouteName::status:
      return Decision::now(json(200, statusDocument(stateName(data_.known()), token.has_value())));
    case RouteName::startPairing:
      return onWorker(std::nullopt, Recheck::atStart, [this]() -> Reply {
        PairingDesk::Started started = pairing_.start(guard_.allowedOrigin());
        return json(201, pairingDocument(started.id, started.expiresInSeconds));
      });
    case RouteName::redeemPairing: {
      std::string code = pairingCode(request);
      std::string id = match.parameter("id");
      return onWorker(std::nullopt, Recheck::atStart, [this, id = std::move(id), code = std::move(code)]() -> Reply {
        return json(201, pairingTokenDocument(pairing_.redeem(id, code)));
      });
    }
    case RouteName::forgetPairing:
      return onWorker(token, Recheck::onlyAtStart, [this, forgotten = *token]() -> Reply {
        browsers_.forget(forgotten, guard_.allowedOrigin());
        return empty(204);
      });
    case RouteName::createSnapshot: return job(token, [this] { return json(201, takeSnapshot(data_, snapshots_)); });
    case RouteName::catalog: {
      std::shared_ptr<SnapshotArea> snapshot = area(match);
      return read(token, [this, snapshot]() -> Reply { return json(200, catalogDocument(*snapshot)); });
    }
    case RouteName::records: {
      std::shared_ptr<SnapshotArea> snapshot = area(match);
      std::string board = match.parameter("board");
      return growingRead(token, [snapshot, board](const RecordsSoFar& soFar) {
        return boardRecords(*snapshot, board, soFar);
      });
    }
    case RouteName::assets: {
      std::shared_ptr<SnapshotArea> snapshot = area(match);
      std::string board = match.parameter("board");
      return job(token, [this, snapshot, board] { return json(200, preserveBoardAssets(data_, *snapshot, board)); });
    }
    case RouteName::file: {
      std::shared_ptr<SnapshotArea> snapshot = area(match);
      std::string board = match.parameter("board");
      std::string name = match.parameter("name");
      return read(token, [snapshot, board, name]() -> Reply { return preservedFile(*snapshot, board, name); });
    }
    case RouteName::deleteSnapshot: {
      (void)area(match);
      // Taken out only once the work starts, so that a browser forgotten
      // meanwhile deletes nothing.
      return onWorker(token, Recheck::atStart, [this, id = match.parameter("id")]() -> Reply {
        std::shared_ptr<SnapshotArea> last = snapshots_.take(id);
        if (!last) throw snapshotNotFound();
        // Removing a large snapshot takes a while; a request still reading
        // it keeps it until that request ends.
        if (last.use_count() == 1) last->removeNow();
        return empty(204);
      });
    }
    case RouteName::clipboard: return job(token, [this] { return json(200, captureClipboard(openClipboard_)); });
  }
  throw BridgeError(404, codes::unknownRoute, "There is no such route.");
}

}  // namespace orvalise::bridge
