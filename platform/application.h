#pragma once

namespace orvalise::platform {

class Application {
 public:
  virtual ~Application() = default;
  // Ends the event loop; the delegate's will-terminate step runs first.
  virtual void terminate() = 0;
};

}  // namespace orvalise::platform
