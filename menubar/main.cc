// Orvalise Helper: lives in the status area, keeps the local bridge running
// and opens the web app once the bridge answers.

#include <string>
#include <string_view>

#include "menubar/app_delegate.h"
#include "menubar/launch_at_login_validation.h"
#include "platform/console/command_line.h"
#include "platform/console/console.h"
#include "platform/desktop/session_instance.h"
#include "web_app_origin.h"

namespace {

constexpr std::string_view kUsageText =
    "Usage: orvalise-menubar\n"
    "       orvalise-menubar --validate-launch-at-login\n"
    "Orvalise Helper keeps the local bridge running from the menu bar and opens the Orvalise web app.\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace orvalise;
  // Help and the version need no display and start nothing. Every other
  // argument the helper does not know is ignored.
  const platform::CommandLine line = platform::readCommandLine(argc, argv);
  if (line.asks == platform::CommandLine::Asks::help) return platform::writeStandardOutput(kUsageText) == 0 ? 0 : 1;
  if (line.asks == platform::CommandLine::Asks::version) {
    return platform::writeStandardOutput(platform::versionLine("orvalise-menubar")) == 0 ? 0 : 1;
  }
  if (menubar::asksForLaunchAtLoginValidation(argc, argv)) {
    std::unique_ptr<platform::LoginItemService> loginItem = platform::makeLoginItemService();
    menubar::ValidationOutcome outcome = menubar::validateLaunchAtLogin(*loginItem);
    platform::writeStandardOutput(outcome.standardOutput);
    platform::writeStandardError(outcome.standardError);
    return outcome.exitStatus;
  }

  // Qt takes options of its own (-display, -platform, ...) from the
  // arguments it is given: it is given none of the user's. Both outlive the
  // application, as Qt requires.
  std::string programName = argv[0] ? argv[0] : "orvalise-menubar";
  char* qtArguments[] = {programName.data(), nullptr};
  int qtArgumentCount = 1;
  std::unique_ptr<platform::Application> application;
  try {
    application = platform::makeApplication(qtArgumentCount, qtArguments);
  } catch (const platform::DisplayUnavailable&) {
    platform::writeStandardError("Orvalise Helper needs a graphical desktop session (no display found).\n");
    return 1;
  }
  std::unique_ptr<platform::StatusBar> statusBar = platform::makeSystemStatusBar();
  std::unique_ptr<platform::Alert> alert = platform::makeSystemAlert();
  std::unique_ptr<platform::ProcessLauncher> processes = platform::makeProcessLauncher();
  std::unique_ptr<platform::HttpClient> http = platform::makeHttpClient();
  std::unique_ptr<platform::MainQueue> mainQueue = platform::makeMainQueue();
  std::unique_ptr<platform::UrlOpener> urlOpener = platform::makeUrlOpener();
  std::unique_ptr<platform::LoginItemService> loginItem = platform::makeLoginItemService();

  menubar::AppDelegate delegate({*statusBar, *alert, *processes, *http, *mainQueue, *urlOpener, *loginItem, *application},
                                webAppOrigin);
  // A helper already runs in this session: it opens the web app as "Open
  // Orvalise" does, and this one ends before it shows or starts anything.
  std::unique_ptr<platform::SessionInstance> session;
  try {
    platform::SessionClaim claim = platform::claimSession(platform::sessionRuntimeDirectory(), [&mainQueue, &delegate] {
      mainQueue->async([&delegate] { delegate.openOrvalise(); });
    });
    if (claim.outcome == platform::SessionClaim::Outcome::handedOver) return 0;
    if (claim.outcome == platform::SessionClaim::Outcome::unanswered) {
      platform::writeStandardError("Orvalise Helper is already running but did not answer.\n");
      return 1;
    }
    session = std::move(claim.instance);
  } catch (const Failure& failure) {
    // Without a place for the claim the helper still works, only alone.
    platform::writeStandardError("Orvalise Helper: " + failure.description() + "\n");
  }
  application->run({[&delegate] { delegate.applicationDidFinishLaunching(); },
                    [&delegate] { delegate.applicationWillTerminate(); }, [&delegate] { delegate.openOrvalise(); }});
  return 0;
}
