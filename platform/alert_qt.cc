#include <QMessageBox>

#include "platform/alert.h"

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
    box.exec();
  }
};

}  // namespace

std::unique_ptr<Alert> makeSystemAlert() { return std::make_unique<QtAlert>(); }

}  // namespace orvalise::platform
