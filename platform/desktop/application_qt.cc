#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>

#include "platform/desktop/application.h"
#include "platform/process/quit_signals.h"

namespace orvalise::platform {
namespace {

// Qt's X11 backend ends the process with exit(1) from inside the event loop
// when the connection to the X server breaks: the loop never returns and
// aboutToQuit never comes. An exit handler is the one place left to end that
// way as a quit does, and it gets no context, so the will-terminate callback
// of the running loop is kept here; null while no loop runs.
std::atomic<const std::function<void()>*> runningLoopWillTerminate{nullptr};

void endLikeAQuit() {
  const std::function<void()>* willTerminate = runningLoopWillTerminate.exchange(nullptr);
  if (willTerminate == nullptr) return;  // an ordinary exit after the loop
  if (*willTerminate) (*willTerminate)();
  // The session is over, not failed: end as a quit ends.
  std::_Exit(0);
}

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

// Qt aborts the process when its platform plugin finds no display, so the
// X display is tried first. A platform chosen by hand, or a Wayland session,
// is left to Qt.
bool displayFound() {
  if (isSet("QT_QPA_PLATFORM") || isSet("WAYLAND_DISPLAY")) return true;
  if (!isSet("DISPLAY")) return false;
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool connected = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return connected;
}

class QtApplication : public Application {
 public:
  QtApplication(int& argc, char** argv) : application_(argc, argv) {
    // Closing an alert must not end a program that has no windows.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationDisplayName(QStringLiteral("Orvalise Helper"));
  }

  void run(ApplicationCallbacks callbacks) override {
    QObject::connect(&application_, &QCoreApplication::aboutToQuit, &application_, callbacks.willTerminate);
    // Logging out, `systemctl --user stop` and Ctrl-C quit as "Quit Helper"
    // does, so the bridge is asked to end too.
    QuitSignals quitSignals;
    QSocketNotifier quitRequests(quitSignals.readableFd(), QSocketNotifier::Read);
    QObject::connect(&quitRequests, &QSocketNotifier::activated, &application_, [this, &quitSignals] {
      quitSignals.drain();
      terminate();
    });
    static const bool exitHandlerInstalled = std::atexit(endLikeAQuit) == 0;
    if (exitHandlerInstalled) runningLoopWillTerminate = &callbacks.willTerminate;
    QTimer::singleShot(0, &application_, callbacks.didFinishLaunching);
    QApplication::exec();
    runningLoopWillTerminate = nullptr;
  }

  // exit() rather than quit(): no window may veto the end.
  void terminate() override { QCoreApplication::exit(0); }

 private:
  QApplication application_;
};

}  // namespace

std::unique_ptr<Application> makeApplication(int& argc, char** argv) {
  if (!displayFound()) throw DisplayUnavailable();
  return std::make_unique<QtApplication>(argc, argv);
}

}  // namespace orvalise::platform
