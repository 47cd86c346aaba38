/*
 * Opens addresses through Qt's desktop services, parsing them strictly so that a malformed one
 * becomes an invalid URL instead of being corrected.
 */
#include <QDesktopServices>
#include <QUrl>

#include "platform/desktop/open_url.h"

namespace orvalise::platform {
namespace {

class QtUrlOpener : public UrlOpener {
 public:
  void open(const std::string& address) override {
    QDesktopServices::openUrl(QUrl(QString::fromStdString(address), QUrl::StrictMode));
  }
};

}  // namespace

std::unique_ptr<UrlOpener> makeUrlOpener() { return std::make_unique<QtUrlOpener>(); }

}  // namespace orvalise::platform
