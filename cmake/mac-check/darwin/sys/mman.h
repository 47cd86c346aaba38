// Linux-only memory advice and calls.
#pragma once

#include_next <sys/mman.h>

#undef MADV_HUGEPAGE
#undef MADV_NOHUGEPAGE
#pragma GCC poison memfd_create mremap
