/*
 * sync_fault_shim.c - an LD_PRELOAD library that makes one sync of a file
 * fail as a failed writeback does on Linux, for the sync-failure tests.
 *
 *   URLSTAT_FAULT_SUFFIX  the files it watches: names ending so ("-wal", ".db")
 *   URLSTAT_FAULT_AT      which sync of them fails, counting from 1
 *   URLSTAT_FAULT_ERRNO   the error (default EIO)
 *
 * The sync that fails returns -1 with the error, and what was written to
 * the file since its last good sync is lost: a write-ahead log ("-wal",
 * written front to back) is cut at the lowest offset written since then,
 * another file at its size then (pages written in place keep what they
 * had or got: the log still holds them).  The kernel drops the pages of a failed writeback as clean, so
 * this is what a crash after it leaves; the cut stands for the crash.
 * Every later sync succeeds, as on Linux once the error was reported.
 * Directories and files not watched are left alone.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

/* What is known of each descriptor's file since its last good sync. */
struct Watched {
  dev_t dev;
  ino_t ino;
  off_t syncedSize;  /* its size at the last good sync */
  off_t lowestWrite; /* the lowest offset written since; -1: none */
  int appended;      /* a log, written from front to back */
};

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static struct Watched files[64];
static int fileCount = 0;
static long syncs = 0; /* syncs of watched files so far */

static int watchedName(int fd) {
  const char *suffix = getenv("URLSTAT_FAULT_SUFFIX");
  if (!suffix || !*suffix) return 0;
  char link[64], name[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, name, sizeof name - 1);
  if (n <= 0) return 0;
  name[n] = '\0';
  size_t len = (size_t)n, slen = strlen(suffix);
  return len >= slen && strcmp(name + len - slen, suffix) == 0;
}

/* The entry of fd's file when it is watched, made when missing; null
 * otherwise.  The lock is held. */
static struct Watched *entryOf(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !watchedName(fd)) return NULL;
  for (int i = 0; i < fileCount; i++)
    if (files[i].dev == st.st_dev && files[i].ino == st.st_ino) return &files[i];
  if (fileCount == (int)(sizeof files / sizeof files[0])) return NULL;
  struct Watched *w = &files[fileCount++];
  w->dev = st.st_dev;
  w->ino = st.st_ino;
  w->syncedSize = st.st_size;
  w->lowestWrite = -1;
  w->appended = strcmp(getenv("URLSTAT_FAULT_SUFFIX"), "-wal") == 0;
  return w;
}

static void wrote(int fd, off_t offset) {
  pthread_mutex_lock(&lock);
  struct Watched *w = entryOf(fd);
  if (w && (w->lowestWrite < 0 || offset < w->lowestWrite)) w->lowestWrite = offset;
  pthread_mutex_unlock(&lock);
}

/* Decides the sync of fd: 0 to do it, or the errno it fails with. */
static int beforeSync(int fd) {
  const char *at = getenv("URLSTAT_FAULT_AT");
  const char *err = getenv("URLSTAT_FAULT_ERRNO");
  int fail = 0;
  pthread_mutex_lock(&lock);
  struct Watched *w = entryOf(fd);
  if (w && at && ++syncs == atol(at)) {
    fail = err ? atoi(err) : EIO;
    off_t cut = w->syncedSize;
    if (w->lowestWrite >= 0 && w->lowestWrite < cut && w->appended) cut = w->lowestWrite;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size > cut) (void)!ftruncate(fd, cut);
  }
  if (w) {
    struct stat st;
    if (fstat(fd, &st) == 0) w->syncedSize = st.st_size;
    w->lowestWrite = -1;
  }
  pthread_mutex_unlock(&lock);
  return fail;
}

typedef int (*SyncFn)(int);
typedef ssize_t (*PwriteFn)(int, const void *, size_t, off_t);
typedef ssize_t (*WriteFn)(int, const void *, size_t);

#define REAL(name, type) \
  static type real; \
  if (!real) real = (type)dlsym(RTLD_NEXT, name)

/* A sync through real, unless it is the one that fails. */
static int sync_(SyncFn real, int fd) {
  int e = beforeSync(fd);
  if (e) {
    errno = e;
    return -1;
  }
  return real(fd);
}

int fsync(int fd) {
  REAL("fsync", SyncFn);
  return sync_(real, fd);
}

int fdatasync(int fd) {
  REAL("fdatasync", SyncFn);
  return sync_(real, fd);
}

ssize_t pwrite(int fd, const void *buf, size_t n, off_t offset) {
  REAL("pwrite", PwriteFn);
  wrote(fd, offset);
  return real(fd, buf, n, offset);
}

ssize_t pwrite64(int fd, const void *buf, size_t n, off_t offset) {
  REAL("pwrite64", PwriteFn);
  wrote(fd, offset);
  return real(fd, buf, n, offset);
}

ssize_t write(int fd, const void *buf, size_t n) {
  REAL("write", WriteFn);
  /* Only files are looked at: a socket's write stays cheap. */
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    off_t at = lseek(fd, 0, SEEK_CUR);
    if (at >= 0) wrote(fd, at);
  }
  return real(fd, buf, n);
}
