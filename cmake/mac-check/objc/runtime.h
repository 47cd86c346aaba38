// Stands in for GCC's runtime header, whose inline functions read fields of
// `id` and so do not compile under clang. GNUstep's headers need only these
// names from it; nothing here is ever linked.
#pragma once

#include <objc/objc.h>

typedef struct objc_method* Method;
typedef struct objc_ivar* Ivar;
struct objc_method_description {
  SEL name;
  char* types;
};
