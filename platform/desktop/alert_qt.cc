#include <QMessageBox>

#include "platform/console/console.h"
#include "platform/desktop/alert.h"

namespace orvalise::platform {
namespace {

class QtAlert : public Alert {
 public:
  void runWarning(const std::string& messageText, const std::string& informativeText) override {
    QMessageBox box;
    box.setIcon(QMessageBox::Warning);
    // Window managers show the title, so it repeats the message text.
    box.setWindowTitle(QString::fromStdString(messageText));
    box.setText(QString::fromStdString(messageText));
    box.setInformativeText(QString::fromStdString(informativeText));
    // Started from a terminal or by the session, the helper has a standard
    // error that someone may read later; a dismissed alert leaves no trace.
    writeStandardError(messageText + ": " + informativeText + "\n");
    box.exec();
  }
};

}  // namespace

std::unique_ptr<Alert> makeSystemAlert() { return std::make_unique<QtAlert>(); }

}  // namespace orvalise::platform
