#pragma once

#include <exception>
#include <string>
#include <variant>

#include "bridge/access/paired_browsers.h"
#include "bridge/access/pairing_desk.h"
#include "bridge/access/peer_access.h"
#include "bridge/access/request_guard.h"
#include "bridge/api/router.h"
#include "bridge/api/routes.h"
#include "bridge/http/http_server.h"
#include "bridge/work/data_location.h"
#include "bridge/work/job_slot.h"
#include "bridge/work/snapshot_registry.h"

namespace orvalise::bridge {

// The web app's local API: every connection passes the check of its peer's
// user when it opens; every request passes the guard, then the router,
// then, except for the status, preflights and pairing itself, the check of
// its bearer token, then its route; every failure becomes an error document
// here.
class BridgeApi : public RequestHandler {
 public:
  // Error documents name paths in `home` from "~".
  BridgeApi(PeerAccess peers, RequestGuard guard, DataLocation& data, SnapshotRegistry& snapshots,
            ClipboardOpener openClipboard, PairedBrowsers& browsers, PairingDesk& pairing, std::string home = {});

  std::any opened(int socket) override;
  bool opensSlowly() const override;
  std::optional<HttpResponse> refusal(const std::any& connection) override { return refusedPeer(connection); }
  Decision decide(const HttpRequest& request) override;
  HttpResponse malformed(const std::any& connection, std::string_view problem) override;
  HttpResponse busy() override;

 private:
  HeaderFields fields(bool toWebApp) const;
  HttpResponse json(int status, std::string body) const;
  HttpResponse empty(int status) const;
  HttpResponse error(const std::exception& failure, bool toWebApp) const;
  HttpResponse busyAnswer() const;
  HttpResponse preflight(const HttpRequest& request) const;
  // The answer to every request of a connection whose peer is not admitted.
  std::optional<HttpResponse> refusedPeer(const std::any& connection) const;
  // The rest of a request's decision once its token was looked at.
  Decision withToken(const HttpRequest& request, const RouteMatch& match, const std::optional<std::string>& token);
  Decision route(const HttpRequest& request, const RouteMatch& match, const std::optional<std::string>& token);
  std::shared_ptr<SnapshotArea> area(const RouteMatch& match) const;

  // What a route's work answers: a whole answer, or a file sent from disk.
  using Reply = std::variant<HttpResponse, FileAnswer>;
  // When the token of an admitted request is looked at again: a browser
  // forgotten meanwhile gets nothing more, also of an answer being sent,
  // except of the answer to its own forgetting (onlyAtStart).
  enum class Recheck { onlyAtStart, atStart, atStartAndBeforeSending };
  // Runs on a worker. With a token, refuses a request whose browser was
  // forgotten after it was admitted: when its work starts, and for reads
  // again before what was read goes out.
  Decision onWorker(std::optional<std::string> token, Recheck recheck, std::function<Reply()> body);
  // Runs a job with the slot taken when the job starts and held until its
  // answer is ready, so that a job still waiting for a worker keeps no other
  // job out.
  Decision job(std::optional<std::string> token, std::function<HttpResponse()> body);
  Decision read(std::optional<std::string> token, std::function<Reply()> body);
  // A read whose file goes out as it is written, checked as a read is: the
  // head once a first part is there and the token still admitted, then each
  // part, then the end once the file is whole and the token still admitted.
  // A failure after the head cuts the answer short; a file that is whole
  // before the first part would go is sent as a read sends it.
  Decision growingRead(std::optional<std::string> token, std::function<FileAnswer(const RecordsSoFar&)> body);
  HeaderFields fileFields(const FileAnswer& answer) const;
  void requirePaired(const std::optional<std::string>& token);

  PeerAccess peers_;
  RequestGuard guard_;
  DataLocation& data_;
  SnapshotRegistry& snapshots_;
  ClipboardOpener openClipboard_;
  PairedBrowsers& browsers_;
  PairingDesk& pairing_;
  JobSlot jobs_;
  std::string home_;
};

}  // namespace orvalise::bridge
