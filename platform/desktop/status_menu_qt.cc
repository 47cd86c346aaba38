#include <QAction>
#include <QCursor>
#include <QFont>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QPolygonF>
#include <QRectF>
#include <QSystemTrayIcon>
#include <QTimer>

#include "platform/desktop/status_menu.h"

namespace orvalise::platform {
namespace {

// A tray icon is a picture. The helper's title, the north-east arrow, shows
// as the application's icon (packaging/orvalise-menubar.svg, drawn here with
// the same shapes: Qt reads SVG only through a plugin the desktop may lack,
// and loading a font first would cost much of the start-up time). Any other
// title is drawn as text.
QIcon titleIcon(const QString& title) {
  QPixmap pixmap(64, 64);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  if (title == QStringLiteral("\u2197")) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x2f, 0x5d, 0x8a));
    painter.drawRoundedRect(QRectF(4, 4, 56, 56), 12, 12);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::white, 4));
    painter.drawRoundedRect(QRectF(14, 18, 28, 32), 4, 4);
    painter.setPen(QPen(QColor(0xf5, 0xb0, 0x41), 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawLine(QPointF(30, 34), QPointF(50, 14));
    painter.drawPolyline(QPolygonF({QPointF(36, 14), QPointF(50, 14), QPointF(50, 28)}));
  } else {
    painter.setBrush(QColor(250, 250, 250));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(pixmap.rect().adjusted(2, 2, -2, -2), 12, 12);
    QFont font = painter.font();
    font.setPixelSize(44);
    painter.setFont(font);
    painter.setPen(QColor(20, 20, 20));
    painter.drawText(pixmap.rect(), Qt::AlignCenter, title);
  }
  return QIcon(pixmap);
}

class QtMenuItem : public MenuItem {
 public:
  explicit QtMenuItem(QAction* action) : action_(action) {}

  void setChecked(bool on) override {
    checked_ = on;
    action_->setCheckable(true);
    action_->setChecked(on);
  }

  // Qt flips a checkable action by itself when it is chosen; the mark must
  // only change when the owner says so.
  void restoreCheckMark() {
    if (action_->isCheckable()) action_->setChecked(checked_);
  }

 private:
  QAction* action_;
  bool checked_ = false;
};

class QtMenu : public Menu {
 public:
  MenuItem& addItem(const std::string& title, const std::string& keyEquivalent, std::function<void()> action) override {
    QAction* qAction = menu_.addAction(QString::fromStdString(title));
    if (!keyEquivalent.empty()) {
      qAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+") + QString::fromStdString(keyEquivalent).toUpper()));
      qAction->setShortcutVisibleInContextMenu(true);
    }
    items_.push_back(std::make_unique<QtMenuItem>(qAction));
    QtMenuItem* item = items_.back().get();
    // Run the action after the menu has closed, as a native menu does.
    QObject::connect(qAction, &QAction::triggered, &menu_, [item, action = std::move(action), this] {
      item->restoreCheckMark();
      QTimer::singleShot(0, &menu_, action);
    });
    return *item;
  }

  void addSeparator() override { menu_.addSeparator(); }

  QMenu& menu() { return menu_; }

 private:
  QMenu menu_;
  std::vector<std::unique_ptr<QtMenuItem>> items_;
};

class QtStatusItem : public StatusItem {
 public:
  QtStatusItem() {
    // A left click opens the menu too, as it does in a menu bar.
    QObject::connect(&tray_, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger && menu_) menu_->menu().popup(QCursor::pos());
    });
  }

  bool hasButton() const override { return true; }
  void setButtonTitle(const std::string& title) override { tray_.setIcon(titleIcon(QString::fromStdString(title))); }
  void setButtonToolTip(const std::string& toolTip) override { tray_.setToolTip(QString::fromStdString(toolTip)); }
  void setMenu(std::unique_ptr<Menu> menu) override {
    menu_.reset(static_cast<QtMenu*>(menu.release()));
    tray_.setContextMenu(&menu_->menu());
    tray_.show();
  }

 private:
  std::unique_ptr<QtMenu> menu_;  // outlives the tray icon that shows it
  QSystemTrayIcon tray_;
};

class QtStatusBar : public StatusBar {
 public:
  std::unique_ptr<StatusItem> createStatusItem() override { return std::make_unique<QtStatusItem>(); }
  std::unique_ptr<Menu> createMenu() override { return std::make_unique<QtMenu>(); }
};

}  // namespace

std::unique_ptr<StatusBar> makeSystemStatusBar() { return std::make_unique<QtStatusBar>(); }

}  // namespace orvalise::platform
