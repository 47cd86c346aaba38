// expect: use of undeclared identifier 'pipe2'
#include <fcntl.h>
#include <unistd.h>

int openPipe(int fds[2]) { return pipe2(fds, O_CLOEXEC); }
