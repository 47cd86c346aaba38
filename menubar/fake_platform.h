/*
 * Provides in-memory versions of the platform services that a delegate uses, tied together by one
 * fake clock in the main queue. Each fake records what was asked of it in public members and takes
 * its behaviour from others, which a test may change between steps. Nothing runs by itself: HTTP
 * completions wait for answerAll() and queued blocks for runNext(), and FakeWorld::settle()
 * alternates the two until both are used up. The clock moves only when a block runs, so an answer
 * arrives at the very time its request was sent.
 */
#pragma once

// Recording stand-ins for the helper's platform facilities, driven by a fake
// clock so that delays and request times are exact.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "menubar/app_delegate.h"
#include "platform/failure.h"

namespace orvalise::menubar::testing {

using Milliseconds = std::chrono::milliseconds;

// Far more than any chain of the helper needs (20 requests of two blocks
// each), so that a chain that never ends fails the test at once instead of
// hanging it until the test runner's timeout.
inline constexpr int maximumFakeSteps = 10'000;

// Orders blocks by due time and then by a running number. The number makes each key unique, so
// blocks due at the same moment are all kept and run in the order they were posted.
class FakeMainQueue : public platform::MainQueue {
 public:
  void async(std::function<void()> work) override { asyncAfter(Milliseconds(0), std::move(work)); }
  void asyncAfter(Milliseconds delay, std::function<void()> work) override {
    // The delay counts from the fake present, so a block posted by a running block is timed from
    // that block's due time.
    pending_.emplace(std::make_pair(now + delay, next_++), std::move(work));
  }
  bool empty() const { return pending_.empty(); }
  // Runs the earliest block, moving the clock forward to its time.
  void runNext() {
    if (pending_.empty()) throw std::logic_error("runNext() on an empty main queue");
    // Counts over the whole life of the queue, not per chain: block 10,000 still runs and the next
    // one throws.
    if (++steps_ > maximumFakeSteps) {
      throw std::runtime_error("the main queue ran more than " + std::to_string(maximumFakeSteps) +
                               " blocks: a chain that never ends?");
    }
    auto first = pending_.begin();
    now = first->first.first;
    // Moved out and erased before it runs, since the block may post others; the queue is then
    // already consistent, and empty() tells whether anything else is left.
    std::function<void()> work = std::move(first->second);
    pending_.erase(first);
    work();
  }

  Milliseconds now{0};

 private:
  std::map<std::pair<Milliseconds, int>, std::function<void()>> pending_;
  int next_ = 0;
  int steps_ = 0;
};

struct SentRequest {
  platform::HttpGetRequest request;
  Milliseconds sentAt;
};

// Holds completions back instead of calling them inside get(), so a caller meets the same order as
// with a real asynchronous client.
class FakeHttpClient : public platform::HttpClient {
 public:
  explicit FakeHttpClient(const FakeMainQueue& clock) : clock_(clock) {}
  void get(const platform::HttpGetRequest& request, std::function<void(std::optional<int>)> completion) override {
    sent.push_back({request, clock_.now});
    unanswered_.push_back(std::move(completion));
  }
  // Answers every open request with what `answer` gives for its index.
  bool answerAll() {
    if (unanswered_.empty()) return false;
    std::vector<std::function<void(std::optional<int>)>> open;
    // Takes the open requests out first. A completion that sends a new request adds it to the
    // emptied list, where it waits for the next call instead of growing the list being walked.
    open.swap(unanswered_);
    // Index in sent of the oldest open request, taken before any completion can add to sent. With
    // 3 sent and 1 open it is 2, so answer is asked about the third request.
    size_t first = sent.size() - open.size();
    // The answer function runs right before its completion, so a test can use it to change other
    // fakes that the completion will look at.
    for (size_t i = 0; i < open.size(); ++i) open[i](answer(first + i));
    return true;
  }

  std::function<std::optional<int>(size_t index)> answer = [](size_t) { return std::optional<int>(200); };
  std::vector<SentRequest> sent;

 private:
  const FakeMainQueue& clock_;
  std::vector<std::function<void(std::optional<int>)>> unanswered_;
};

class FakeUrlOpener : public platform::UrlOpener {
 public:
  explicit FakeUrlOpener(const FakeMainQueue& clock) : clock_(clock) {}
  void open(const std::string& address) override { opened.push_back({address, clock_.now}); }
  struct Opened {
    std::string address;
    Milliseconds at;
  };
  std::vector<Opened> opened;

 private:
  const FakeMainQueue& clock_;
};

class FakeMenuItem : public platform::MenuItem {
 public:
  void setChecked(bool on) override { checked = on; }
  std::string title;
  std::string key;
  std::function<void()> action;
  bool separator = false;
  // Empty until setChecked() is called, which tells an item never marked from one marked as off.
  std::optional<bool> checked;
};

// Items are held by pointer, so the reference returned by addItem() stays valid when later items
// make the vector grow.
class FakeMenu : public platform::Menu {
 public:
  platform::MenuItem& addItem(const std::string& title, const std::string& key, std::function<void()> action) override {
    auto item = std::make_unique<FakeMenuItem>();
    item->title = title;
    item->key = key;
    item->action = std::move(action);
    items.push_back(std::move(item));
    return *items.back();
  }
  void addSeparator() override {
    // Takes up an index like an ordinary item, but its action is empty and calling it would throw.
    items.push_back(std::make_unique<FakeMenuItem>());
    items.back()->separator = true;
  }
  std::vector<std::unique_ptr<FakeMenuItem>> items;
};

struct StatusItemRecord {
  std::optional<std::string> title;
  std::optional<std::string> toolTip;
  // Not owned: the status item keeps the menu, so this pointer is good only as long as that item
  // lives.
  FakeMenu* menu = nullptr;
};

class FakeStatusItem : public platform::StatusItem {
 public:
  FakeStatusItem(StatusItemRecord& record, bool button) : record_(record), button_(button) {}
  bool hasButton() const override { return button_; }
  void setButtonTitle(const std::string& title) override { record_.title = title; }
  void setButtonToolTip(const std::string& toolTip) override { record_.toolTip = toolTip; }
  void setMenu(std::unique_ptr<platform::Menu> menu) override {
    menu_ = std::move(menu);
    // The cast holds because the only menus made here come from FakeStatusBar::createMenu(), which
    // returns a FakeMenu.
    record_.menu = static_cast<FakeMenu*>(menu_.get());
  }

 private:
  StatusItemRecord& record_;
  bool button_;
  std::unique_ptr<platform::Menu> menu_;
};

class FakeStatusBar : public platform::StatusBar {
 public:
  std::unique_ptr<platform::StatusItem> createStatusItem() override {
    ++itemsCreated;
    // All status items write to the same record, so a second one would overwrite the first;
    // itemsCreated reveals that.
    return std::make_unique<FakeStatusItem>(item, withButton);
  }
  std::unique_ptr<platform::Menu> createMenu() override { return std::make_unique<FakeMenu>(); }

  bool withButton = true;
  int itemsCreated = 0;
  StatusItemRecord item;
};

class FakeAlert : public platform::Alert {
 public:
  void runWarning(const std::string& messageText, const std::string& informativeText) override {
    shown.push_back({messageText, informativeText});
  }
  std::vector<std::pair<std::string, std::string>> shown;
};

class FakeProcessLauncher : public platform::ProcessLauncher {
 public:
  std::optional<std::string> ownExecutablePath() override { return executable; }
  std::unique_ptr<platform::ChildProcess> launch(const std::string& path, const std::vector<std::string>& arguments) override {
    // Recorded before the check, so a refused launch is listed too.
    launches.push_back({path, arguments});
    if (!runnable.count(path)) throw PlatformError("Could not start", path, "No such file or directory");
    return std::make_unique<Child>(*this);
  }

  std::optional<std::string> executable = "/Applications/Orvalise Helper.app/Contents/MacOS/Orvalise Helper";
  std::set<std::string> runnable = {"/Applications/Orvalise Helper.app/Contents/MacOS/orvalise-mac"};
  std::vector<std::pair<std::string, std::vector<std::string>>> launches;
  int terminations = 0;
  // What the launched program has done so far; a test changes them as it goes.
  bool childWroteLine = true;
  std::optional<platform::ProcessEnd> childEnd;

 private:
  // Keeps no state of its own and reads the launcher at each call, so a change to childEnd or
  // childWroteLine shows at once in a child already started. The launcher has to outlive it.
  class Child : public platform::ChildProcess {
   public:
    explicit Child(FakeProcessLauncher& launcher) : launcher_(launcher) {}
    // Only counts; childEnd stays as it was, so a terminated child does not look ended.
    void terminate() override { ++launcher_.terminations; }
    std::optional<platform::ProcessEnd> ended() const override { return launcher_.childEnd; }
    bool wroteLine() const override { return launcher_.childWroteLine; }

   private:
    FakeProcessLauncher& launcher_;
  };
};

// Each call is noted before it can fail, and a refused change leaves current untouched.
class FakeLoginItem : public platform::LoginItemService {
 public:
  platform::LoginItemStatus status() override {
    calls.push_back("status");
    return current;
  }
  void registerItem() override {
    calls.push_back("register");
    if (refuseRegister) throw Failure("Operation not permitted");
    current = statusAfterRegister;
  }
  void unregisterItem() override {
    calls.push_back("unregister");
    if (refuseUnregister) throw Failure("Operation not permitted");
    current = platform::LoginItemStatus::notRegistered;
  }
  void openApprovalSettings() override { calls.push_back("openApprovalSettings"); }

  platform::LoginItemStatus current = platform::LoginItemStatus::notRegistered;
  platform::LoginItemStatus statusAfterRegister = platform::LoginItemStatus::enabled;
  bool refuseRegister = false;
  bool refuseUnregister = false;
  std::vector<std::string> calls;
};

class FakeApplication : public platform::Application {
 public:
  // Returns at once without using the callbacks, so a test calls the delegate's launch step
  // itself.
  void run(platform::ApplicationCallbacks) override {}
  void terminate() override {
    ++terminateRequests;
    // Runs within the request, so the will-terminate step is over when terminate() returns.
    if (onTerminate) onTerminate();
  }
  int terminateRequests = 0;
  std::function<void()> onTerminate;
};

// Everything a delegate needs, plus a driver that lets the fake world run.
struct FakeWorld {
  // Comes first because the HTTP client and the URL opener keep a reference to it as their clock.
  FakeMainQueue queue;
  FakeHttpClient http{queue};
  FakeUrlOpener opener{queue};
  FakeStatusBar statusBar;
  FakeAlert alert;
  FakeProcessLauncher processes;
  FakeLoginItem loginItem;
  FakeApplication application;

  HelperPlatform platform() {
    // Hands out the fakes themselves, not copies, so the world has to stay in place while a
    // delegate uses it.
    return {statusBar, alert, processes, http, queue, opener, loginItem, application};
  }

  // Answers requests and runs queued blocks until nothing is left to do.
  void settle() {
    // Each round answers all open requests and then runs at most one block, so answers come before
    // any pause passes. The limit here is needed beside the queue's own, as a chain made of
    // requests alone never runs a block.
    for (int rounds = 0; http.answerAll() || !queue.empty(); ++rounds) {
      if (rounds == maximumFakeSteps) {
        throw std::runtime_error("the fake world never settled after " + std::to_string(maximumFakeSteps) +
                                 " rounds of answers and blocks: a chain that never ends?");
      }
      if (!queue.empty()) queue.runNext();
    }
  }
};

}  // namespace orvalise::menubar::testing
