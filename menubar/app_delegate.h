#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/desktop/alert.h"
#include "platform/desktop/application.h"
#include "platform/desktop/login_item.h"
#include "platform/desktop/main_queue.h"
#include "platform/desktop/open_url.h"
#include "platform/desktop/status_menu.h"
#include "platform/net/http_get.h"
#include "platform/process/child_process.h"

namespace orvalise::menubar {

// The facilities the helper works through; each outlives the delegate.
struct HelperPlatform {
  platform::StatusBar& statusBar;
  platform::Alert& alert;
  platform::ProcessLauncher& processes;
  platform::HttpClient& http;
  platform::MainQueue& mainQueue;
  platform::UrlOpener& urlOpener;
  platform::LoginItemService& loginItem;
  platform::Application& application;
};

// The menu-bar helper: one per process, every call on the main thread.
class AppDelegate {
 public:
  AppDelegate(HelperPlatform platform, std::string webAppOrigin);
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  void applicationDidFinishLaunching();
  void openOrvalise();
  void toggleLaunchAtLogin();
  void quit();
  void applicationWillTerminate();

 private:
  void startBridge();
  void openOrvaliseWhenReady(int64_t attempt);
  // Shows why the bridge ended, if it has; true then.
  bool reportedBridgeEnd();
  void updateLaunchAtLoginItem();
  void showError(const std::string& text);

  HelperPlatform platform_;
  std::string webAppOrigin_;
  std::unique_ptr<platform::ChildProcess> bridge_;
  std::unique_ptr<platform::StatusItem> statusItem_;
  platform::MenuItem* launchAtLoginItem_ = nullptr;  // owned by the status item's menu
};

}  // namespace orvalise::menubar
