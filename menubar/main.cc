// Orvalise Helper: lives in the status area, keeps the local bridge running
// and opens the web app once the bridge answers.

#include "menubar/app_delegate.h"
#include "menubar/launch_at_login_validation.h"
#include "platform/console/console.h"
#include "web_app_origin.h"

int main(int argc, char** argv) {
  using namespace orvalise;
  // Handled before any interface object is made, so this mode works without a display and the
  // validation alone decides the exit status.
  if (menubar::asksForLaunchAtLoginValidation(argc, argv)) {
    std::unique_ptr<platform::LoginItemService> loginItem = platform::makeLoginItemService();
    menubar::ValidationOutcome outcome = menubar::validateLaunchAtLogin(*loginItem);
    platform::writeStandardOutput(outcome.standardOutput);
    platform::writeStandardError(outcome.standardError);
    return outcome.exitStatus;
  }

  // Declared ahead of the services and the delegate: locals are destroyed in reverse order, so the
  // application object goes last, after everything that may still need it.
  std::unique_ptr<platform::Application> application;
  try {
    application = platform::makeApplication(argc, argv);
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

  // The delegate works on objects owned by this function, so it has to be declared after them and
  // be destroyed before them.
  menubar::AppDelegate delegate({*statusBar, *alert, *processes, *http, *mainQueue, *urlOpener, *loginItem, *application},
                                webAppOrigin);
  // Capturing the delegate by reference holds because run() returns only when the event loop has
  // ended, while the delegate is still in scope.
  application->run({[&delegate] { delegate.applicationDidFinishLaunching(); },
                    [&delegate] { delegate.applicationWillTerminate(); }});
  return 0;
}
