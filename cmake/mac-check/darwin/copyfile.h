// copyfile(3): copy a file's data and metadata, by path or by descriptor.
#pragma once

#include <stdint.h>

typedef struct orvalise_copyfile_state* copyfile_state_t;
typedef uint32_t copyfile_flags_t;

#define COPYFILE_ACL (1 << 0)
#define COPYFILE_STAT (1 << 1)
#define COPYFILE_XATTR (1 << 2)
#define COPYFILE_DATA (1 << 3)
// The groups nest: SECURITY is 2 | 1 = 3, METADATA adds XATTR for 7, and ALL adds DATA for 15.
#define COPYFILE_SECURITY (COPYFILE_STAT | COPYFILE_ACL)
#define COPYFILE_METADATA (COPYFILE_SECURITY | COPYFILE_XATTR)
#define COPYFILE_ALL (COPYFILE_METADATA | COPYFILE_DATA)
#define COPYFILE_EXCL (1 << 17)
#define COPYFILE_NOFOLLOW_SRC (1 << 18)
#define COPYFILE_NOFOLLOW_DST (1 << 19)
#define COPYFILE_NOFOLLOW (COPYFILE_NOFOLLOW_SRC | COPYFILE_NOFOLLOW_DST)
// CLONE falls back to an ordinary copy where cloning fails; CLONE_FORCE returns the error instead.
#define COPYFILE_CLONE (1 << 24)
#define COPYFILE_CLONE_FORCE (1 << 25)

extern "C" {
int copyfile(const char* from, const char* to, copyfile_state_t state, copyfile_flags_t flags);
int fcopyfile(int from, int to, copyfile_state_t state, copyfile_flags_t flags);
// The caller releases the state with copyfile_state_free; both copy calls also accept a null
// state.
copyfile_state_t copyfile_state_alloc(void);
int copyfile_state_free(copyfile_state_t state);
}
