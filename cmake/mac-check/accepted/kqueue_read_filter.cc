/*
 * Registers a read filter for a descriptor on a kqueue, then removes it again, without waiting for
 * events.
 */
#include <sys/event.h>
#include <sys/time.h>
#include <sys/types.h>

int watchAndForget(int kq, int fd) {
  struct kevent change;
  EV_SET(&change, fd, EVFILT_READ, EV_ADD, 0, 0, nullptr);
  if (kevent(kq, &change, 1, nullptr, 0, nullptr) != 0) return -1;
  EV_SET(&change, fd, EVFILT_READ, EV_DELETE, 0, 0, nullptr);
  return kevent(kq, &change, 1, nullptr, 0, nullptr);
}
