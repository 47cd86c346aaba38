#include "bridge/access/paired_browsers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "platform/failure.h"
#include "platform/files/sha256.h"
#include "tests/support/scratch.h"

namespace orvalise::bridge {
namespace {

using namespace std::chrono_literals;
constexpr const char* kOrigin = "https://app.example";

// For one-digit numbers this gives 7 + 36 = 43 characters, as long as 32 bytes in unpadded
// base64url.
std::string tokenNumber(int i) { return "token-" + std::to_string(i) + std::string(36, 'x'); }

class Paired : public ::testing::Test {
 protected:
  std::string directory() const { return scratch_.at("config/orvalise"); }
  std::string file() const { return directory() + "/paired-browsers.json"; }
  // The clock captures the fixture, so moving now_ also moves the time of objects already made.
  // The class holds mutexes and cannot be moved; returning the temporary directly constructs it in
  // place.
  PairedBrowsers make() {
    return PairedBrowsers(directory(), [this] { return now_; });
  }
  static unsigned modeOf(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  std::string refusalOf() {
    try {
      make();
    } catch (const PlatformError& error) {
      return error.description();
    }
    return "no refusal";
  }

  testing::ScratchDir scratch_;
  // This is 2027-01-15T08:00:00Z, the time the tests expect in the file.
  PairedBrowsers::Clock::time_point now_ = PairedBrowsers::Clock::from_time_t(1'800'000'000);
};

TEST_F(Paired, KeepsHashesNotTokensPrivatelyAndAcrossARestart) {
  {
    PairedBrowsers browsers = make();
    EXPECT_EQ(browsers.count(), 0u);
    EXPECT_FALSE(testing::listDirectory(scratch_.path()).size() > 0) << "nothing is made before a pairing";
    browsers.add(tokenNumber(1), kOrigin);
    EXPECT_TRUE(browsers.admits(tokenNumber(1), kOrigin));
    EXPECT_FALSE(browsers.admits(tokenNumber(2), kOrigin));
  }
  EXPECT_EQ(modeOf(directory()), 0700u);
  EXPECT_EQ(modeOf(file()), 0600u);
  // No temporary or lock file may remain beside the list.
  EXPECT_EQ(testing::listDirectory(directory()), std::vector<std::string>{"paired-browsers.json"});
  const std::string text = testing::readFile(file());
  EXPECT_EQ(text.find(tokenNumber(1)), std::string::npos);
  nlohmann::json document = nlohmann::json::parse(text);
  EXPECT_EQ(document["format"], "orvalise.paired-browsers");
  EXPECT_EQ(document["browsers"][0]["tokenSha256"], platform::sha256Hex(tokenNumber(1)));
  EXPECT_EQ(document["browsers"][0]["origin"], kOrigin);
  EXPECT_EQ(document["browsers"][0]["created"], "2027-01-15T08:00:00Z");
  EXPECT_EQ(document["browsers"][0]["lastUsed"], "2027-01-15T08:00:00Z");

  PairedBrowsers again = make();
  EXPECT_TRUE(again.admits(tokenNumber(1), kOrigin));
  EXPECT_TRUE(again.forget(tokenNumber(1), kOrigin));
  EXPECT_FALSE(again.forget(tokenNumber(1), kOrigin));
  // A fresh object shows that the forgetting reached the disk.
  EXPECT_FALSE(make().admits(tokenNumber(1), kOrigin));
}

TEST_F(Paired, AtMost32TheLeastRecentlyUsedGoingFirst) {
  PairedBrowsers browsers = make();
  for (int i = 0; i < 32; ++i) {
    browsers.add(tokenNumber(i), kOrigin);
    // Gives each token its own second, so the order of use does not rest on ties. After the loop
    // token 0 is used at +32 s, which leaves token 1, from +1 s, as the oldest.
    now_ += 1s;
  }
  // Used now, the first is no longer the least recent: the second goes.
  EXPECT_TRUE(browsers.admits(tokenNumber(0), kOrigin));
  browsers.add(tokenNumber(32), kOrigin);
  EXPECT_EQ(browsers.count(), 32u);
  PairedBrowsers reread = make();
  EXPECT_TRUE(reread.admits(tokenNumber(0), kOrigin));
  EXPECT_FALSE(reread.admits(tokenNumber(1), kOrigin));
  EXPECT_TRUE(reread.admits(tokenNumber(2), kOrigin));
  EXPECT_TRUE(reread.admits(tokenNumber(32), kOrigin));
}

TEST_F(Paired, AChangeByAnotherProcessCountsAtOnce) {
  PairedBrowsers bridge = make();
  bridge.add(tokenNumber(1), kOrigin);
  bridge.add(tokenNumber(2), kOrigin);
  EXPECT_EQ(make().forgetAll(), 2u);
  EXPECT_FALSE(bridge.admits(tokenNumber(1), kOrigin));
  // Must build on the emptied file: if the bridge wrote from its old memory, token 2 would come
  // back and the count would be 2.
  bridge.add(tokenNumber(3), kOrigin);
  EXPECT_EQ(make().count(), 1u);
}

// On the server's own thread a change on disk is only noticed, never read:
// the list in memory stays as it was until a thread that may block reads
// it. An answer in flight learns of a forgotten browser from memory alone,
// at once when this process forgot it.
TEST_F(Paired, TheServersThreadNeverReadsAndAnswersInFlightLearnOfForgetting) {
  using Admission = PairedBrowsers::Admission;
  PairedBrowsers bridge = make();
  bridge.add(tokenNumber(1), kOrigin);
  bridge.add(tokenNumber(2), kOrigin);
  EXPECT_EQ(bridge.admitsWithoutReading(tokenNumber(1), kOrigin), Admission::admitted);
  EXPECT_EQ(bridge.admitsWithoutReading(tokenNumber(3), kOrigin), Admission::refused);
  EXPECT_EQ(bridge.admitsWithoutReading(tokenNumber(1), "https://other.example"), Admission::refused);
  std::function<bool()> first = bridge.stillAdmits(tokenNumber(1), kOrigin);
  std::function<bool()> second = bridge.stillAdmits(tokenNumber(2), kOrigin);
  EXPECT_TRUE(first());

  // Another process forgets the first browser.
  EXPECT_TRUE(make().forget(tokenNumber(1), kOrigin));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(bridge.admitsWithoutReading(tokenNumber(1), kOrigin), Admission::unsettled);
    EXPECT_EQ(bridge.admitsWithoutReading(tokenNumber(2), kOrigin), Admission::unsettled);
  }
  EXPECT_TRUE(first()) << "the file was read where no read is allowed";
  bridge.refresh();
  EXPECT_FALSE(first());
  EXPECT_TRUE(second());
  EXPECT_EQ(bridge.admitsWithoutReading(tokenNumber(1), kOrigin), Admission::refused);
  EXPECT_EQ(bridge.admitsWithoutReading(tokenNumber(2), kOrigin), Admission::admitted);

  // Forgotten here, the second browser's answers stop at once; so do those
  // of a list removed whole.
  EXPECT_TRUE(bridge.forget(tokenNumber(2), kOrigin));
  EXPECT_FALSE(second());
  bridge.add(tokenNumber(4), kOrigin);
  std::function<bool()> fourth = bridge.stillAdmits(tokenNumber(4), kOrigin);
  ASSERT_EQ(::unlink(file().c_str()), 0);
  EXPECT_EQ(bridge.admitsWithoutReading(tokenNumber(4), kOrigin), Admission::unsettled);
  EXPECT_TRUE(fourth());
  bridge.refresh();
  EXPECT_FALSE(fourth());
  EXPECT_EQ(bridge.admitsWithoutReading(tokenNumber(4), kOrigin), Admission::refused);
}

TEST_F(Paired, UsesAreWrittenAtMostHourly) {
  PairedBrowsers browsers = make();
  browsers.add(tokenNumber(1), kOrigin);
  const std::string written = testing::readFile(file());
  // 1800 seconds after the saved use is below the 3600 needed, so the file must stay identical.
  now_ += 30min;
  EXPECT_TRUE(browsers.admits(tokenNumber(1), kOrigin));
  browsers.saveUsageIfDue();
  EXPECT_EQ(testing::readFile(file()), written);
  // Now 61 minutes, or 3660 seconds, past the saved 08:00, so the use is due and is written as
  // 09:01.
  now_ += 31min;
  EXPECT_TRUE(browsers.admits(tokenNumber(1), kOrigin));
  browsers.saveUsageIfDue();
  EXPECT_EQ(nlohmann::json::parse(testing::readFile(file()))["browsers"][0]["lastUsed"], "2027-01-15T09:01:00Z");
}

TEST_F(Paired, ADamagedFileIsRefusedAndLeftAsItIs) {
  make().add(tokenNumber(1), kOrigin);
  const std::string good = testing::readFile(file());
  // Covers text cut short, a version other than 1 and a hash that is not 64 characters long.
  const std::string damaged[] = {
      good.substr(0, good.size() / 2),
      "",
      R"({"format":"orvalise.paired-browsers","version":2,"browsers":[]})",
      R"({"format":"orvalise.paired-browsers","version":1,"browsers":[{"tokenSha256":"abc","origin":"o",)"
      R"("created":"2027-01-15T08:00:00Z","lastUsed":"2027-01-15T08:00:00Z"}]})",
  };
  for (const std::string& bytes : damaged) {
    testing::writeFile(file(), bytes);
    EXPECT_EQ(refusalOf(), "Could not use the list of paired browsers \"" + file() +
                               "\": it is damaged, and was left as it is (remove it to pair browsers anew)")
        << bytes;
    EXPECT_EQ(testing::readFile(file()), bytes);
  }
  // Damaged while in use: nobody is admitted, and nothing writes over it.
  testing::writeFile(file(), good);
  PairedBrowsers browsers = make();
  // The new size alone changes the file's identity, so the live object reads it again at its next
  // call.
  testing::writeFile(file(), "{");
  EXPECT_FALSE(browsers.admits(tokenNumber(1), kOrigin));
  EXPECT_THROW(browsers.add(tokenNumber(2), kOrigin), PlatformError);
  EXPECT_THROW(browsers.forgetAll(), PlatformError);
  EXPECT_EQ(testing::readFile(file()), "{");
}

TEST_F(Paired, AFileOfAnotherUsersIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  make().add(tokenNumber(1), kOrigin);
  const std::string before = testing::readFile(file());
  // Root can still read the file after this, so the refusal comes from its owner and not from a
  // failed read.
  ASSERT_EQ(::chown(file().c_str(), 65534, 65534), 0);
  EXPECT_EQ(refusalOf(), "Could not use the list of paired browsers \"" + file() +
                             "\": it belongs to another user, and was left as it is");
  EXPECT_EQ(testing::readFile(file()), before);
}

}  // namespace
}  // namespace orvalise::bridge
