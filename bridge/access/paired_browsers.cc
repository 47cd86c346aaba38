#include "bridge/access/paired_browsers.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "bridge/access/state_file.h"
#include "platform/failure.h"
#include "platform/files/path.h"
#include "platform/files/replace_file.h"
#include "platform/files/sha256.h"
#include "platform/secrets/constant_time.h"
#include "platform/text/json_value.h"

namespace orvalise::bridge {
namespace {

constexpr std::string_view kFormat = "orvalise.paired-browsers";
constexpr int64_t kUsageSaveInterval = 3600;
// 32 entries take about 8 KiB; anything much larger was not written here.
constexpr off_t kMaximumFileBytes = 256 * 1024;

constexpr const char* kDamaged = "it is damaged, and was left as it is (remove it to pair browsers anew)";

std::string tokenHash(std::string_view token) { return platform::sha256Hex(token); }

bool isLowerHex64(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string encode(const std::vector<PairedBrowsers::Entry>& entries) {
  StateDocument document(kFormat);
  document.writer().Key("browsers");
  document.writer().StartArray();
  for (const PairedBrowsers::Entry& entry : entries) {
    document.writer().StartObject();
    document.text("tokenSha256", entry.tokenSha256);
    document.text("origin", entry.origin);
    document.text("created", stateTimeText(entry.created));
    document.text("lastUsed", stateTimeText(entry.lastUsed));
    document.writer().EndObject();
  }
  document.writer().EndArray();
  return document.finish();
}

// One bad entry rejects the whole document; were it merely dropped, the next change would write
// the shortened list over the file.
std::optional<std::vector<PairedBrowsers::Entry>> decode(const std::string& bytes) {
  std::optional<platform::JsonValue> document = parseStateDocument(bytes, kFormat);
  const platform::JsonValue* browsers = document ? document->member("browsers") : nullptr;
  if (!browsers || !browsers->array() || browsers->array()->size() > PairedBrowsers::kMaximum) return std::nullopt;
  std::vector<PairedBrowsers::Entry> entries;
  for (const platform::JsonValue& item : *browsers->array()) {
    if (!item.isObject()) return std::nullopt;
    const platform::JsonValue* hash = item.member("tokenSha256");
    const platform::JsonValue* origin = item.member("origin");
    const platform::JsonValue* created = item.member("created");
    const platform::JsonValue* lastUsed = item.member("lastUsed");
    if (!hash || !hash->string() || !isLowerHex64(*hash->string()) || !origin || !origin->string() || !created ||
        !created->string() || !lastUsed || !lastUsed->string()) {
      return std::nullopt;
    }
    std::optional<int64_t> made = parseStateTime(*created->string());
    std::optional<int64_t> used = parseStateTime(*lastUsed->string());
    if (!made || !used) return std::nullopt;
    // savedLastUsed starts as the time in the file, so that saveUsageIfDue can tell how far memory
    // has moved ahead.
    entries.push_back({*hash->string(), *origin->string(), *made, *used, *used});
  }
  return entries;
}

}  // namespace

PairedBrowsers::PairedBrowsers(std::string directory, std::function<Clock::time_point()> now)
    : directory_(std::move(directory)),
      path_(platform::appendingPathComponent(directory_, kFileName)),
      now_(std::move(now)) {
  tightenStateModes(directory_, path_);
  checkUsable();
}

int64_t PairedBrowsers::nowSeconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(now_().time_since_epoch()).count();
}

namespace {

template <typename Identity>
Identity identityOf(const struct stat& st) {
#if defined(__APPLE__)
  const timespec modified = st.st_mtimespec;
#else
  const timespec modified = st.st_mtim;
#endif
  return Identity{st.st_dev, st.st_ino, st.st_size,
                  static_cast<int64_t>(modified.tv_sec) * 1'000'000'000 + modified.tv_nsec};
}

}  // namespace

void PairedBrowsers::refresh() {
  std::lock_guard reading(readMutex_);
  struct stat st;
  if (::lstat(path_.c_str(), &st) != 0) {
    // No file: nobody is paired. Anything else leaves what we have.
    if (errno == ENOENT || errno == ENOTDIR) {
      std::lock_guard lock(stateMutex_);
      if (!entries_.empty() || identity_ || refusal_) {
        entries_.clear();
        identity_.reset();
        refusal_.reset();
        ++generation_;
      }
    }
    return;
  }
  const Identity seen = identityOf<Identity>(st);
  {
    std::lock_guard lock(stateMutex_);
    if (identity_ && *identity_ == seen) return;
  }
  // Read without the list's lock, so that the server's own thread never
  // waits for the disk.
  StateFile file = readStateFile(path_, kMaximumFileBytes);
  std::optional<std::vector<Entry>> read;
  std::optional<std::string> refusal;
  if (file.status == StateFile::Status::read) read = decode(file.bytes);
  switch (file.status) {
    case StateFile::Status::missing:
    case StateFile::Status::notRegular: refusal = "it is not a regular file, and was left as it is"; break;
    case StateFile::Status::foreign: refusal = "it belongs to another user, and was left as it is"; break;
    case StateFile::Status::tooLarge:
    case StateFile::Status::unreadable:
    case StateFile::Status::read: refusal = kDamaged; break;
  }
  std::lock_guard lock(stateMutex_);
  identity_ = seen;
  ++generation_;
  if (read) {
    // Uses noted here and not yet written stay.
    for (Entry& entry : *read) {
      for (const Entry& known : entries_) {
        if (known.tokenSha256 == entry.tokenSha256) entry.lastUsed = std::max(entry.lastUsed, known.lastUsed);
      }
    }
    std::stable_sort(read->begin(), read->end(), [](const auto& a, const auto& b) { return a.lastUsed < b.lastUsed; });
    entries_ = std::move(*read);
    refusal_.reset();
    return;
  }
  refusal_ = std::move(refusal);
  entries_.clear();
}

std::optional<size_t> PairedBrowsers::find(const std::string& hash, std::string_view origin) const {
  // Every entry is compared, each in constant time, so neither the time nor
  // the order tells which hash came closest.
  std::optional<size_t> found;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (platform::equalInConstantTime(entries_[i].tokenSha256, hash) && entries_[i].origin == origin) found = i;
  }
  return found;
}

bool PairedBrowsers::admitsHeld(const std::string& hash, std::string_view origin) {
  std::optional<size_t> found = find(hash, origin);
  if (!found) return false;
  Entry used = std::move(entries_[*found]);
  used.lastUsed = std::max(used.lastUsed, nowSeconds());
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*found));
  entries_.push_back(std::move(used));
  return true;
}

bool PairedBrowsers::admits(std::string_view token, std::string_view origin) {
  const std::string hash = tokenHash(token);
  refresh();
  std::lock_guard lock(stateMutex_);
  return admitsHeld(hash, origin);
}

PairedBrowsers::Admission PairedBrowsers::admitsWithoutReading(std::string_view token, std::string_view origin) {
  const std::string hash = tokenHash(token);
  struct stat st;
  std::optional<Identity> seen;
  bool missing = false;
  if (::lstat(path_.c_str(), &st) == 0) {
    seen = identityOf<Identity>(st);
  } else {
    missing = errno == ENOENT || errno == ENOTDIR;
  }
  std::lock_guard lock(stateMutex_);
  const bool changed = missing ? (identity_ || !entries_.empty() || refusal_) : (seen && identity_ != seen);
  if (changed) return Admission::unsettled;
  return admitsHeld(hash, origin) ? Admission::admitted : Admission::refused;
}

std::function<bool()> PairedBrowsers::stillAdmits(std::string_view token, std::string_view origin) {
  return [this, hash = tokenHash(token), origin = std::string(origin), asked = generation_.load()]() mutable {
    const uint64_t now = generation_.load();
    if (now == asked) return true;
    std::lock_guard lock(stateMutex_);
    if (!find(hash, origin)) return false;
    asked = now;
    return true;
  };
}

template <typename Change>
auto PairedBrowsers::update(Change change) {
  std::lock_guard saving(saveMutex_);
  LockedStateDirectory locked(directory_);
  std::vector<Entry> entries;
  refresh();
  {
    std::lock_guard lock(stateMutex_);
    if (refusal_) throw PlatformError("Could not use the list of paired browsers", path_, *refusal_);
    entries = entries_;
  }
  auto result = change(entries);
  if (!result.second) return result.first;
  platform::replaceFileDurably(path_, encode(entries), 0600);
  {
    // After any read of the file before it was replaced, so that what was
    // read there never comes back.
    std::lock_guard reading(readMutex_);
    std::lock_guard lock(stateMutex_);
    entries_ = std::move(entries);
    identity_.reset();  // read back next, which finds what was written
    ++generation_;
  }
  refresh();
  return result.first;
}

void PairedBrowsers::add(std::string_view token, const std::string& origin) {
  const std::string hash = tokenHash(token);
  const int64_t now = nowSeconds();
  update([&](std::vector<Entry>& entries) {
    while (entries.size() >= kMaximum) entries.erase(entries.begin());
    // From a full list of 32 the loop has dropped one, so this makes it 32 again.
    entries.push_back({hash, origin, now, now, now});
    return std::pair{true, true};
  });
}

bool PairedBrowsers::forget(std::string_view token, std::string_view origin) {
  const std::string hash = tokenHash(token);
  return update([&](std::vector<Entry>& entries) {
    size_t before = entries.size();
    std::erase_if(entries, [&](const Entry& entry) {
      return platform::equalInConstantTime(entry.tokenSha256, hash) && entry.origin == origin;
    });
    // When nothing matched, no write is asked for and the file stays untouched.
    bool changed = entries.size() != before;
    return std::pair{changed, changed};
  });
}

size_t PairedBrowsers::forgetAll() {
  return update([&](std::vector<Entry>& entries) {
    size_t count = entries.size();
    entries.clear();
    // Asks for a write even when the list was already empty.
    return std::pair{count, true};
  });
}

void PairedBrowsers::saveUsageIfDue() {
  {
    // This lock must end before update, which takes stateMutex_ itself; a std::mutex may not be
    // locked twice by one thread.
    std::lock_guard lock(stateMutex_);
    // A use 1800 seconds past the saved one waits; one 3600 seconds past it is due.
    if (std::none_of(entries_.begin(), entries_.end(), [](const Entry& entry) {
          return entry.lastUsed - entry.savedLastUsed >= kUsageSaveInterval;
        })) {
      return;
    }
  }
  try {
    // Alters no entry but asks for the write, which carries the times noted in memory.
    update([](std::vector<Entry>&) { return std::pair{true, true}; });
  } catch (const Failure&) {
    // Only the times of use are at stake; the next write carries them.
  }
}

void PairedBrowsers::checkUsable() {
  refresh();
  std::lock_guard lock(stateMutex_);
  if (refusal_) throw PlatformError("Could not use the list of paired browsers", path_, *refusal_);
}

size_t PairedBrowsers::count() {
  refresh();
  std::lock_guard lock(stateMutex_);
  return entries_.size();
}

}  // namespace orvalise::bridge
