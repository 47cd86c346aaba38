/*
 * Keeps a count of failed pairings, with the times of the last failure and the last notice, in
 * memory and in one small JSON file. The constructor loads the file, and save() replaces it under
 * a lock after reading it once more. Both go through readFromDisk(), which tells a missing file,
 * the empty start, from one that must not be used. A file that fails its checks is reported by
 * exception and stays as it was, so the count is not silently restarted.
 */
#include "bridge/pairing_failures.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "bridge/state_file.h"
#include "platform/failure.h"
#include "platform/json_value.h"
#include "platform/path.h"
#include "platform/replace_file.h"

namespace orvalise::bridge {
namespace {

constexpr std::string_view kFormat = "orvalise.pairing-failures";
constexpr off_t kMaximumFileBytes = 4096;
// Far more than a lifetime of hourly failures; a larger count was not written here.
constexpr int64_t kMostFailedPairings = 1'000'000;
constexpr const char* kWhat = "Could not use the count of failed pairings";

std::string encode(const PairingFailures::State& state) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  auto text = [&](const char* key, std::string_view value) {
    writer.Key(key);
    writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
  };
  writer.StartObject();
  text("format", kFormat);
  writer.Key("version");
  writer.Int(1);
  writer.Key("failedPairings");
  writer.Int(state.failedPairings);
  if (state.failedPairings > 0) text("lastFailure", stateTimeText(state.lastFailure));
  if (state.lastNotice) text("lastNotice", stateTimeText(*state.lastNotice));
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

// Gives nothing alike for an absent member, a value that is not a string and a time that does not
// parse, so a caller that allows absence has to test for the member first.
std::optional<int64_t> timeMember(const platform::JsonValue& document, const char* name) {
  const platform::JsonValue* value = document.member(name);
  if (!value || !value->string()) return std::nullopt;
  return parseStateTime(*value->string());
}

std::optional<PairingFailures::State> decode(const std::string& bytes) {
  std::optional<platform::JsonValue> document = platform::parseJson(bytes);
  if (!document || !document->isObject()) return std::nullopt;
  const platform::JsonValue* format = document->member("format");
  const platform::JsonValue* version = document->member("version");
  const platform::JsonValue* count = document->member("failedPairings");
  // The upper bound also keeps the cast to int below lossless: 1000000 fits, while a count such as
  // 5000000000 is refused here.
  if (!format || !format->string() || *format->string() != kFormat || !version || !version->integer() ||
      *version->integer() != 1 || !count || !count->integer() || *count->integer() < 0 ||
      *count->integer() > kMostFailedPairings) {
    return std::nullopt;
  }
  PairingFailures::State state;
  state.failedPairings = static_cast<int>(*count->integer());
  // encode() leaves lastFailure out at zero, so it is required only from one failure on.
  if (state.failedPairings > 0) {
    std::optional<int64_t> last = timeMember(*document, "lastFailure");
    if (!last) return std::nullopt;
    state.lastFailure = *last;
  }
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
  state_ = readFromDisk().value_or(State{});
}

std::optional<PairingFailures::State> PairingFailures::readFromDisk() const {
  StateFile file = readStateFile(path_, kMaximumFileBytes);
  switch (file.status) {
    case StateFile::Status::missing: return std::nullopt;
    case StateFile::Status::notRegular: throw PlatformError(kWhat, path_, "it is not a regular file, and was left as it is");
    case StateFile::Status::foreign: throw PlatformError(kWhat, path_, "it belongs to another user, and was left as it is");
    case StateFile::Status::tooLarge:
    case StateFile::Status::unreadable:
    case StateFile::Status::read: break;
  }
  std::optional<State> state;
  if (file.status == StateFile::Status::read) state = decode(file.bytes);
  // Reached without a state by an oversized or unreadable file as well as by text that decode()
  // refuses.
  if (!state) throw PlatformError(kWhat, path_, "it is damaged, and was left as it is (remove it to count anew)");
  return state;
}

void PairingFailures::checkUsable() const { readFromDisk(); }

void PairingFailures::save(const State& state) {
  // Memory takes the new state first and keeps it even when a step below throws.
  state_ = state;
  LockedStateDirectory locked(directory_);
  // Read only for its exceptions: a damaged or foreign file must stop the save here, before the
  // replacement would destroy it.
  readFromDisk();
  platform::replaceFileDurably(path_, encode(state), 0600);
}

}  // namespace orvalise::bridge
