#pragma once

#include <string>
#include <string_view>

namespace orvalise::platform {

// Puts `bytes` in place of the file at `path` (or where there is none yet),
// atomically and durably: written under a hidden name in the same directory
// with exactly `mode`, flushed, renamed over the old file, and the directory
// flushed. A reader sees the old file or the new one, never a mix, also after
// a crash. Throws PlatformError; when the write or the file's flush fails, the
// old file stays as it was and the hidden one is removed. Unlike publish.h,
// this replaces: it is for a program's own state, never for a user's output.
void replaceFileDurably(const std::string& path, std::string_view bytes, unsigned mode);

}  // namespace orvalise::platform
