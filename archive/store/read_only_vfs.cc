#include "archive/store/read_only_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "archive/core/errors.h"
#include "platform/failure.h"
#include "platform/files/read_only_file.h"

namespace orvalise::archive {
namespace {

constexpr char kName[] = "orvalise-read-only";

// The system's own VFS does more than read even for a read-only connection:
// it asks for the -wal with READWRITE|CREATE, creates a missing one, chowns
// it when run as root, and checkpoints and deletes it on close. Here every
// named file is reached through a descriptor that can only read, and every
// way to change one is refused, so none of that can happen.
struct ReadOnlySqliteFile {
  sqlite3_file base;  // first, so SQLite's pointer is ours
  std::optional<platform::ReadOnlyFile> file;
};

ReadOnlySqliteFile& self(sqlite3_file* file) { return *reinterpret_cast<ReadOnlySqliteFile*>(file); }

int closeFile(sqlite3_file* file) {
  self(file).~ReadOnlySqliteFile();
  return SQLITE_OK;
}

int readFile(sqlite3_file* file, void* buffer, int count, sqlite3_int64 offset) {
  try {
    size_t wanted = static_cast<size_t>(count);
    size_t got = self(file).file->readAt(static_cast<uint64_t>(offset), buffer, wanted);
    if (got == wanted) return SQLITE_OK;
    // SQLite relies on the unread rest being zero.
    std::memset(static_cast<char*>(buffer) + got, 0, wanted - got);
    return SQLITE_IOERR_SHORT_READ;
  } catch (const Failure&) {
    return SQLITE_IOERR_READ;
  }
}

int refuseWrite(sqlite3_file*, const void*, int, sqlite3_int64) { return SQLITE_READONLY; }
int refuseTruncate(sqlite3_file*, sqlite3_int64) { return SQLITE_READONLY; }
int refuseSync(sqlite3_file*, int) { return SQLITE_READONLY; }

int fileSize(sqlite3_file* file, sqlite3_int64* size) {
  try {
    *size = static_cast<sqlite3_int64>(self(file).file->size());
    return SQLITE_OK;
  } catch (const Failure&) {
    return SQLITE_IOERR_FSTAT;
  }
}

// Nothing else opens a snapshot's copy, and nothing here writes, so no lock
// is ever needed; the connection runs in exclusive locking mode besides.
int lock(sqlite3_file*, int) { return SQLITE_OK; }
int checkReservedLock(sqlite3_file*, int* reserved) {
  *reserved = 0;
  return SQLITE_OK;
}
int fileControl(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }
int sectorSize(sqlite3_file*) { return 4096; }
int deviceCharacteristics(sqlite3_file*) { return 0; }

// Version 1: no shared-memory WAL index (the connection keeps its own in
// exclusive mode) and no memory mapping.
const sqlite3_io_methods kMethods = {
    .iVersion = 1,
    .xClose = closeFile,
    .xRead = readFile,
    .xWrite = refuseWrite,
    .xTruncate = refuseTruncate,
    .xSync = refuseSync,
    .xFileSize = fileSize,
    .xLock = lock,
    .xUnlock = lock,
    .xCheckReservedLock = checkReservedLock,
    .xFileControl = fileControl,
    .xSectorSize = sectorSize,
    .xDeviceCharacteristics = deviceCharacteristics,
    .xShmMap = nullptr,
    .xShmLock = nullptr,
    .xShmBarrier = nullptr,
    .xShmUnmap = nullptr,
    .xFetch = nullptr,
    .xUnfetch = nullptr,
};

sqlite3_vfs* baseOf(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

int openFile(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  // Temporary files SQLite makes for itself have no name and live in the
  // system's temporary directory, outside any snapshot.
  if (!name) return baseOf(vfs)->xOpen(baseOf(vfs), name, file, flags, outFlags);
  file->pMethods = nullptr;  // SQLite closes only what opened
  try {
    new (file) ReadOnlySqliteFile{{&kMethods}, platform::ReadOnlyFile::open(name)};
  } catch (const Failure&) {
    return SQLITE_CANTOPEN;
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  }
  if (outFlags) *outFlags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
  return SQLITE_OK;
}

// SQLite deletes a zero-length -journal or the -wal of an empty database on
// its own initiative; neither may happen to a file it only reads.
int refuseDelete(sqlite3_vfs*, const char*, int) { return SQLITE_IOERR_DELETE; }

int access(sqlite3_vfs* vfs, const char* name, int flags, int* result) {
  return baseOf(vfs)->xAccess(baseOf(vfs), name, flags, result);
}
int fullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  // An absolute name is kept as it was given: without locks SQLite needs no
  // one canonical name, and links in it are not traded for names that could
  // have changed meanwhile (a path through an open directory stays one).
  if (name && name[0] == '/') {
    const size_t length = std::strlen(name);
    if (length >= static_cast<size_t>(size)) return SQLITE_CANTOPEN;
    std::memcpy(out, name, length + 1);
    return SQLITE_OK;
  }
  return baseOf(vfs)->xFullPathname(baseOf(vfs), name, size, out);
}
int randomness(sqlite3_vfs* vfs, int size, char* out) { return baseOf(vfs)->xRandomness(baseOf(vfs), size, out); }
int sleep(sqlite3_vfs* vfs, int microseconds) { return baseOf(vfs)->xSleep(baseOf(vfs), microseconds); }
int currentTime(sqlite3_vfs* vfs, double* now) { return baseOf(vfs)->xCurrentTime(baseOf(vfs), now); }
int lastError(sqlite3_vfs* vfs, int size, char* out) { return baseOf(vfs)->xGetLastError(baseOf(vfs), size, out); }

sqlite3_vfs makeVfs() {
  sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
  if (!base) throw CatalogError::sqlite("SQLite has no default VFS");
  sqlite3_vfs vfs{};
  vfs.iVersion = 1;
  vfs.szOsFile = std::max(static_cast<int>(sizeof(ReadOnlySqliteFile)), base->szOsFile);
  vfs.mxPathname = base->mxPathname;
  vfs.zName = kName;
  vfs.pAppData = base;
  vfs.xOpen = openFile;
  vfs.xDelete = refuseDelete;
  vfs.xAccess = access;
  vfs.xFullPathname = fullPathname;
  vfs.xRandomness = randomness;
  vfs.xSleep = sleep;
  vfs.xCurrentTime = currentTime;
  vfs.xGetLastError = lastError;
  return vfs;
}

}  // namespace

const char* readOnlyVfsName() {
  // SQLite keeps registered VFSes in its own process-wide list and holds on
  // to the object, so it is made and registered once and never changes after.
  // Nothing here reads SQLite's memory statistics, and keeping them takes a
  // lock around every allocation it makes. This only takes effect before
  // SQLite first starts, which finding the default VFS does; later it is
  // refused and changes nothing.
  [[maybe_unused]] static const int noStatistics = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  static sqlite3_vfs vfs = makeVfs();
  static const int registered = sqlite3_vfs_register(&vfs, 0);
  if (registered != SQLITE_OK) throw CatalogError::sqlite(sqlite3_errstr(registered));
  return kName;
}

}  // namespace orvalise::archive
