#include <QApplication>
#include <QTimer>

#include "platform/application.h"

namespace orvalise::platform {
namespace {

class QtApplication : public Application {
 public:
  QtApplication(int& argc, char** argv) : application_(argc, argv) {
    // Closing an alert must not end a program that has no windows.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationDisplayName(QStringLiteral("Orvalise Helper"));
  }

  void run(ApplicationCallbacks callbacks) override {
    QObject::connect(&application_, &QCoreApplication::aboutToQuit, &application_, callbacks.willTerminate);
    QTimer::singleShot(0, &application_, callbacks.didFinishLaunching);
    QApplication::exec();
  }

  // exit() rather than quit(): no window may veto the end.
  void terminate() override { QCoreApplication::exit(0); }

 private:
  QApplication application_;
};

}  // namespace

std::unique_ptr<Application> makeApplication(int& argc, char** argv) {
  return std::make_unique<QtApplication>(argc, argv);
}

}  // namespace orvalise::platform
