#if !__has_feature(objc_arc)
#error "Written for automatic reference counting: build with -fobjc-arc, as orvalise_apple_sources does."
#endif

#import <Foundation/Foundation.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "platform/failure.h"
#include "platform/process/child_process.h"
#include "platform/process/own_executable.h"

namespace orvalise::platform {
namespace {

// Foundation watches a launched task and reaps it as soon as it ends (it
// reads the termination status then), and -terminate does nothing to a task
// that has ended, so no process id of an ended task is ever signalled. The
// task's standard output is read on a queue of Foundation's until it closes.
class TaskProcess : public ChildProcess {
 public:
  TaskProcess(NSTask* task, std::shared_ptr<std::atomic<bool>> wroteLine)
      : task_(task), wroteLine_(std::move(wroteLine)) {}
  void terminate() override { [task_ terminate]; }

  std::optional<ProcessEnd> ended() const override {
    if ([task_ isRunning]) return std::nullopt;
    return ProcessEnd{[task_ terminationReason] == NSTaskTerminationReasonUncaughtSignal, [task_ terminationStatus]};
  }

  bool wroteLine() const override { return wroteLine_->load(); }

 private:
  NSTask* task_;
  std::shared_ptr<std::atomic<bool>> wroteLine_;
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
      NSPipe* output = [NSPipe pipe];
      auto wroteLine = std::make_shared<std::atomic<bool>>(false);
      output.fileHandleForReading.readabilityHandler = ^(NSFileHandle* reading) {
        NSData* data = reading.availableData;
        if (data.length == 0) {
          reading.readabilityHandler = nil;  // closed: the handle lets go of this block
          return;
        }
        if (std::memchr(data.bytes, '\n', data.length) != nullptr) wroteLine->store(true);
      };
      task.standardOutput = output;
      task.standardError = [NSFileHandle fileHandleWithNullDevice];
      NSError* error = nil;
      if (![task launchAndReturnError:&error]) {
        const char* description = error.localizedDescription.UTF8String;
        throw Failure(description != nullptr ? description : "");
      }
      // Launching closed the pipe's writing end here, so the task's end closes the pipe.
      return std::make_unique<TaskProcess>(task, wroteLine);
    }
  }
};

}  // namespace

std::unique_ptr<ProcessLauncher> makeProcessLauncher() { return std::make_unique<TaskLauncher>(); }

}  // namespace orvalise::platform
