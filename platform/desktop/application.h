#pragma once

#include <functional>
#include <memory>

#include "platform/failure.h"

namespace orvalise::platform {

struct ApplicationCallbacks {
  std::function<void()> didFinishLaunching;
  std::function<void()> willTerminate;
  // The app was launched again while it runs (a Mac's reopen); elsewhere a
  // second launch finds the first through claimSession instead.
  std::function<void()> launchedAgain;
};

// The one application object of a status-bar app: no Dock icon, no windows
// of its own.
class Application {
 public:
  virtual ~Application() = default;
  // Runs the main thread's event loop until terminate().
  virtual void run(ApplicationCallbacks callbacks) = 0;
  // Ends the event loop; the will-terminate callback runs first.
  virtual void terminate() = 0;
};

// There is no display to show the application on: no graphical session.
class DisplayUnavailable : public Failure {
 public:
  DisplayUnavailable() : Failure("no display found") {}
};

// Made before any other interface facility; `argc` must outlive it. Raises
// DisplayUnavailable when there is no display.
std::unique_ptr<Application> makeApplication(int& argc, char** argv);

}  // namespace orvalise::platform
