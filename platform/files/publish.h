#pragma once

#include <sys/types.h>

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/failure.h"
#include "platform/files/byte_sink.h"
#include "platform/unique_fd.h"

namespace orvalise::platform {

// Making a new output appear under its final name only complete, and only
// once it is on stable storage. The output is built under a hidden name
// beside its destination ("<prefix><random UUID>" in the same directory, so
// that the last step is a rename within one file system). Publishing it then
//   1. flushes every file in it, then every directory in it, deepest first;
//   2. gives it the final name with a rename or link that never replaces
//      anything (see giveFinalName);
//   3. flushes the directory that holds the final name.
// A crash at any moment leaves either nothing or the complete output under
// the final name. A failure of any step, a flush included, fails the
// publication, and the hidden item is removed, as it is whenever its owner is
// destroyed unpublished (a failure or an interruption on the way). Only a
// process killed outright leaves a hidden item behind; it is safe to delete.

// The two calls that give a staged item its final name, each answering 0 or
// an errno value. Tests stand in their own to reach the fallbacks that only
// some file systems take.
struct NamingCalls {
  int (*renameNoReplace)(const std::string& from, const std::string& to);
  int (*link)(const std::string& from, const std::string& to);
  // rename(2) as it is: it may replace what is at `to`.
  int (*rename)(const std::string& from, const std::string& to);
};
const NamingCalls& systemNamingCalls();

enum class StagedKind { file, directory };

// Moves `staged` to `destination` (in the same directory) unless anything at
// all is there, answering 0 or an errno value (EEXIST when something is).
// Where the file system has no no-replace rename:
// - a file is linked to its final name instead; where it cannot link either
//   (exFAT, FAT), a NameClaim holds the name with an empty file while the
//   staged file is renamed onto it. A process killed outright between the
//   two leaves that empty file at the destination.
// - a directory is renamed plainly once nothing is seen at the destination:
//   rename(2) refuses to put a directory over a file, a link or a directory
//   with anything in it, so the most it could replace is an empty directory
//   made by someone else in the instant between the look and the rename, and
//   a kill at any moment leaves nothing at the destination.
int giveFinalName(const std::string& staged, const std::string& destination, StagedKind kind,
                  const NamingCalls& calls = systemNamingCalls());

// An empty placeholder made at a free name (a file created exclusively, or a
// new directory), for file systems that cannot rename without replacing. A
// plain rename onto it replaces only that placeholder, so nothing else that
// was ever at the name is lost. It is removed when dropped unused, but only
// while it is still ours.
class NameClaim {
 public:
  // 0 on success, or the errno value of the exclusive creation (EEXIST when
  // the name is taken).
  int claim(const std::string& path, StagedKind kind);
  ~NameClaim();

  // Renames `staged` onto the placeholder. Fails with EEXIST, touching
  // nothing, when the name no longer holds our empty placeholder: someone
  // removed it and put their own item there.
  int replaceWith(const std::string& staged, const NamingCalls& calls = systemNamingCalls());

 private:
  bool stillOurs() const;

  std::string path_;
  StagedKind kind_ = StagedKind::file;
  // Kept open so that the placeholder's inode cannot be freed and reused for
  // an item of someone else's while we compare inode numbers.
  UniqueFd placeholder_;
  bool consumed_ = false;
};

// A new directory built under a hidden name beside `destination`. Every
// failure names the destination, never the hidden name, which the user never
// typed; so does StagedFile.
class StagedDirectory {
 public:
  // Creates "<parent of destination>/<prefix><random UUID>" with the default
  // mode; parents are never created. Throws PlatformError "Could not create
  // directory "<destination>": …".
  StagedDirectory(std::string destination, std::string_view prefix, const NamingCalls& calls = systemNamingCalls());
  // Removes the hidden directory with everything in it unless it was
  // published. A failure to remove is ignored: the failure that brought us
  // here is the one worth reporting.
  ~StagedDirectory();
  StagedDirectory(const StagedDirectory&) = delete;
  StagedDirectory& operator=(const StagedDirectory&) = delete;

  const std::string& path() const { return path_; }

  // Flushes, names and flushes as described at the top; throws PlatformError
  // (for example when something appeared at the destination meanwhile) or
  // Interrupted. Afterwards nothing is removed.
  void publish();

  // Runs `work`, which fills the directory; a PlatformError on the way names
  // the destination where it named the hidden directory.
  template <typename Work>
  decltype(auto) fill(Work&& work) const {
    try {
      return work();
    } catch (const PlatformError& failure) {
      throw renaming(failure);
    }
  }

 private:
  PlatformError renaming(const PlatformError& failure) const;

  std::string destination_;
  std::string path_;
  const NamingCalls& calls_;
  UniqueFd directory_;  // the staged directory itself, to flush it and know it again
  bool published_ = false;
};

// A new file written under a hidden name beside `destination`, block by block.
// Nothing is created before the first write or publish(), so a caller whose
// own checks fail first leaves no trace at all.
class StagedFile : public ByteSink {
 public:
  StagedFile(std::string destination, std::string_view prefix, const NamingCalls& calls = systemNamingCalls());
  ~StagedFile() override;  // removes the hidden file unless published
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Throws PlatformError or Interrupted.
  void write(std::string_view bytes) override;

  // Flushes, names and flushes as described at the top.
  void publish();

  // The hidden name, once the file exists.
  const std::string& path() const { return path_; }

 private:
  void create();

  std::string destination_;
  std::string prefix_;
  const NamingCalls& calls_;
  std::string path_;
  UniqueFd file_;
  uint64_t written_ = 0;
  uint64_t writebackFrom_ = 0;
  bool published_ = false;
};

// Flushes finished files of a staged output on a thread of its own while the
// caller goes on (verifying them, say), so that the device writes them in
// that time instead of during publish(), whose own flush then finds little
// left to do. A device with a large cache of its own (a virtual disk) would
// otherwise empty all of it at the end.
class FlushAhead {
 public:
  explicit FlushAhead(std::vector<std::string> files);
  // Waits for the flushes; their failure is then dropped, as the failure
  // that ended the caller early is the one worth reporting.
  ~FlushAhead();
  FlushAhead(const FlushAhead&) = delete;
  FlushAhead& operator=(const FlushAhead&) = delete;

  // Waits, and throws PlatformError for the first file whose flush failed
  // (or Interrupted). A failure must be reported from here: the system may
  // tell it only once, so a later flush of the same file can succeed.
  void finish();

 private:
  std::exception_ptr failure_;
  std::thread thread_;  // started last, once failure_ exists
};

// A new file holding exactly `bytes`, through a StagedFile.
void publishNewFile(const std::string& destination, std::string_view prefix, std::string_view bytes);

}  // namespace orvalise::platform
