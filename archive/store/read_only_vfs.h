#pragma once

namespace orvalise::archive {

// The name of a SQLite VFS, registered on first use, under which a connection
// can only ever read the files it names: each is opened read-only, only when
// it is a regular file (never through a final link, never waiting on a FIFO),
// and every write, truncation, sync or deletion is refused. It takes no file
// locks. Temporary files SQLite makes for itself (they have no name and live
// in the system's temporary directory) come from the default VFS.
const char* readOnlyVfsName();

}  // namespace orvalise::archive
