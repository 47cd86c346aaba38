/*
 * Keeps a count and two times in one JSON file, with a copy in memory. The constructor tightens
 * modes before it loads the file. Saving takes the directory's lock and reads the file again
 * before replacing it, so that content the decoder rejects stops the write. Every refusal raised
 * here is a PlatformError naming the path and the reason.
 */
#include "bridge/access/pairing_failures.h"

#include "bridge/access/state_file.h"
#include "platform/failure.h"
#include "platform/files/path.h"
#include "platform/files/replace_file.h"
#include "platform/text/json_value.h"

namespace orvalise::bridge {
namespace {

constexpr std::string_view kFormat = "orvalise.pairing-failures";
constexpr off_t kMaximumFileBytes = 4096;
// Far more than a lifetime of hourly failures; a larger count was not written here.
constexpr int64_t kMostFailedPairings = 1'000'000;
constexpr const char* kWhat = "Could not use the count of failed pairings";

std::string encode(const PairingFailures::State& state) {
  StateDocument document(kFormat);
  document.writer().Key("failedPairings");
  document.writer().Int(state.failedPairings);
  if (state.failedPairings > 0) document.text("lastFailure", stateTimeText(state.lastFailure));
  if (state.lastNotice) document.text("lastNotice", stateTimeText(*state.lastNotice));
  return document.finish();
}

// Gives nullopt for an absent member, a non-string and an unreadable time alike, so a caller that
// allows absence has to test for the member first.
std::optional<int64_t> timeMember(const platform::JsonValue& document, const char* name) {
  const platform::JsonValue* value = document.member(name);
  if (!value || !value->string()) return std::nullopt;
  return parseStateTime(*value->string());
}

std::optional<PairingFailures::State> decode(const std::string& bytes) {
  std::optional<platform::JsonValue> document = parseStateDocument(bytes, kFormat);
  const platform::JsonValue* count = document ? document->member("failedPairings") : nullptr;
  // The upper bound also keeps the cast to int below from overflowing.
  if (!count || !count->integer() || *count->integer() < 0 || *count->integer() > kMostFailedPairings) {
    return std::nullopt;
  }
  PairingFailures::State state;
  state.failedPairings = static_cast<int>(*count->integer());
  // With a count of 0 the time is neither required nor looked at, matching encode(), which leaves
  // it out.
  if (state.failedPairings > 0) {
    std::optional<int64_t> last = timeMember(*document, "lastFailure");
    if (!last) return std::nullopt;
    state.lastFailure = *last;
  }
  // May be absent, but a present time that cannot be read refuses the whole file instead of
  // passing for "no notice yet".
  if (document->member("lastNotice")) {
    state.lastNotice = timeMember(*document, "lastNotice");
    if (!state.lastNotice) return std::nullopt;
  }
  return state;
}

}  // namespace

PairingFailures::PairingFailures(std::string directory)
    : directory_(std::move(directory)), path_(platform::appendingPathComponent(directory_, kFileName)) {
  tightenStateModes(directory_, path_);
  // A missing file starts the count at 0; a refused one throws out of the constructor.
  state_ = readFromDisk().value_or(State{});
}

std::optional<PairingFailures::State> PairingFailures::readFromDisk() const {
  StateFile file = readStateFile(path_, kMaximumFileBytes);
  switch (file.status) {
    case StateFile::Status::missing: return std::nullopt;
    case StateFile::Status::notRegular:
      throw PlatformError(kWhat, path_, "it is not a regular file, and was left as it is");
    case StateFile::Status::foreign:
      throw PlatformError(kWhat, path_, "it belongs to another user, and was left as it is");
    case StateFile::Status::tooLarge:
    case StateFile::Status::unreadable:
    case StateFile::Status::read: break;
  }
  std::optional<State> state;
  // Files too large or unreadable skip decoding, leave the state empty and so end in the same
  // error as damaged ones.
  if (file.status == StateFile::Status::read) state = decode(file.bytes);
  if (!state) throw PlatformError(kWhat, path_, "it is damaged, and was left as it is (remove it to count anew)");
  return state;
}

void PairingFailures::checkUsable() const { readFromDisk(); }

void PairingFailures::save(const State& state) {
  // Comes before the check and the write, since either can throw.
  state_ = state;
  LockedStateDirectory locked(directory_);
  // Called only for its exception, and under the lock, so that the check and the replacement are
  // one step to other holders of it.
  readFromDisk();
  platform::replaceFileDurably(path_, encode(state), 0600);
}

}  // namespace orvalise::bridge
