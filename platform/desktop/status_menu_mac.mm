#if !__has_feature(objc_arc)
#error "Written for automatic reference counting: build with -fobjc-arc, as orvalise_apple_sources does."
#endif

// NSStatusItem and NSMenu; menu actions reach C++ through a small target.

#import <AppKit/AppKit.h>

#include <vector>

#include "platform/desktop/status_menu.h"

@interface OrvaliseMenuTarget : NSObject
- (instancetype)initWithAction:(std::function<void()>)action;
- (void)perform:(id)sender;
@end

@implementation OrvaliseMenuTarget {
  std::function<void()> _action;
}

- (instancetype)initWithAction:(std::function<void()>)action {
  self = [super init];
  if (self != nil) _action = std::move(action);
  return self;
}

- (void)perform:(id)sender {
  (void)sender;
  if (_action) _action();
}

@end

namespace orvalise::platform {
namespace {

NSString* text(const std::string& value) { return [NSString stringWithUTF8String:value.c_str()]; }

class MacMenuItem : public MenuItem {
 public:
  MacMenuItem(NSMenuItem* item, OrvaliseMenuTarget* target) : item_(item), target_(target) {}
  void setChecked(bool on) override { item_.state = on ? NSControlStateValueOn : NSControlStateValueOff; }

 private:
  NSMenuItem* item_;
  [[maybe_unused]] OrvaliseMenuTarget* target_;  // kept alive here: a menu item holds its target weakly
};

class MacMenu : public Menu {
 public:
  MacMenu() : menu_([[NSMenu alloc] init]) {}

  MenuItem& addItem(const std::string& title, const std::string& keyEquivalent, std::function<void()> action) override {
    NSMenuItem* item = [[NSMenuItem alloc] initWithTitle:text(title)
                                                  action:@selector(perform:)
                                           keyEquivalent:text(keyEquivalent)];
    [menu_ addItem:item];
    OrvaliseMenuTarget* target = [[OrvaliseMenuTarget alloc] initWithAction:std::move(action)];
    item.target = target;
    items_.push_back(std::make_unique<MacMenuItem>(item, target));
    return *items_.back();
  }

  void addSeparator() override { [menu_ addItem:[NSMenuItem separatorItem]]; }

  NSMenu* menu() const { return menu_; }

 private:
  NSMenu* menu_;
  std::vector<std::unique_ptr<MacMenuItem>> items_;
};

class MacStatusItem : public StatusItem {
 public:
  MacStatusItem() : item_([NSStatusBar.systemStatusBar statusItemWithLength:NSVariableStatusItemLength]) {}
  ~MacStatusItem() override { [NSStatusBar.systemStatusBar removeStatusItem:item_]; }

  bool hasButton() const override { return item_.button != nil; }
  void setButtonTitle(const std::string& title) override { item_.button.title = text(title); }
  void setButtonToolTip(const std::string& toolTip) override { item_.button.toolTip = text(toolTip); }
  void setMenu(std::unique_ptr<Menu> menu) override {
    menu_.reset(static_cast<MacMenu*>(menu.release()));
    item_.menu = menu_->menu();
  }

 private:
  NSStatusItem* item_;
  std::unique_ptr<MacMenu> menu_;
};

class MacStatusBar : public StatusBar {
 public:
  std::unique_ptr<StatusItem> createStatusItem() override { return std::make_unique<MacStatusItem>(); }
  std::unique_ptr<Menu> createMenu() override { return std::make_unique<MacMenu>(); }
};

}  // namespace

std::unique_ptr<StatusBar> makeSystemStatusBar() { return std::make_unique<MacStatusBar>(); }

}  // namespace orvalise::platform
