// posix_spawn(2) attribute flags of macOS.
#pragma once

#include_next <spawn.h>

#define POSIX_SPAWN_SETEXEC 0x0040
#define POSIX_SPAWN_CLOEXEC_DEFAULT 0x4000
