// macOS's <string.h> adds timingsafe_bcmp(3), which glibc lacks.
#pragma once

#include_next <string.h>

extern "C" int timingsafe_bcmp(const void* b1, const void* b2, size_t len);
