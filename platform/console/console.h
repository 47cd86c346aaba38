#pragma once

#include <string_view>

namespace orvalise::platform {

// Each message goes out in one write(2), unbuffered, so that lines of two
// processes sharing a terminal never interleave mid-line. The result is 0 when
// every byte was written, else the errno of the write that failed (a full
// disk, a closed pipe with SIGPIPE ignored): a caller that reports success
// must not do so for output that never arrived.
int writeStandardOutput(std::string_view bytes);
int writeStandardError(std::string_view bytes);

// The same, but only if standard error can take bytes now; else nothing is
// written (EAGAIN). For the last line of a program that was asked to stop:
// a stream nobody reads must not keep it from ending.
int writeStandardErrorIfReady(std::string_view bytes);

}  // namespace orvalise::platform
