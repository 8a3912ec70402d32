// walsync.h - a commit whose sync of the write-ahead log is done later,
// by another thread, so that a database's writer can run its next group
// of writes while the previous group's sync is in progress (writer.h).
//
// The VFS kWalSyncVfs is SQLite's default VFS with one difference: on a
// thread that has armed a DeferredSync, the first sync of a write-ahead
// log that would make a commit durable is not done but recorded in the
// DeferredSync (the file to sync); the caller must then call
// DeferredSync::finish before it tells anyone that the commit is durable.
// Only that one sync is left out: the sync after a new log header, the
// first sync of a log file (which also syncs its folder), the syncs of a
// checkpoint (which makes the log durable before it copies pages into the
// database) and any sync of another thread are done as SQLite asks for
// them.  Syncs of the same file, in whatever order and from whatever
// thread, cover everything written to it before they began, so a later
// sync of the log makes the earlier commits in it durable as well.
//
// Readers may see a commit whose sync is still in progress; nobody is
// told that it is durable before it is.
//
// A failed sync is fatal.  On Linux a failed writeback leaves its pages
// marked clean, so what it failed to write is never written again, and a
// later sync that returns 0 proves nothing about it.  The first failed
// sync of any file of a database (a commit's, a checkpoint's, the log's
// header) is logged once, with database file and errno, and from then on
// every write, truncation and sync through the VFS fails, so that nothing
// more is committed or checkpointed; storageFailed() tells the writer and
// the connections to answer every write whose reply has not gone out with
// kOutcomeUnknown, and main to stop (exit status kStorageFailureExit).
//
// Threading: arm and disarm on the thread that steps the commit; finish
// on any thread, while the connection that recorded the sync is open.
// The failure's state is atomic; any thread.
#ifndef SERVER_WALSYNC_H
#define SERVER_WALSYNC_H

// The name of the VFS, registered by registerWalSyncVfs (once, before any
// database is opened with it).  Returns false when SQLite refused it.
// With asDefault the VFS becomes SQLite's default, so that the syncs of
// every connection are watched (main does that before any database is
// opened).
extern const char kWalSyncVfs[];
bool registerWalSyncVfs(bool asDefault = false);

// True once a sync of a database file failed; then stays true.
bool storageFailed();
// Records a sync of the file path that failed with errno err: the first
// one is logged and wakes main (SIGTERM to the process).
void noteSyncFailure(const char *path, int err);
// The reason given for a write whose reply had not gone out when a sync
// failed: it may or may not be on disk after the restart.
extern const char kOutcomeUnknown[];
// The exit status after a failed sync: a failure (systemd's
// Restart=on-failure restarts it), apart from 1 (refused to start).
const int kStorageFailureExit = 75;

// A sync of a write-ahead log left for later.
struct DeferredSync {
  int fd = -1; // the log to sync; -1 while none was left out
  const char *path = nullptr; // its name, for the log line

  // Leaves out the commit's sync on this thread from now until disarm.
  void arm();
  static void disarm();
  // Does the sync that was left out, if any; SQLite's code of the result
  // (SQLITE_OK, or SQLITE_IOERR_FSYNC, noted as above; also without a
  // sync once the storage has failed).
  int finish();
};

#endif // SERVER_WALSYNC_H
