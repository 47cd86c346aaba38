#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include "platform/desktop/main_queue.h"

namespace orvalise::platform {
namespace {

class QtMainQueue : public MainQueue {
 public:
  void async(std::function<void()> work) override {
    QMetaObject::invokeMethod(&context_, std::move(work), Qt::QueuedConnection);
  }

  void asyncAfter(std::chrono::milliseconds delay, std::function<void()> work) override {
    // A timer belongs to the thread that starts it, so it is started on the
    // main thread.
    if (QThread::currentThread() != context_.thread()) {
      async([this, delay, work = std::move(work)]() mutable { asyncAfter(delay, std::move(work)); });
      return;
    }
    QTimer::singleShot(delay, Qt::PreciseTimer, &context_, std::move(work));
  }

 private:
  QObject context_;  // made on the main thread; pending work dies with it
};

}  // namespace

std::unique_ptr<MainQueue> makeMainQueue() { return std::make_unique<QtMainQueue>(); }

}  // namespace orvalise::platform
