/*
 * Exercises the failure count's store against real files in a scratch directory: the exact bytes
 * and modes it writes, the content and owners it refuses, and the modes it tightens. Tests save
 * through one object and construct another to see what reached the disk. Refusals are compared by
 * their full text, and the file is read again afterwards to show it was left alone.
 */
#include "bridge/access/pairing_failures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "bridge/access/paired_browsers.h"
#include "platform/failure.h"
#include "tests/support/scratch.h"

namespace orvalise::bridge {
namespace {

class Failures : public ::testing::Test {
 protected:
  // Two levels below the scratch directory, so that an empty listing of the latter shows that not
  // even the parent was made.
  std::string directory() const { return scratch_.at("config/orvalise"); }
  std::string file() const { return directory() + "/pairing-failures.json"; }
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so a stray one of
  // those fails the comparison too.
  static unsigned modeOf(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  // Covers construction only; an exception of another type escapes and fails the test.
  std::string refusalOf() {
    try {
      PairingFailures failures(directory());
    } catch (const PlatformError& error) {
      return error.description();
    }
    return "no refusal";
  }

  testing::ScratchDir scratch_;
};

TEST_F(Failures, KeptPrivatelyAndReadBack) {
  // The notice is 1,000 s before the failure, hence 07:43:20 against 08:00:00 in the text expected
  // below.
  const PairingFailures::State state{3, 1'800'000'000, 1'799'999'000};
  {
    PairingFailures failures(directory());
    EXPECT_EQ(failures.state(), PairingFailures::State{});
    EXPECT_TRUE(testing::listDirectory(scratch_.path()).empty()) << "nothing is made before a failure";
    failures.save(state);
  }
  EXPECT_EQ(modeOf(directory()), 0700u);
  EXPECT_EQ(modeOf(file()), 0600u);
  // The exact listing also shows that no temporary or lock file stays behind.
  EXPECT_EQ(testing::listDirectory(directory()), std::vector<std::string>{"pairing-failures.json"});
  EXPECT_EQ(testing::readFile(file()),
            R"({"format":"orvalise.pairing-failures","version":1,"failedPairings":3,)"
            R"("lastFailure":"2027-01-15T08:00:00Z","lastNotice":"2027-01-15T07:43:20Z"})"
            "\n");
  EXPECT_EQ(PairingFailures(directory()).state(), state);
}

TEST_F(Failures, ADamagedFileIsRefusedAndNeverWrittenOver) {
  // Saving first creates the directory that the damaged files are then written into.
  PairingFailures(directory()).save({1, 1'800'000'000, std::nullopt});
  // In order: empty, cut short, another version, a negative count, a count of 1 without its time,
  // a notice time that is no time, another store's format, and 8,192 bytes against a limit of
  // 4,096.
  const std::string damaged[] = {
      "",
      "{",
      R"({"format":"orvalise.pairing-failures","version":2,"failedPairings":1,"lastFailure":"2027-01-15T08:00:00Z"})",
      R"({"format":"orvalise.pairing-failures","version":1,"failedPairings":-1})",
      R"({"format":"orvalise.pairing-failures","version":1,"failedPairings":1})",
      R"({"format":"orvalise.pairing-failures","version":1,"failedPairings":0,"lastNotice":"yesterday"})",
      R"({"format":"orvalise.paired-browsers","version":1,"failedPairings":0})",
      std::string(8192, ' '),
  };
  for (const std::string& bytes : damaged) {
    testing::writeFile(file(), bytes);
    EXPECT_EQ(refusalOf(), "Could not use the count of failed pairings \"" + file() +
                               "\": it is damaged, and was left as it is (remove it to count anew)")
        << bytes;
    EXPECT_EQ(testing::readFile(file()), bytes);
  }
  // Damaged while in use: checked again before anything is written.
  testing::writeFile(file(), R"({"format":"orvalise.pairing-failures","version":1,"failedPairings":0})");
  // Constructed while the file is still good, so the exceptions below come from the later checks
  // and not from the constructor.
  PairingFailures failures(directory());
  testing::writeFile(file(), "{");
  EXPECT_THROW(failures.checkUsable(), PlatformError);
  EXPECT_THROW(failures.save({2, 1'800'000'000, std::nullopt}), PlatformError);
  EXPECT_EQ(failures.state().failedPairings, 2) << "a failed write shortened the wait";
  EXPECT_EQ(testing::readFile(file()), "{");
}

TEST_F(Failures, AFileOfAnotherUsersIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  PairingFailures(directory()).save({1, 1'800'000'000, std::nullopt});
  const std::string before = testing::readFile(file());
  // The test runs as root here, so a file given to any other user is foreign to it.
  ASSERT_EQ(::chown(file().c_str(), 65534, 65534), 0);
  EXPECT_EQ(refusalOf(), "Could not use the count of failed pairings \"" + file() +
                             "\": it belongs to another user, and was left as it is");
  // Root could read and replace the file whatever its mode, so only the owner check can have kept
  // it unchanged.
  EXPECT_EQ(testing::readFile(file()), before);
}

// The store's directory and both its files lose looser modes at start-up,
// whichever of the two is read first; their owner is still checked.
TEST_F(Failures, LooserModesAreTightenedAtStartUp) {
  // Both files have to exist before their modes can be loosened.
  PairingFailures(directory()).save({1, 1'800'000'000, std::nullopt});
  PairedBrowsers(directory()).add("token-of-a-browser-xxxxxxxxxxxxxxxxxxxxxxxxx", "https://app.example");
  const std::string browsers = directory() + "/paired-browsers.json";
  // Each round loosens all three modes again and constructs one of the two stores, which must
  // tighten the directory and at least its own file.
  for (int reader = 0; reader < 2; ++reader) {
    ASSERT_EQ(::chmod(directory().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(file().c_str(), 0664), 0);
    ASSERT_EQ(::chmod(browsers.c_str(), 0644), 0);
    if (reader == 0) {
      PairingFailures failures(directory());
      EXPECT_EQ(modeOf(file()), 0600u);
    } else {
      PairedBrowsers paired(directory());
      EXPECT_EQ(modeOf(browsers), 0600u);
    }
    EXPECT_EQ(modeOf(directory()), 0700u) << reader;
  }
  // Stricter modes stay as they are.
  ASSERT_EQ(::chmod(file().c_str(), 0400), 0);
  PairingFailures failures(directory());
  EXPECT_EQ(modeOf(file()), 0400u);
}

}  // namespace
}  // namespace orvalise::bridge
