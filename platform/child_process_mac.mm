#if !__has_feature(objc_arc)
#error "Written for automatic reference counting: build with -fobjc-arc, as orvalise_apple_sources does."
#endif

#import <Foundation/Foundation.h>

#include "platform/child_process.h"
#include "platform/failure.h"
#include "platform/own_executable.h"

namespace orvalise::platform {
namespace {

// Foundation watches a launched task and reaps it as soon as it ends (it
// reads the termination status then), and -terminate does nothing to a task
// that has ended, so no process id of an ended task is ever signalled.
class TaskProcess : public ChildProcess {
 public:
  explicit TaskProcess(NSTask* task) : task_(task) {}
  void terminate() override { [task_ terminate]; }

 private:
  NSTask* task_;
};

class TaskLauncher : public ProcessLauncher {
 public:
  std::optional<std::string> ownExecutablePath() override { return platform::ownExecutablePath(); }

  std::unique_ptr<ChildProcess> launch(const std::string& executable, const std::vector<std::string>& arguments) override {
    @autoreleasepool {
      NSTask* task = [[NSTask alloc] init];
      task.executableURL = [NSURL fileURLWithPath:[NSString stringWithUTF8String:executable.c_str()]];
      NSMutableArray<NSString*>* list = [NSMutableArray array];
      for (const std::string& argument : arguments) [list addObject:[NSString stringWithUTF8String:argument.c_str()]];
      task.arguments = list;
      task.standardOutput = [NSFileHandle fileHandleWithNullDevice];
      task.standardError = [NSFileHandle fileHandleWithNullDevice];
      NSError* error = nil;
      if (![task launchAndReturnError:&error]) {
        const char* description = error.localizedDescription.UTF8String;
        throw Failure(description != nullptr ? description : "");
      }
      return std::make_unique<TaskProcess>(task);
    }
  }
};

}  // namespace

std::unique_ptr<ProcessLauncher> makeProcessLauncher() { return std::make_unique<TaskLauncher>(); }

}  // namespace orvalise::platform
