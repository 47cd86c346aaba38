#pragma once

#include <functional>
#include <memory>

namespace orvalise::platform {

struct ApplicationCallbacks {
  std::function<void()> didFinishLaunching;
  std::function<void()> willTerminate;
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

// Made before any other interface facility; `argc` must outlive it.
std::unique_ptr<Application> makeApplication(int& argc, char** argv);

}  // namespace orvalise::platform
