// The part of the kqueue interface the macOS backends use; Linux has no
// <sys/event.h>. Declarations only, for the compile check, with the types
// kqueue(2) gives them.
#pragma once

#include <stdint.h>
#include <time.h>

// Serves both ways, as a change passed in and as an event handed back. The pair of ident and
// filter names a registration, so adding the same pair again modifies it.
struct kevent {
  uintptr_t ident;
  int16_t filter;
  uint16_t flags;
  uint32_t fflags;
  intptr_t data;
  void* udata;
};

// The pointer is evaluated once, through target_, and the do-while makes the whole a single
// statement, even after an unbraced if.
#define EV_SET(event, identValue, filterValue, flagsValue, fflagsValue, dataValue, udataValue) \
  do {                                                                                          \
    struct kevent* target_ = (event);                                                           \
    target_->ident = (identValue);                                                              \
    target_->filter = (filterValue);                                                            \
    target_->flags = (flagsValue);                                                              \
    target_->fflags = (fflagsValue);                                                            \
    target_->data = (dataValue);                                                                \
    target_->udata = (udataValue);                                                              \
  } while (0)

#define EVFILT_PROC (-5)
#define EVFILT_USER (-10)
#define EV_ADD 0x0001
// ONESHOT drops the registration after its first delivery; CLEAR keeps it and resets its state.
#define EV_ONESHOT 0x0010
#define EV_CLEAR 0x0020
#define NOTE_EXIT 0x80000000U
#define NOTE_TRIGGER 0x01000000U

extern "C" {
int kqueue(void);
// Applies the changes before it waits. A null timeout waits indefinitely, but with nevents 0 the
// call returns at once.
int kevent(int kq, const struct kevent* changelist, int nchanges, struct kevent* eventlist, int nevents,
           const struct timespec* timeout);
}
