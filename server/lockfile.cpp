// lockfile.cpp - see lockfile.h.
#include "lockfile.h"

#include "files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The process id written in the file open as fd, or 0.
long holderOf(int fd) {
  char buf[32];
  ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return 0;
  buf[n] = '\0';
  return atol(buf);
}

// True when fd is still the file at path: one that its holder removed as
// it stopped is no lock any more.
bool stillAtPath(int fd, const std::string &path) {
  struct stat open, named;
  if (fstat(fd, &open) != 0) return false;
  return lstat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

} // namespace

LockTake takeLock(const std::string &path, HeldLock *lock, long *holder,
                  std::string *why) {
  // A file that goes away between the open and the lock was its holder's,
  // removed as it stopped: open the new one.  Two rounds are enough unless
  // servers keep starting and stopping on the same path.
  for (int round = 0; round < 20; round++) {
    bool refused = false;
    int fd = openOwnFile(path, O_RDWR | O_CREAT, why, &refused);
    if (fd < 0) return refused ? LockTake::Refused : LockTake::Failed;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int err = errno;
      if (err == EWOULDBLOCK) *holder = holderOf(fd);
      close(fd);
      if (err == EWOULDBLOCK) return LockTake::Held;
      *why = strerror(err);
      return LockTake::Failed;
    }
    if (!stillAtPath(fd, path)) {
      close(fd);
      continue;
    }
    std::string pid = std::to_string((long)getpid()) + "\n";
    if (ftruncate(fd, 0) != 0 ||
        pwrite(fd, pid.data(), pid.size(), 0) != (ssize_t)pid.size()) {
      *why = strerror(errno);
      close(fd);
      return LockTake::Failed;
    }
    lock->path = path;
    lock->fd = fd;
    return LockTake::Taken;
  }
  *why = "the file keeps being replaced";
  return LockTake::Failed;
}

void releaseLock(HeldLock *lock) {
  if (lock->fd < 0) return;
  unlink(lock->path.c_str());
  close(lock->fd);
  lock->fd = -1;
}
