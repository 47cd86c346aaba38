/*
 * Tests the autostart login item on the real file system, with XDG_CONFIG_HOME pointed at a
 * temporary directory. The tests go through makeLoginItemService and look at the file themselves,
 * either reading what registerItem wrote or planting an entry by hand before asking for the
 * status. The registered executable is the test program, since that is what runs here.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/failure.h"
#include "platform/login_item.h"
#include "platform/own_executable.h"

namespace orvalise::platform {
namespace {

// The autostart directory follows XDG_CONFIG_HOME, so each test points it at
// a fresh directory of its own.
class XdgAutostart : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so this must be a writable array and not a pointer to
    // a literal.
    char pattern[] = "/tmp/orvalise-autostart-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    config_ = pattern;
    ASSERT_EQ(setenv("XDG_CONFIG_HOME", config_.c_str(), 1), 0);
  }
  void TearDown() override {
    unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(config_);
  }

  std::string entry() const { return config_ + "/autostart/orvalise-menubar.desktop"; }
  std::string content() const {
    std::ifstream file(entry());
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  void writeEntry(const std::string& text) {
    std::filesystem::create_directories(config_ + "/autostart");
    std::ofstream(entry()) << text;
  }

  std::string config_;
  // Built before SetUp runs, which works because the service reads the environment at each call
  // and not when it is made.
  std::unique_ptr<LoginItemService> service_ = makeLoginItemService();
};

TEST_F(XdgAutostart, RegisterWritesAnEntryForThisExecutableAndUnregisterRemovesIt) {
  EXPECT_EQ(service_->status(), LoginItemStatus::notRegistered);
  service_->registerItem();
  EXPECT_EQ(service_->status(), LoginItemStatus::enabled);
  // Compares with the plain path, which holds as long as that contains no character execValue
  // escapes.
  EXPECT_NE(content().find("\nExec=\"" + ownExecutablePath().value() + "\"\n"), std::string::npos);
  EXPECT_NE(content().find("\nName=Orvalise Helper\n"), std::string::npos);
  // The iterator lists names with a leading dot too, so a leftover staging file would make this 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(config_ + "/autostart"), {}), 1) << "no staging file left";

  service_->registerItem();  // again: replaces, still one entry
  EXPECT_EQ(service_->status(), LoginItemStatus::enabled);
  service_->unregisterItem();
  EXPECT_EQ(service_->status(), LoginItemStatus::notRegistered);
  EXPECT_FALSE(std::filesystem::exists(entry()));
  service_->unregisterItem();  // nothing there: nothing to do
}

TEST_F(XdgAutostart, AnEntryForAnotherCopyOrAHiddenOneIsNotEnabled) {
  writeEntry("[Desktop Entry]\nType=Application\nExec=\"/opt/elsewhere/orvalise-menubar\"\n");
  EXPECT_EQ(service_->status(), LoginItemStatus::notRegistered);
  service_->registerItem();
  EXPECT_EQ(service_->status(), LoginItemStatus::enabled);

  // The Exec line still matches, so the added line alone makes the difference.
  writeEntry(content() + "Hidden=true\n");
  EXPECT_EQ(service_->status(), LoginItemStatus::notRegistered);
}

TEST_F(XdgAutostart, RefusalsKeepTheSystemsText) {
  // mkdir then fails with EEXIST and stat finds a plain file, which ensureDirectory reports as
  // ENOTDIR: the text expected below.
  std::ofstream(config_ + "/autostart") << "a file where the directory belongs";
  try {
    service_->registerItem();
    FAIL() << "registered without an autostart directory";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.description(),
              "Could not create directory \"" + config_ + "/autostart\": Not a directory");
  }
  // A path that leads through a plain file cannot be opened, and that reads as not registered.
  EXPECT_EQ(service_->status(), LoginItemStatus::notRegistered);
}

}  // namespace
}  // namespace orvalise::platform
