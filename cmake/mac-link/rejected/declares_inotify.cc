// expect: undefined symbol: _inotify_init1
// Declared by hand, so it compiles for a Mac; only the link shows that macOS
// has no such call.
extern "C" int inotify_init1(int flags);

int main() { return inotify_init1(0) < 0; }
