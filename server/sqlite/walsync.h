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
// Threading: arm and disarm on the thread that steps the commit; finish
// on any thread, while the connection that recorded the sync is open.
#ifndef SERVER_WALSYNC_H
#define SERVER_WALSYNC_H

// The name of the VFS, registered by registerWalSyncVfs (once, before any
// database is opened with it).  Returns false when SQLite refused it.
extern const char kWalSyncVfs[];
bool registerWalSyncVfs();

// A sync of a write-ahead log left for later.
struct DeferredSync {
  int fd = -1; // the log to sync; -1 while none was left out

  // Leaves out the commit's sync on this thread from now until disarm.
  void arm();
  static void disarm();
  // Does the sync that was left out, if any; SQLite's code of the result
  // (SQLITE_OK, or SQLITE_IOERR_FSYNC).
  int finish();
};

#endif // SERVER_WALSYNC_H
