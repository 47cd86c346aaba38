// macOS defines the device number macros here; glibc moved them to
// <sys/sysmacros.h>, which macOS lacks.
#pragma once

#include_next <sys/types.h>

#define major(device) ((int32_t)(((uint32_t)(device) >> 24) & 0xff))
#define minor(device) ((int32_t)((device) & 0xffffff))
#define makedev(x, y) ((dev_t)(((x) << 24) | (y)))
