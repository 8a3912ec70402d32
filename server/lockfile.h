// lockfile.h - a file that the server holds locked for as long as it runs:
// the lock beside its UNIX socket, the lock in db_dir and the pid file, so
// that no two servers ever share a socket path, a data folder or a pid
// file, however close together they start.
//
// The lock is the kernel's (flock) on the open file: it ends with the
// process, also when the process is killed, and a file left behind by a
// killed server is simply locked again by the next one.  The file holds
// the process id of its holder, so that a refused server can name it.
//
// Threading: main takes and releases the locks, before any client thread
// starts and after the last has ended; nothing here is shared.
//
// Errors: by result, with the reason (the system's text) for the log.
#ifndef SERVER_LOCKFILE_H
#define SERVER_LOCKFILE_H

#include <string>

struct HeldLock {
  std::string path;
  int fd = -1; // open and locked while the lock is held
};

enum class LockTake {
  Taken,   // *lock holds it; the file holds this process's id
  Held,    // another process holds it
  Refused, // what is at path is no file of the server's own (files.h)
  Failed   // the file can't be opened or locked
};

// Opens path as files.h's openOwnFile does (never through a symbolic
// link; created 0600 when missing), locks it without waiting and writes
// this process's id into it.  Held: *holder is the id the file names, 0
// when it names none yet.  Refused and Failed: *why says why.
LockTake takeLock(const std::string &path, HeldLock *lock, long *holder,
                  std::string *why);
// Removes the file, then gives the lock up (a server that opened the file
// meanwhile finds it removed and takes a new one).  Nothing when *lock is
// not held.
void releaseLock(HeldLock *lock);

#endif // SERVER_LOCKFILE_H
