// walsync.cpp - see walsync.h.
#include "walsync.h"

#include "log.h"

#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>

const char kWalSyncVfs[] = "urlstatd-walsync";
const char kOutcomeUnknown[] =
    "Outcome unknown: a sync of the database failed, so this write may or may "
    "not be kept; the server is stopping, count again after it restarts";

namespace {

std::atomic<bool> failed{false};

// The database a file of db_dir belongs to: its name without the folder,
// ".db" and the ending of its log or journal.
std::string databaseOf(const char *path) {
  std::string name = path;
  size_t slash = name.rfind('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  for (const char *end : {"-wal", "-journal", "-shm"}) {
    size_t n = strlen(end);
    if (name.size() > n && name.compare(name.size() - n, n, end) == 0)
      name.resize(name.size() - n);
  }
  if (name.size() > 3 && name.compare(name.size() - 3, 3, ".db") == 0)
    name.resize(name.size() - 3);
  return name;
}

// The DeferredSync armed on this thread, if any.
thread_local DeferredSync *armed = nullptr;

sqlite3_vfs *base = nullptr; // the default VFS, which does the work
sqlite3_vfs shimVfs;
sqlite3_io_methods shimMethods;

// A file of the shim: the base VFS's file follows it in the same memory.
struct ShimFile {
  sqlite3_file file;     // pMethods: &shimMethods, or null after a failed open
  const char *name;      // SQLite keeps it until the close; null for a temporary
  bool wal;              // a write-ahead log
  int ownFd;             // its own descriptor for the sync left out, opened
                         // at the first (a reader's log needs none); or -1
  bool synced;           // a sync of this handle was done
  bool headerWritten;    // the log's header was written since the last sync
  sqlite3_file *real() { return reinterpret_cast<sqlite3_file *>(this + 1); }
};

static_assert(sizeof(ShimFile) % 8 == 0, "the base VFS's file must stay aligned");

ShimFile *shim(sqlite3_file *f) { return reinterpret_cast<ShimFile *>(f); }

int shimClose(sqlite3_file *f) {
  ShimFile *s = shim(f);
  int rc = s->real()->pMethods->xClose(s->real());
  if (s->ownFd >= 0) close(s->ownFd);
  s->ownFd = -1;
  return rc;
}

int shimRead(sqlite3_file *f, void *buf, int n, sqlite3_int64 off) {
  return shim(f)->real()->pMethods->xRead(shim(f)->real(), buf, n, off);
}

int shimWrite(sqlite3_file *f, const void *buf, int n, sqlite3_int64 off) {
  ShimFile *s = shim(f);
  if (failed) return SQLITE_IOERR_WRITE;
  // The log's header is at its start; a new one is written when the log
  // starts over, and must be durable before the frames after it.
  if (off == 0) s->headerWritten = true;
  return s->real()->pMethods->xWrite(s->real(), buf, n, off);
}

int shimTruncate(sqlite3_file *f, sqlite3_int64 size) {
  if (failed) return SQLITE_IOERR_TRUNCATE;
  return shim(f)->real()->pMethods->xTruncate(shim(f)->real(), size);
}

int shimSync(sqlite3_file *f, int flags) {
  ShimFile *s = shim(f);
  if (failed) return SQLITE_IOERR_FSYNC;
  DeferredSync *d = armed;
  bool leaveOut = d && d->fd < 0 && s->wal && s->synced && !s->headerWritten;
  // A descriptor of the log's own, for the sync done on another thread
  // than SQLite's (a sync of any descriptor of a file covers it all).
  if (leaveOut && s->ownFd < 0) s->ownFd = open(s->name, O_RDWR | O_CLOEXEC);
  if (leaveOut && s->ownFd >= 0) {
    // The commit's sync: left to d's owner.  Whatever SQLite syncs after
    // it on this thread (a checkpoint) is synced at once.
    d->fd = s->ownFd;
    d->path = s->name;
    armed = nullptr;
    return SQLITE_OK;
  }
  int rc = s->real()->pMethods->xSync(s->real(), flags);
  if (rc == SQLITE_OK) {
    s->synced = true;
    s->headerWritten = false;
  } else {
    int err = 0;
    s->real()->pMethods->xFileControl(s->real(), SQLITE_FCNTL_LAST_ERRNO, &err);
    noteSyncFailure(s->name ? s->name : "a temporary file", err);
  }
  return rc;
}

int shimFileSize(sqlite3_file *f, sqlite3_int64 *size) {
  return shim(f)->real()->pMethods->xFileSize(shim(f)->real(), size);
}

int shimLock(sqlite3_file *f, int level) {
  return shim(f)->real()->pMethods->xLock(shim(f)->real(), level);
}

int shimUnlock(sqlite3_file *f, int level) {
  return shim(f)->real()->pMethods->xUnlock(shim(f)->real(), level);
}

int shimCheckReservedLock(sqlite3_file *f, int *out) {
  return shim(f)->real()->pMethods->xCheckReservedLock(shim(f)->real(), out);
}

int shimFileControl(sqlite3_file *f, int op, void *arg) {
  return shim(f)->real()->pMethods->xFileControl(shim(f)->real(), op, arg);
}

int shimSectorSize(sqlite3_file *f) {
  return shim(f)->real()->pMethods->xSectorSize(shim(f)->real());
}

int shimDeviceCharacteristics(sqlite3_file *f) {
  return shim(f)->real()->pMethods->xDeviceCharacteristics(shim(f)->real());
}

int shimShmMap(sqlite3_file *f, int region, int size, int extend, void volatile **p) {
  return shim(f)->real()->pMethods->xShmMap(shim(f)->real(), region, size, extend, p);
}

int shimShmLock(sqlite3_file *f, int offset, int n, int flags) {
  return shim(f)->real()->pMethods->xShmLock(shim(f)->real(), offset, n, flags);
}

void shimShmBarrier(sqlite3_file *f) {
  shim(f)->real()->pMethods->xShmBarrier(shim(f)->real());
}

int shimShmUnmap(sqlite3_file *f, int deleteFlag) {
  return shim(f)->real()->pMethods->xShmUnmap(shim(f)->real(), deleteFlag);
}

int shimFetch(sqlite3_file *f, sqlite3_int64 off, int n, void **p) {
  return shim(f)->real()->pMethods->xFetch(shim(f)->real(), off, n, p);
}

int shimUnfetch(sqlite3_file *f, sqlite3_int64 off, void *p) {
  return shim(f)->real()->pMethods->xUnfetch(shim(f)->real(), off, p);
}

int shimOpen(sqlite3_vfs *, const char *name, sqlite3_file *f, int flags,
             int *outFlags) {
  ShimFile *s = shim(f);
  s->file.pMethods = nullptr;
  s->name = name;
  s->wal = false;
  s->ownFd = -1;
  s->synced = false;
  s->headerWritten = false;
  int rc = base->xOpen(base, name, s->real(), flags, outFlags);
  if (s->real()->pMethods == nullptr) return rc;
  s->file.pMethods = &shimMethods;
  s->wal = rc == SQLITE_OK && (flags & SQLITE_OPEN_WAL) && name;
  return rc;
}

} // namespace

bool registerWalSyncVfs(bool asDefault) {
  if (sqlite3_vfs *known = sqlite3_vfs_find(kWalSyncVfs))
    return !asDefault || sqlite3_vfs_register(known, 1) == SQLITE_OK;
  base = sqlite3_vfs_find(nullptr);
  if (!base || base->iVersion < 1) return false;
  const sqlite3_io_methods m = {
      3,
      shimClose,
      shimRead,
      shimWrite,
      shimTruncate,
      shimSync,
      shimFileSize,
      shimLock,
      shimUnlock,
      shimCheckReservedLock,
      shimFileControl,
      shimSectorSize,
      shimDeviceCharacteristics,
      shimShmMap,
      shimShmLock,
      shimShmBarrier,
      shimShmUnmap,
      shimFetch,
      shimUnfetch,
  };
  shimMethods = m;
  shimVfs = *base;
  shimVfs.pNext = nullptr;
  shimVfs.zName = kWalSyncVfs;
  shimVfs.szOsFile = (int)sizeof(ShimFile) + base->szOsFile;
  shimVfs.xOpen = shimOpen;
  return sqlite3_vfs_register(&shimVfs, asDefault ? 1 : 0) == SQLITE_OK;
}

bool storageFailed() { return failed; }

void noteSyncFailure(const char *path, int err) {
  if (failed.exchange(true)) return;
  logLine(nullptr,
          "storage failure: database %s: sync of %s failed: errno %d (%s); "
          "nothing more is written, every write not yet answered is answered "
          "as of unknown outcome, and the server stops for its restart to "
          "recover from what is on disk",
          databaseOf(path).c_str(), path, err, err ? strerror(err) : "unknown");
}

void DeferredSync::arm() {
  fd = -1;
  armed = this;
}

void DeferredSync::disarm() { armed = nullptr; }

int DeferredSync::finish() {
  if (fd < 0) return SQLITE_OK;
  int rc = SQLITE_IOERR_FSYNC;
  if (!failed) {
    if (fdatasync(fd) == 0)
      rc = SQLITE_OK;
    else
      noteSyncFailure(path ? path : "a write-ahead log", errno);
  }
  fd = -1;
  return rc;
}
