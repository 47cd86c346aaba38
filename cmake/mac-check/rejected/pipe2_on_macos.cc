// expect: attempt to use a poisoned identifier
#include <fcntl.h>
#include <unistd.h>

int openPipe(int fds[2]) { return pipe2(fds, O_CLOEXEC); }
