#include "platform/files/publish.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <optional>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <regex>

#include "platform/failure.h"
#include "platform/files/files.h"
#include "platform/files/path.h"
#include "platform/files/scratch_directory_test.h"
#include "platform/process/interruption.h"

namespace orvalise::platform {
namespace {

// Drops just the two dot entries, so a hidden staged item left behind is listed too. Sorting makes
// the result independent of readdir's order, and callers can compare it with a literal list.
std::vector<std::string> names(const std::string& directory) {
  std::vector<std::string> result;
  DIR* listing = opendir(directory.c_str());
  while (const dirent* entry = readdir(listing)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") result.push_back(name);
  }
  closedir(listing);
  std::sort(result.begin(), result.end());
  return result;
}

// Stand-ins for file systems that have no no-replace rename (Linux answers
// EINVAL, macOS ENOTSUP) and, for the second, no hard links either.
int noRenameExcl(const std::string&, const std::string&) { return EINVAL; }
int noRenameExclMac(const std::string&, const std::string&) { return ENOTSUP; }
int noLinks(const std::string&, const std::string&) { return EPERM; }
int systemLink(const std::string& from, const std::string& to) {
  return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}
int systemRename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}
const NamingCalls kLinkOnly{noRenameExcl, systemLink, systemRename};
const NamingCalls kClaimOnly{noRenameExclMac, noLinks, systemRename};

struct Naming {
  const char* name;
  // A reference, so the table must outlive the entry: systemNamingCalls() returns a static and the
  // other two are constants of this namespace.
  const NamingCalls& calls;
};
// The names also become part of the output file names, so they must be distinct and hold no slash.
// The expected listings spell them out: a new entry has to be added there too, in sorted order.
const Naming kNamings[] = {{"no-replace rename", systemNamingCalls()},
                           {"link", kLinkOnly},
                           {"claim, then rename", kClaimOnly}};

using PublishTest = ScratchDirectoryTest;

TEST_F(PublishTest, ADirectoryAppearsCompleteUnderItsFinalNameByEveryNaming) {
  for (const Naming& naming : kNamings) {
    SCOPED_TRACE(naming.name);
    const std::string destination = at(std::string("out-") + naming.name);
    {
      // The inner block runs the destructor before the results are read, which shows that a
      // published directory is no longer removed by its owner.
      StagedDirectory staged(destination, ".orvalise-snapshot-", naming.calls);
      EXPECT_TRUE(std::regex_match(staged.path(), std::regex(".*/\\.orvalise-snapshot-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-"
                                                             "[89AB][0-9A-F]{3}-[0-9A-F]{12}")));
      // A file one level down and one at the root make the flush recurse: it collects files/a and
      // report.json as files, and the directory "files" to be flushed after them.
      createDirectory(staged.path() + "/files");
      writeNewFile(staged.path() + "/files/a", "alpha");
      writeNewFile(staged.path() + "/report.json", "{}");
      EXPECT_FALSE(itemExists(destination));
      staged.publish();
    }
    EXPECT_EQ(readFile(destination + "/files/a"), "alpha");
    EXPECT_EQ(readFile(destination + "/report.json"), "{}");
  }
  // Nothing hidden, no placeholder left beside the outputs.
  EXPECT_EQ(names(dir_), (std::vector<std::string>{"out-claim, then rename", "out-link", "out-no-replace rename"}));
}

// What stood at the destination when the plain rename of the last fallback
// was called: the one moment a kill could leave something there.
std::optional<ItemInfo> atRenameTime;
int recordingRename(const std::string& from, const std::string& to) {
  atRenameTime = itemInfo(to);
  return systemRename(from, to);
}

// On a volume with neither a no-replace rename nor links, a directory is
// renamed to a name where nothing stands, so a kill at any moment leaves
// nothing at the destination; a file needs the empty placeholder, which is
// all a kill at that moment can leave (as the manual page says).
TEST_F(PublishTest, WithoutANoReplaceRenameOnlyAFileNeedsAPlaceholder) {
  const NamingCalls recording{noRenameExclMac, noLinks, recordingRename};
  atRenameTime.reset();
  {
    StagedDirectory staged(at("directory"), ".orvalise-assets-", recording);
    writeNewFile(staged.path() + "/assets.json", "{}");
    staged.publish();
  }
  EXPECT_FALSE(atRenameTime) << "something stood at the destination before the output";
  EXPECT_EQ(readFile(at("directory") + "/assets.json"), "{}");

  atRenameTime.reset();
  {
    StagedFile file(at("file"), ".orvalise-extract-", recording);
    file.write("ours");
    file.publish();
  }
  ASSERT_TRUE(atRenameTime);
  EXPECT_EQ(atRenameTime->kind, ItemKind::regular);
  EXPECT_EQ(atRenameTime->size, 0u);
  EXPECT_EQ(readFile(at("file")), "ours");
  EXPECT_EQ(names(dir_), (std::vector<std::string>{"directory", "file"}));
}

TEST_F(PublishTest, AFileAppearsCompleteUnderItsFinalNameByEveryNaming) {
  for (const Naming& naming : kNamings) {
    SCOPED_TRACE(naming.name);
    const std::string destination = at(std::string("out-") + naming.name);
    // Two writes, of 1,000 and 3,144,728 bytes, must join without a gap. The zero byte lies in the
    // second and would cut the content short if any step took it for a C string.
    std::string content(3 << 20, 'x');
    content[123456] = '\0';
    {
      StagedFile file(destination, ".orvalise-extract-", naming.calls);
      file.write(std::string_view(content).substr(0, 1000));
      file.write(std::string_view(content).substr(1000));
      // rfind with position 0 looks at the start alone, so this asks whether the name begins with
      // the prefix.
      EXPECT_EQ(lastPathComponent(file.path()).rfind(".orvalise-extract-", 0), 0u);
      EXPECT_FALSE(itemExists(destination));
      file.publish();
    }
    EXPECT_EQ(readFile(destination), content);
    struct stat st;
    ASSERT_EQ(::stat(destination.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);  // the link fallback dropped the hidden name
  }
  EXPECT_EQ(names(dir_), (std::vector<std::string>{"out-claim, then rename", "out-link", "out-no-replace rename"}));
}

// Whatever appeared at the destination after the caller checked it stays
// exactly as it was, however the final name is given, and the staged item is
// removed once its owner gives up.
TEST_F(PublishTest, NothingAtTheDestinationIsEverReplaced) {
  using Make = std::function<void(const std::string&)>;
  // A plain rename would silently put a file over the file, the empty file or either link, and a
  // directory over the empty directory. The dangling link shows that the name itself counts as
  // taken, though nothing is at its target.
  const std::pair<const char*, Make> occupants[] = {
      {"empty directory", [](const std::string& p) { createDirectory(p); }},
      {"file", [](const std::string& p) { writeNewFile(p, "theirs"); }},
      {"empty file", [](const std::string& p) { writeNewFile(p, ""); }},
      {"dangling link", [](const std::string& p) { ASSERT_EQ(symlink("nowhere", p.c_str()), 0); }},
      {"link to a directory", [this](const std::string& p) { ASSERT_EQ(symlink(dir_.c_str(), p.c_str()), 0); }},
  };
  for (const Naming& naming : kNamings) {
    for (const auto& [kind, make] : occupants) {
      // Three namings, five occupants and two staged kinds make 30 combinations, all at the same
      // name, so each must leave the scratch directory empty for the next.
      for (StagedKind staged : {StagedKind::file, StagedKind::directory}) {
        SCOPED_TRACE(std::string(naming.name) + ", " + kind + (staged == StagedKind::file ? ", file" : ", directory"));
        const std::string destination = at("taken");
        make(destination);
        // The inode identifies the occupant itself: another item of the same kind put in its place
        // would pass the comparison of kinds but not this one.
        ItemInfo before = *itemInfo(destination);
        try {
          if (staged == StagedKind::file) {
            StagedFile file(destination, ".orvalise-extract-", naming.calls);
            file.write("ours");
            file.publish();
          } else {
            StagedDirectory directory(destination, ".orvalise-assets-", naming.calls);
            writeNewFile(directory.path() + "/assets.json", "ours");
            directory.publish();
          }
          ADD_FAILURE() << "published over an existing item";
        } catch (const PlatformError& error) {
          // The name given, never the hidden one.
          EXPECT_EQ(error.description(), std::string(staged == StagedKind::file ? "Could not create file \""
                                                                                 : "Could not create directory \"") +
                                             destination + "\": File exists");
          // All three ways must agree on EEXIST: the rename, the link, and the claim, whose
          // exclusive open or mkdir fails before anything is renamed.
          EXPECT_EQ(error.errorNumber(), EEXIST) << error.description();
        }
        ItemInfo after = *itemInfo(destination);
        EXPECT_EQ(after.inode, before.inode);
        EXPECT_EQ(after.kind, before.kind);
        if (std::string(kind) == "file") {
          EXPECT_EQ(readFile(destination), "theirs");
        }
        if (std::string(kind) == "empty directory") {
          EXPECT_TRUE(names(destination).empty());
        }
        // The staged object was destroyed while the exception left the try block, so its hidden
        // item must be gone by now.
        EXPECT_EQ(names(dir_), std::vector<std::string>{"taken"});
        // The link to a directory has to go by unlink, since what it points at is the scratch
        // directory itself.
        if (after.kind == ItemKind::directory) {
          removeTree(destination);
        } else {
          ::unlink(destination.c_str());
        }
      }
    }
  }
}

// The claim holds the name only while it is our own empty placeholder.
// Someone who removes it and puts their own item there keeps that item: the
// rename is refused, and the claim does not remove what is not ours.
TEST_F(PublishTest, AClaimThatWasTakenOverIsNeitherReplacedNorRemoved) {
  const std::string destination = at("out");
  writeNewFile(at("staged-file"), "ours");
  createDirectory(at("staged-directory"));

  // takeOver runs between the claim and the attempt to replace it; expectTheirs runs after the
  // claim's destructor, so it covers both ways of losing the other item.
  struct Case {
    const char* name;
    StagedKind kind;
    const char* staged;
    std::function<void()> takeOver;
    std::function<void()> expectTheirs;
  };
  // The cases fail at different points. A replaced item has another inode, and a file written into
  // has the right inode but is no longer empty. The filled directory still passes stillOurs(), and
  // it is rename, then rmdir, that refuses it.
  const Case cases[] = {
      {"file replaced by a file", StagedKind::file, "staged-file",
       [&] {
         ASSERT_EQ(::unlink(destination.c_str()), 0);
         writeNewFile(destination, "theirs");
       },
       [&] { EXPECT_EQ(readFile(destination), "theirs"); }},
      {"file replaced by an empty file", StagedKind::file, "staged-file",
       [&] {
         // The new file is also regular and empty, so only its inode tells it from the
         // placeholder. The claim's open descriptor keeps the old inode in use, so the new file
         // cannot be given the same number.
         ASSERT_EQ(::unlink(destination.c_str()), 0);
         writeNewFile(destination, "");
       },
       [&] { EXPECT_EQ(itemInfo(destination)->kind, ItemKind::regular); }},
      {"file written into", StagedKind::file, "staged-file",
       [&] {
         // Opening the stream truncates and writes the placeholder in place: same inode, but a
         // size of 6 instead of 0.
         std::ofstream(destination, std::ios::binary) << "theirs";
       },
       [&] { EXPECT_EQ(readFile(destination), "theirs"); }},
      {"directory replaced by an empty directory", StagedKind::directory, "staged-directory",
       [&] {
         ASSERT_EQ(::rmdir(destination.c_str()), 0);
         createDirectory(destination);
       },
       [&] { EXPECT_EQ(itemInfo(destination)->kind, ItemKind::directory); }},
      {"directory filled", StagedKind::directory, "staged-directory",
       [&] { writeNewFile(destination + "/theirs", "theirs"); },
       [&] { EXPECT_EQ(readFile(destination + "/theirs"), "theirs"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared outside the block because it is compared again after the claim's destructor has had
    // its chance to remove the item.
    ino_t theirs = 0;
    {
      NameClaim claim;
      ASSERT_EQ(claim.claim(destination, c.kind), 0);
      c.takeOver();
      theirs = itemInfo(destination)->inode;
      // No particular error is asked for: stillOurs() failing gives EEXIST, while the filled
      // directory gets whatever rename answers.
      EXPECT_NE(claim.replaceWith(at(c.staged)), 0);
    }
    EXPECT_EQ(itemInfo(destination)->inode, theirs);
    c.expectTheirs();
    // The staged items are shared by the cases, so a refused replacement must leave them where
    // they were.
    EXPECT_TRUE(itemExists(at(c.staged)));
    if (itemInfo(destination)->kind == ItemKind::directory) {
      removeTree(destination);
    } else {
      ::unlink(destination.c_str());
    }
  }
}

TEST_F(PublishTest, AClaimIsRemovedWhenDroppedAndRefusedWhereAnythingIs) {
  for (StagedKind kind : {StagedKind::file, StagedKind::directory}) {
    {
      // Nothing consumes this claim, so its destructor finds its own empty placeholder and removes
      // it, by unlink or rmdir according to the kind.
      NameClaim claim;
      ASSERT_EQ(claim.claim(at("out"), kind), 0);
      EXPECT_TRUE(itemExists(at("out")));
    }
    EXPECT_FALSE(itemInfo(at("out")).has_value());
  }
  ASSERT_EQ(symlink("nowhere", at("dangling").c_str()), 0);
  NameClaim onLink;
  // O_EXCL makes open fail on the link itself. Without it, O_CREAT could follow the link and
  // create "nowhere", which the last check rules out.
  EXPECT_EQ(onLink.claim(at("dangling"), StagedKind::file), EEXIST);
  NameClaim onLinkDirectory;
  EXPECT_EQ(onLinkDirectory.claim(at("dangling"), StagedKind::directory), EEXIST);
  EXPECT_FALSE(itemExists(at("nowhere")));
}

TEST_F(PublishTest, AStagedFileIsMadeOnlyWhenWrittenAndGoneUnlessPublished) {
  { StagedFile unused(at("out"), ".orvalise-extract-"); }
  {
    StagedFile file(at("out"), ".orvalise-extract-");
    file.write("half");
    // The one name is the hidden file, which write() created. The object before it was never
    // written to, so it had no path to remove.
    EXPECT_EQ(names(dir_).size(), 1u);
  }
  EXPECT_TRUE(names(dir_).empty());

  // A missing parent is found when the hidden file is made.
  StagedFile orphan(at("missing/out"), ".orvalise-extract-");
  try {
    orphan.write("x");
    FAIL();
  } catch (const PlatformError& error) {
    EXPECT_EQ(error.errorNumber(), ENOENT);
    EXPECT_EQ(error.description(), "Could not create file \"" + at("missing/out") + "\": No such file or directory");
  }

  // An empty document is still a file.
  publishNewFile(at("empty"), ".orvalise-capture-", "");
  // Writing zero bytes still goes through create(), so there is a file to publish.
  EXPECT_EQ(itemInfo(at("empty"))->size, 0u);
  EXPECT_EQ(names(dir_), std::vector<std::string>{"empty"});
}

// A flush failure seen ahead is reported by finish(), for the first file in
// order that had one: the system may not tell it to a later flush again.
TEST_F(PublishTest, AFlushAheadReportsTheFirstFailureOnceFinished) {
  writeNewFile(at("a"), "a");
  writeNewFile(at("c"), "c");
  FlushAhead fine({at("a"), at("c")});
  EXPECT_NO_THROW(fine.finish());

  // Threads may meet the two missing files in either order, but the errors are kept by index and
  // read in list order, so missing-b is reported and not missing-d.
  FlushAhead failing({at("a"), at("missing-b"), at("missing-d")});
  try {
    failing.finish();
    FAIL() << "a file that cannot be flushed must fail";
  } catch (const PlatformError& error) {
    EXPECT_EQ(error.errorNumber(), ENOENT);
    EXPECT_EQ(error.description().rfind("Could not flush \"" + at("missing-b") + "\"", 0), 0u) << error.description();
  }
  { FlushAhead dropped({at("missing-b")}); }  // its failure goes with it
}

TEST_F(PublishTest, AStagedDirectoryIsRemovedUnlessPublished) {
  std::string kept;
  {
    StagedDirectory staged(at("out"), ".orvalise-assets-");
    // Copied, because the hidden path is needed after its owner is gone.
    kept = staged.path();
    createDirectory(kept + "/files");
    writeNewFile(kept + "/files/x", "x");
  }
  EXPECT_FALSE(itemExists(kept));
  EXPECT_FALSE(itemExists(at("out")));
  try {
    // The constructor makes the hidden directory at once, unlike StagedFile, so a missing parent
    // shows here. The message names the destination, not the hidden path that mkdir was given.
    StagedDirectory orphan(at("missing/out"), ".orvalise-snapshot-");
    FAIL();
  } catch (const PlatformError& error) {
    EXPECT_EQ(error.description(), "Could not create directory \"" + at("missing/out") + "\": No such file or directory");
  }
  EXPECT_NE(randomUuidString(), randomUuidString());
}

// What goes wrong while a staged directory is filled is told of the
// destination, as the user named it; anything else passes untouched.
TEST_F(PublishTest, FailuresWhileFillingNameTheDestination) {
  StagedDirectory staged(at("out"), ".orvalise-assets-");
  try {
    // The parent "files" was never made, so the failure arises at the hidden path, and fill() must
    // put the destination in place of that part and keep "/files/deeper".
    staged.fill([&] { createDirectory(staged.path() + "/files/deeper"); });
    FAIL() << "a missing parent must fail";
  } catch (const PlatformError& error) {
    EXPECT_EQ(error.description(), "Could not create directory \"" + at("out") + "/files/deeper\": No such file or directory");
    EXPECT_EQ(error.errorNumber(), ENOENT);
  }
  // The callable's result is handed back to the caller.
  EXPECT_EQ(staged.fill([] { return 7; }), 7);
  try {
    staged.fill([] { throw Failure("Unsupported Freeform database version."); });
  } catch (const PlatformError&) {
    ADD_FAILURE() << "became a platform failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.description(), "Unsupported Freeform database version.");
  }
  // Only the hidden name itself, or a path below it, is replaced.
  PlatformError beside("Could not copy \"" + staged.path() + "-2\" to", staged.path() + "/x", EIO);
  EXPECT_EQ(beside.renaming(staged.path(), at("out")).description(),
            "Could not copy \"" + staged.path() + "-2\" to \"" + at("out") + "/x\": Input/output error");
}

// A signal that asked to stop before the final name was given ends the
// publication with Interrupted, and the owner's destruction removes the
// staged item: the last point where stopping is still possible.
TEST_F(PublishTest, AnInterruptionBeforeTheFinalNameStopsThePublication) {
  // The scope must be in place before the signal is raised, as the default action of SIGTERM would
  // end the test process.
  InterruptionScope scope;
  ASSERT_EQ(raise(SIGTERM), 0);
  {
    StagedDirectory staged(at("dir"), ".orvalise-snapshot-");
    writeNewFile(staged.path() + "/boards.db", "x");
    // With the signal pending, flushFiles marks each file EINTR without opening it, then throws
    // Interrupted before those marks could be reported as a flush failure.
    EXPECT_THROW(staged.publish(), Interrupted);
  }
  {
    StagedFile file(at("file"), ".orvalise-extract-");
    // Both calls check for the signal before create(), so no hidden file is made at all.
    EXPECT_THROW(file.write("x"), Interrupted);
    EXPECT_THROW(file.publish(), Interrupted);
  }
  EXPECT_TRUE(names(dir_).empty());
}

}  // namespace
}  // namespace orvalise::platform
