// struct stat on macOS names its times st_atimespec, st_mtimespec and
// st_ctimespec; Linux's st_atim, st_mtim and st_ctim do not exist there.
#pragma once

#include_next <sys/stat.h>

#define st_atimespec st_atim
#define st_mtimespec st_mtim
#define st_ctimespec st_ctim

#pragma GCC poison st_atim st_mtim st_ctim statx
