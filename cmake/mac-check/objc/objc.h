// Stands in for GCC's runtime header, with BOOL as Apple's runtime has it:
// bool on 64-bit ARM, signed char on x86_64. GCC's makes it unsigned char,
// under which code valid on a Mac (a BOOL bound to bool&) is refused and a
// BOOL holding 2 passes. The rest are the basic types of Objective-C as
// Apple documents them, in the form GNUstep's headers expect; nothing here
// is ever linked.
#pragma once

// GCC's own header, which its siblings include by a quoted name, is left out.
#define __objc_INCLUDE_GNU
#define __GNU_LIBOBJC__ 20110608

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__aarch64__)
typedef bool BOOL;
#else
typedef signed char BOOL;
#endif
#define YES ((BOOL)1)
#define NO ((BOOL)0)

typedef const struct objc_selector* SEL;
typedef struct objc_class* Class;
typedef struct objc_object {
  Class class_pointer;
}* id;
typedef id (*IMP)(id, SEL, ...);

#define nil ((id)0)
#define Nil ((Class)0)

#ifdef __OBJC__
@class Protocol;
#else
typedef struct objc_object Protocol;
#endif

#ifdef __cplusplus
}
#endif
