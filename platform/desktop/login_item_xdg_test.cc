/*
 * Tests the login item service against real files in a temporary XDG configuration directory. The
 * tests write an autostart entry by hand or let the service write one, then compare what status()
 * reports with what is on disk. The fixture owns the directory and the environment variable that
 * leads the service to it, so no test touches the user's own autostart entries. Expected entries
 * are built from the path of the running test binary, since that is the executable the service
 * must recognise as its own.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/desktop/login_item.h"
#include "platform/failure.h"
#include "platform/process/own_executable.h"

namespace orvalise::platform {
namespace {

// The autostart directory follows XDG_CONFIG_HOME, so each test points it at
// a fresh directory of its own.
class XdgAutostart : public ::testing::Test {
 protected:
  // The fixture's members are built before this runs, so service_ exists before the variable is
  // set. Tests that use it rely on the service looking up XDG_CONFIG_HOME when it is called, not
  // when it is made.
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/orvalise-autostart-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    config_ = pattern;
    ASSERT_EQ(setenv("XDG_CONFIG_HOME", config_.c_str(), 1), 0);
  }
  // Runs even when an assertion in SetUp failed. If no directory was made, config_ is still empty
  // and remove_all finds nothing to delete.
  void TearDown() override {
    unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(config_);
  }

  std::string entry() const { return config_ + "/autostart/orvalise-menubar.desktop"; }
  // A missing file reads as an empty string, so a check that some text is absent would also pass
  // without an entry. Such tests check status() as well.
  std::string content() const {
    std::ifstream file(entry());
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  // Replaces the whole entry. The temporary stream closes at the end of its statement, so the text
  // is on disk before the caller asks for the status.
  void writeEntry(const std::string& text) {
    std::filesystem::create_directories(config_ + "/autostart");
    std::ofstream(entry()) << text;
  }

  std::string config_;
  std::unique_ptr<LoginItemService> service_ = makeLoginItemService();
};

// Ends with a newline so that further keys can be appended directly. The table below also cuts it
// up: substr(5) drops "Exec=" and keeps the quoted path, and leaving out the last character makes
// room for "\r\n".
const std::string ourExec = "Exec=\"" + ownExecutablePath().value() + "\"\n";

// Only an entry that the session starts, and that starts this executable,
// counts as on: read as GLib's key-file reader and GNOME's session read it.
TEST_F(XdgAutostart, OnlyAnEntryTheSessionStartsCountsAsEnabled) {
  // The two switches read their values differently: "Hidden=yes" leaves the entry on, while
  // "X-GNOME-Autostart-enabled=yes" turns it off. Of repeated keys the last wins, even when the
  // group is reopened further down, so "Hidden=true" followed by "Hidden=false" is on. One line
  // that is neither key, group nor comment spoils the whole entry.
  struct Case {
    std::string entry;
    bool enabled;
  } cases[] = {
      {"[Desktop Entry]\nType=Application\n" + ourExec, true},
      {"[Desktop Entry]\nType=Application\n" + ourExec + "X-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nType=Application\n" + ourExec + "X-GNOME-Autostart-enabled = false\n", false},
      {"[Desktop Entry]\nType=Application\n" + ourExec + "X-GNOME-Autostart-enabled=yes\n", false},
      {"[Desktop Entry]\nType=Application\n" + ourExec + "X-GNOME-Autostart-enabled=true \n", true},
      {"[Desktop Entry]\nType=Application\n" + ourExec + "Hidden = true\n", false},
      {"[Desktop Entry]\nType=Application\n" + ourExec + "Hidden=1\n", false},
      {"[Desktop Entry]\nType=Application\n" + ourExec + "Hidden=yes\n", true},
      {"[Desktop Entry]\nType=Application\n" + ourExec + "Hidden=true\nHidden=false\n", true},
      {"[Desktop Entry]\nType=Application\n" + ourExec + "Hidden=false\nHidden=true\n", false},
      {"[Desktop Entry]\nType=Application\n" + ourExec + "# Hidden=true\n", true},
      {"[Desktop Entry]\nType=Application\n" + ourExec + "[Other Group]\nHidden=true\n", true},
      {"[Desktop Entry]\nType=Application\n" + ourExec + "[Other Group]\n[Desktop Entry]\nHidden=true\n", false},
      {"[Desktop Entry]\r\nType = Application\r\n" + ourExec.substr(0, ourExec.size() - 1) + "\r\n", true},
      {"[Desktop Entry]\nType=Application\nExec = " + ourExec.substr(5), true},
      {"[Desktop Entry]\n" + ourExec, false},
      {"[Desktop Entry]\nType=Link\n" + ourExec, false},
      {"[Other Group]\n[Desktop Entry]\nType=Application\n" + ourExec, false},
      {"[Desktop Entry]\nType=Application\n" + ourExec + "not a key\n", false},
      {"[Desktop Entry]\nType=Application\nExec=\"/opt/elsewhere/orvalise-menubar\"\n", false},
  };
  for (const Case& c : cases) {
    // Prints the entry's text with a failure, as all rows share the one expectation below.
    SCOPED_TRACE(c.entry);
    writeEntry(c.entry);
    EXPECT_EQ(service_->status(), c.enabled ? LoginItemStatus::enabled : LoginItemStatus::notRegistered);
  }
}

TEST_F(XdgAutostart, SwitchingOnReplacesAnEntryTheSessionSkips) {
  writeEntry("[Desktop Entry]\nType=Application\n" + ourExec + "X-GNOME-Autostart-enabled=false\n");
  service_->registerItem();
  EXPECT_EQ(service_->status(), LoginItemStatus::enabled);
  // Shows that the old text was replaced, not merely followed by a line that overrides it.
  EXPECT_EQ(content().find("=false"), std::string::npos);
}

// Opening a FIFO for reading blocks until a writer appears, and none ever does here. A status()
// that simply opened the path would hang instead of failing.
TEST_F(XdgAutostart, AFifoInPlaceOfTheEntryIsNotReadAndNotEnabled) {
  std::filesystem::create_directories(config_ + "/autostart");
  ASSERT_EQ(mkfifo(entry().c_str(), 0600), 0);
  EXPECT_EQ(service_->status(), LoginItemStatus::notRegistered);
}

// Unregistering removes the directories that registering made (when they are
// still empty), and only those.
TEST_F(XdgAutostart, UnregisteringRemovesWhatRegisteringCreated) {
  // `before` is both the setup and the expected result. Parents come before children because
  // create_directory makes one level at a time, and the list must be sorted to match `after`.
  struct Case {
    const char* name;
    std::vector<std::string> before;  // below the temporary directory
  } cases[] = {
      {"nothing", {}},
      {"config", {"config"}},
      {"config and autostart", {"config", "config/autostart"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(config_);
    ASSERT_TRUE(std::filesystem::create_directory(config_));
    for (const std::string& directory : c.before) std::filesystem::create_directory(config_ + "/" + directory);
    // Points one level below the temporary directory, so that the configuration directory itself
    // can be missing at the start, as in the "nothing" case.
    ASSERT_EQ(setenv("XDG_CONFIG_HOME", (config_ + "/config").c_str(), 1), 0);
    std::unique_ptr<LoginItemService> service = makeLoginItemService();
    service->registerItem();
    EXPECT_EQ(service->status(), LoginItemStatus::enabled);
    service->unregisterItem();
    EXPECT_EQ(service->status(), LoginItemStatus::notRegistered);
    std::vector<std::string> after;
    for (const auto& item : std::filesystem::recursive_directory_iterator(config_)) {
      after.push_back(std::filesystem::relative(item.path(), config_).string());
    }
    // Directory iteration has no defined order, so the paths are sorted before they are compared.
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, c.before);
  }

  // Something another program put into a new directory keeps it.
  std::filesystem::remove_all(config_ + "/config");
  // The variable still names config_/config from the last round of the loop, so registering has to
  // create both directories again.
  std::unique_ptr<LoginItemService> service = makeLoginItemService();
  service->registerItem();
  std::ofstream(config_ + "/config/other.conf") << "x";
  service->unregisterItem();
  EXPECT_TRUE(std::filesystem::exists(config_ + "/config/other.conf"));
  EXPECT_FALSE(std::filesystem::exists(config_ + "/config/autostart"));
}

TEST_F(XdgAutostart, RegisterWritesAnEntryForThisExecutableAndUnregisterRemovesIt) {
  EXPECT_EQ(service_->status(), LoginItemStatus::notRegistered);
  service_->registerItem();
  EXPECT_EQ(service_->status(), LoginItemStatus::enabled);
  // The leading newline makes sure the key starts a line of its own and is not the tail of another
  // one.
  EXPECT_NE(content().find("\nExec=\"" + ownExecutablePath().value() + "\"\n"), std::string::npos);
  EXPECT_NE(content().find("\nName=Orvalise Helper\n"), std::string::npos);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(config_ + "/autostart"), {}), 1) << "no staging file left";

  service_->registerItem();  // again: replaces, still one entry
  EXPECT_EQ(service_->status(), LoginItemStatus::enabled);
  service_->unregisterItem();
  EXPECT_EQ(service_->status(), LoginItemStatus::notRegistered);
  EXPECT_FALSE(std::filesystem::exists(entry()));
  // There is no expectation here because an exception would already fail the test.
  service_->unregisterItem();  // nothing there: nothing to do
}

TEST_F(XdgAutostart, AnEntryForAnotherCopyOrAHiddenOneIsNotEnabled) {
  writeEntry("[Desktop Entry]\nType=Application\nExec=\"/opt/elsewhere/orvalise-menubar\"\n");
  EXPECT_EQ(service_->status(), LoginItemStatus::notRegistered);
  service_->registerItem();
  EXPECT_EQ(service_->status(), LoginItemStatus::enabled);

  // content() is evaluated before writeEntry truncates the file, so this keeps the registered
  // entry and adds one key to it.
  writeEntry(content() + "Hidden=true\n");
  EXPECT_EQ(service_->status(), LoginItemStatus::notRegistered);
}

TEST_F(XdgAutostart, RefusalsKeepTheSystemsText) {
  // A regular file with the directory's name makes creating the directory fail for any user, root
  // included, which removing permissions would not.
  std::ofstream(config_ + "/autostart") << "a file where the directory belongs";
  try {
    service_->registerItem();
    FAIL() << "registered without an autostart directory";
  } catch (const Failure& failure) {
    // The whole text is compared, so both the path and the system's reason must reach the caller
    // unchanged.
    EXPECT_EQ(failure.description(),
              "Could not create directory \"" + config_ + "/autostart\": Not a directory");
  }
  EXPECT_EQ(service_->status(), LoginItemStatus::notRegistered);
}

}  // namespace
}  // namespace orvalise::platform
