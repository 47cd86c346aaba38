// Calls of Linux's <unistd.h> that macOS lacks.
#pragma once

#include_next <unistd.h>

#pragma GCC poison pipe2 dup3 syncfs gettid execvpe copy_file_range
