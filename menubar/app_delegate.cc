#include "menubar/app_delegate.h"

#include <chrono>
#include <optional>
#include <string>

#include "menubar/helper_error.h"
#include "platform/files/path.h"

namespace orvalise::menubar {
namespace {

constexpr int64_t maximumStatusRequests = 20;
constexpr std::chrono::milliseconds retryDelay{250};
constexpr std::chrono::milliseconds statusRequestTimeout{60'000};
constexpr const char* statusEndpoint = "http://127.0.0.1:48117/v1/status";
constexpr const char* bridgeFileName = "orvalise-mac";
// The bridge's exit status when another program holds its port.
constexpr int bridgePortTaken = 3;

std::string whyItEnded(const platform::ProcessEnd& end) {
  if (!end.bySignal && end.number == bridgePortTaken) return "Another program is using port 48117.";
  return std::string("It stopped unexpectedly (") + (end.bySignal ? "signal " : "exit status ") +
         std::to_string(end.number) + ").";
}

}  // namespace

AppDelegate::AppDelegate(HelperPlatform platform, std::string webAppOrigin)
    : platform_(platform), webAppOrigin_(std::move(webAppOrigin)) {}

void AppDelegate::applicationDidFinishLaunching() {
  std::unique_ptr<platform::StatusItem> item = platform_.statusBar.createStatusItem();
  if (item->hasButton()) item->setButtonTitle("\u2197");
  if (item->hasButton()) item->setButtonToolTip("Orvalise Helper");

  std::unique_ptr<platform::Menu> menu = platform_.statusBar.createMenu();
  menu->addItem("Open Orvalise", "o", [this] { openOrvalise(); });
  launchAtLoginItem_ = &menu->addItem("Launch at Login", "", [this] { toggleLaunchAtLogin(); });
  updateLaunchAtLoginItem();
  menu->addSeparator();
  menu->addItem("Quit Helper", "q", [this] { quit(); });
  item->setMenu(std::move(menu));
  statusItem_ = std::move(item);

  try {
    startBridge();
  } catch (const Failure& failure) {
    showError("The local bridge could not start. " + failure.description());
    return;
  }
  openOrvaliseWhenReady(0);
}

void AppDelegate::startBridge() {
  std::optional<std::string> executable = platform_.processes.ownExecutablePath();
  if (!executable) throw HelperError::bundleIncomplete();
  std::string bridgePath =
      platform::appendingPathComponent(platform::deletingLastPathComponent(*executable), bridgeFileName);
  bridge_ = platform_.processes.launch(bridgePath, {"bridge"});
}

// Only the bridge's own answer may open the web app: another program on the
// port (on a Mac, the bridge of another user logged in) answers just the
// same, and the web app would pair with it. A bridge that ended before it
// answered is reported instead; one that is only slow is waited for as long
// as the attempts last, and the web app then opened all the same.
void AppDelegate::openOrvaliseWhenReady(int64_t attempt) {
  if (reportedBridgeEnd()) return;
  if (attempt >= maximumStatusRequests) {
    openOrvalise();
    return;
  }
  platform::HttpGetRequest request{statusEndpoint, {{"Origin", webAppOrigin_}}, statusRequestTimeout};
  // The completion may run on any thread, so it only hands the status over.
  platform_.http.get(request, [this, attempt](std::optional<int> httpStatus) {
    platform_.mainQueue.async([this, attempt, httpStatus] {
      if (reportedBridgeEnd()) return;
      // The bridge says on its standard output when it serves; before that,
      // a 200 may be another program's.
      if (httpStatus == 200 && bridge_->wroteLine()) {
        openOrvalise();
        return;
      }
      platform_.mainQueue.asyncAfter(retryDelay, [this, attempt] { openOrvaliseWhenReady(attempt + 1); });
    });
  });
}

bool AppDelegate::reportedBridgeEnd() {
  std::optional<platform::ProcessEnd> end = bridge_->ended();
  if (!end) return false;
  showError("The local bridge could not start. " + whyItEnded(*end));
  return true;
}

void AppDelegate::openOrvalise() { platform_.urlOpener.open(webAppOrigin_ + "/#export"); }

void AppDelegate::toggleLaunchAtLogin() {
  bool registered = false;
  try {
    const platform::LoginItemStatus status = platform_.loginItem.status();
    if (status == platform::LoginItemStatus::enabled) {
      platform_.loginItem.unregisterItem();
    } else if (status == platform::LoginItemStatus::requiresApproval) {
      // Registered already, waiting for the user, who may also have turned
      // it off in the settings since: registering again may be refused,
      // and only the settings can change it now.
      platform_.loginItem.openApprovalSettings();
      return;
    } else {
      platform_.loginItem.registerItem();
      registered = true;
    }
  } catch (const Failure&) {
    showError("Launch at Login could not be changed. Move Orvalise Helper to Applications and try again.");
    return;
  }
  updateLaunchAtLoginItem();
  // The system keeps the item off until the user approves it; without this
  // the menu item would just stay unchecked with no word why.
  if (registered && platform_.loginItem.status() == platform::LoginItemStatus::requiresApproval) {
    platform_.loginItem.openApprovalSettings();
  }
}

void AppDelegate::updateLaunchAtLoginItem() {
  if (launchAtLoginItem_ == nullptr) return;
  launchAtLoginItem_->setChecked(platform_.loginItem.status() == platform::LoginItemStatus::enabled);
}

void AppDelegate::showError(const std::string& text) { platform_.alert.runWarning("Orvalise Helper", text); }

void AppDelegate::quit() {
  if (bridge_) bridge_->terminate();
  platform_.application.terminate();
}

void AppDelegate::applicationWillTerminate() {
  if (bridge_) bridge_->terminate();
}

}  // namespace orvalise::menubar
