/*
 * Turns an HTTP request into a Decision: an answer given at once, or work that runs later against
 * a ResponseStream. decide takes the request through the guard, route matching and the identifier
 * checks before route picks the work. That work goes through one of two wrappers: job needs the
 * single job slot and builds its whole response before sending, while read takes no slot and may
 * stream. Failures become JSON error documents through error, unless part of a read's answer is
 * already out or its connection is lost.
 */
#include "bridge/bridge_api.h"

#include "archive/core/errors.h"
#include "bridge/bridge_error.h"
#include "bridge/documents.h"
#include "bridge/error_answer.h"
#include "bridge/error_codes.h"
#include "bridge/home_path.h"
#include "bridge/identifiers.h"

namespace orvalise::bridge {
namespace {

// Proves a path's identifiers well-formed before any of them reaches a file
// system path.
void checkParameters(const RouteMatch& match) {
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

BridgeApi::BridgeApi(RequestGuard guard, DataLocation& data, SnapshotRegistry& snapshots, ClipboardOpener openClipboard,
                     std::string home)
    : guard_(std::move(guard)),
      data_(data),
      snapshots_(snapshots),
      openClipboard_(std::move(openClipboard)),
      home_(std::move(home)) {}

// Without the CORS fields a browser keeps the answer from the page that asked, so refusals of a
// foreign host or origin pass false. Vary goes out either way, so that answers to different
// origins are kept apart.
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

HttpResponse BridgeApi::error(const std::exception& failure, bool toWebApp) const {
  ErrorAnswer answer = errorAnswerFor(failure);
  HttpResponse response{answer.status, fields(toWebApp), errorDocument(answer.code, withoutHome(answer.message, home_)),
                        false};
  response.headers.emplace_back("Content-Type", "application/json");
  return response;
}

// There is no request here whose origin could be judged, so the CORS fields stay off. The
// connection closes because after malformed input nothing reliable marks where a next request
// would begin.
HttpResponse BridgeApi::malformed(std::string_view problem) {
  HttpResponse response = error(BridgeError(400, codes::malformedRequest, std::string(problem)), false);
  response.closeAfter = true;
  return response;
}

HttpResponse BridgeApi::busy() {
  HttpResponse response =
      error(BridgeError(503, codes::busy, "The bridge has too many requests waiting. Try again shortly."), true);
  response.headers.emplace_back("Retry-After", "1");
  response.closeAfter = true;
  return response;
}

HttpResponse BridgeApi::preflight(const HttpRequest& request) const {
  HttpResponse response = empty(204);
  guard_.addPreflightFields(request, response.headers);
  return response;
}

// The order decides which refusal a request gets: the guard comes first, so a foreign host or
// origin is told nothing about routes, then the body, the path, the method and the identifiers. A
// request with a body for an unknown path is therefore answered 413, not 404.
Decision BridgeApi::decide(const HttpRequest& request) {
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
    if (request.hasBody()) throw BridgeError(413, codes::bodyNotAccepted, "No route takes a request body.");
    RouteMatch match = matchRoute(request.method, request.path);
    if (match.outcome == RouteMatch::Outcome::unknownPath) {
      throw BridgeError(404, codes::unknownRoute, "There is no such route.");
    }
    // Ahead of the method check, so that a preflight gets its 204 even where OPTIONS is not among
    // the route's methods; an unknown path has already been answered 404.
    if (request.method == "OPTIONS") return Decision::now(preflight(request));
    if (match.outcome == RouteMatch::Outcome::otherMethod) {
      HttpResponse response =
          error(BridgeError(405, codes::methodNotAllowed, "The route does not take this method."), true);
      response.headers.emplace_back("Allow", match.allowed);
      return Decision::now(std::move(response));
    }
    checkParameters(match);
    return route(request, match);
  } catch (const std::exception& failure) {
    return Decision::now(error(failure, true));
  }
}

// The caller shares ownership, so work that captured the area can finish with it after a delete
// request took it from the registry.
std::shared_ptr<SnapshotArea> BridgeApi::area(const RouteMatch& match) const {
  std::shared_ptr<SnapshotArea> found = snapshots_.find(match.parameter("id"));
  if (!found) throw BridgeError(404, codes::snapshotNotFound, "No snapshot of this bridge has that identifier.");
  return found;
}

// The slot is asked for when the work runs, not when it is decided, and a job that finds it taken
// is refused with 429 instead of waiting. The callback holds this, so the API must outlive the
// decisions it hands out.
Decision BridgeApi::job(std::function<HttpResponse()> body) {
  return Decision::later([this, body = std::move(body)](ResponseStream& stream) {
    HttpResponse response;
    {
      // Free before the answer goes out, so the web app's next job,
      // sent as soon as it has this answer, is not refused.
      std::optional<JobSlot::Token> token = jobs_.tryTake();
      try {
        if (!token) {
          throw BridgeError(429, codes::jobRunning,
                            "Another snapshot, assets or clipboard job is running. Try again when it has finished.");
        }
        response = body();
      } catch (const std::exception& failure) {
        response = error(failure, true);
      }
    }
    stream.send(response);
  });
}

Decision BridgeApi::read(std::function<void(ResponseStream&)> body) {
  return Decision::later([this, body = std::move(body)](ResponseStream& stream) {
    try {
      body(stream);
    } catch (const ConnectionLost&) {
      throw;
    } catch (const std::exception& failure) {
      // Once bytes of the answer are out, only closing the
      // connection can tell the client it is incomplete.
      if (stream.headSent()) throw;
      // An unknown board ends here: extractBoard fails before the first block, the head is still
      // unsent, and the client gets a 404 document.
      stream.send(error(failure, true));
    }
  });
}

// Snapshots are looked up before the work is handed over, so an unknown one is answered at once.
// The callbacks own what they capture, because match is only borrowed and may be gone when they
// run.
Decision BridgeApi::route(const HttpRequest&, const RouteMatch& match) {
  switch (match.route->name) {
    case RouteName::status: return Decision::now(json(200, statusDocument(stateName(data_.known()))));
    case RouteName::createSnapshot: return job([this] { return json(201, takeSnapshot(data_, snapshots_)); });
    case RouteName::catalog: {
      std::shared_ptr<SnapshotArea> snapshot = area(match);
      return read([this, snapshot](ResponseStream& stream) { stream.send(json(200, catalogDocument(*snapshot))); });
    }
    case RouteName::records: {
      std::shared_ptr<SnapshotArea> snapshot = area(match);
      std::string board = match.parameter("board");
      return read([this, snapshot, board](ResponseStream& stream) {
        sendBoardRecords(*snapshot, board, fields(true), stream);
      });
    }
    case RouteName::assets: {
      std::shared_ptr<SnapshotArea> snapshot = area(match);
      std::string board = match.parameter("board");
      // Run as a job, so two requests for one board do not preserve into the same destination at
      // once; the second to run finds the finished report.
      return job([this, snapshot, board] { return json(200, preserveBoardAssets(data_, *snapshot, board)); });
    }
    case RouteName::file: {
      std::shared_ptr<SnapshotArea> snapshot = area(match);
      std::string board = match.parameter("board");
      std::string name = match.parameter("name");
      return read([this, snapshot, board, name](ResponseStream& stream) {
        sendPreservedFile(*snapshot, board, name, fields(true), stream);
      });
    }
    case RouteName::deleteSnapshot: {
      std::shared_ptr<SnapshotArea> snapshot = snapshots_.take(match.parameter("id"));
      if (!snapshot) throw BridgeError(404, codes::snapshotNotFound, "No snapshot of this bridge has that identifier.");
      // Removing a large snapshot takes a while; a request still reading it
      // keeps it until that request ends.
      return read([this, snapshot = std::move(snapshot)](ResponseStream& stream) mutable {
        // Moved out of the capture so that this reference ends with the call. A count of 1 means
        // that neither the registry nor another request holds the area. If removeNow throws, the
        // 204 has not been sent yet and read answers with an error.
        std::shared_ptr<SnapshotArea> last = std::move(snapshot);
        if (last.use_count() == 1) last->removeNow();
        stream.send(empty(204));
      });
    }
    case RouteName::clipboard: return job([this] { return json(200, captureClipboard(openClipboard_)); });
  }
  throw BridgeError(404, codes::unknownRoute, "There is no such route.");
}

}  // namespace orvalise::bridge
