#pragma once

#include <functional>
#include <memory>
#include <string>

namespace orvalise::platform {

// One entry of a status item's menu. It belongs to its menu.
class MenuItem {
 public:
  virtual ~MenuItem() = default;
  // Shows or hides the check mark.
  virtual void setChecked(bool on) = 0;
};

class Menu {
 public:
  virtual ~Menu() = default;
  // Appends an item that calls `action` on the main thread when chosen. An
  // empty key equivalent means none; otherwise the key is used with the
  // platform's default modifier. The item lives as long as the menu.
  virtual MenuItem& addItem(const std::string& title, const std::string& keyEquivalent,
                            std::function<void()> action) = 0;
  virtual void addSeparator() = 0;
};

// An item in the system's status area that sizes itself to its content.
class StatusItem {
 public:
  virtual ~StatusItem() = default;
  // The item may come without a button; then title and tool tip cannot be set.
  virtual bool hasButton() const = 0;
  virtual void setButtonTitle(const std::string& title) = 0;
  virtual void setButtonToolTip(const std::string& toolTip) = 0;
  virtual void setMenu(std::unique_ptr<Menu> menu) = 0;
};

class StatusBar {
 public:
  virtual ~StatusBar() = default;
  virtual std::unique_ptr<StatusItem> createStatusItem() = 0;
  virtual std::unique_ptr<Menu> createMenu() = 0;
};

// The system status bar; needs the application object to exist.
std::unique_ptr<StatusBar> makeSystemStatusBar();

}  // namespace orvalise::platform
