// expect: no member named 'jthread' in namespace 'std'
// libc++: xcode
#include <thread>

void run() {
  std::jthread worker([] {});
}
