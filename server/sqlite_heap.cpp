// sqlite_heap.cpp - see sqlite_heap.h.
#include "sqlite_heap.h"

#include <malloc.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>

namespace {

std::atomic<long long> counted{0};
long long hardLimit = 0; // set once, before SQLite starts

// A thread's bytes taken from counted and not yet used.  Once the
// thread's destructors have run, it counts straight on counted.
struct Credit {
  long long left = 0;
  bool gone = false;
  ~Credit() {
    counted.fetch_sub(left, std::memory_order_relaxed);
    left = 0;
    gone = true;
  }
};
thread_local Credit credit;

// Counts n more bytes, or false when that would pass the hard limit.
// force counts them whatever the limit (bytes the allocator has already
// handed out, beyond what was asked for).
bool take(long long n, bool force = false) {
  Credit &c = credit;
  if (!c.gone && c.left >= n) {
    c.left -= n;
    return true;
  }
  long long missing = c.gone ? n : n - c.left;
  long long extra = c.gone ? 0 : kHeapStep;
  long long now = counted.fetch_add(missing + extra, std::memory_order_relaxed) + missing + extra;
  if (!force && hardLimit > 0 && now > hardLimit) {
    // Without the step, or not at all.
    counted.fetch_sub(extra, std::memory_order_relaxed);
    if (now - extra > hardLimit) {
      counted.fetch_sub(missing, std::memory_order_relaxed);
      return false;
    }
    extra = 0;
  }
  if (!c.gone) c.left = extra;
  return true;
}

// Counts n bytes less.
void give(long long n) {
  Credit &c = credit;
  if (c.gone) {
    counted.fetch_sub(n, std::memory_order_relaxed);
    return;
  }
  c.left += n;
  if (c.left > 2 * kHeapStep) {
    counted.fetch_sub(c.left - kHeapStep, std::memory_order_relaxed);
    c.left = kHeapStep;
  }
}

long long sizeOf(void *p) { return p ? (long long)malloc_usable_size(p) : 0; }

void *heapMalloc(int n) {
  void *p = malloc((size_t)n);
  if (p && !take(sizeOf(p))) {
    free(p);
    return nullptr;
  }
  return p;
}

void heapFree(void *p) {
  if (!p) return;
  give(sizeOf(p));
  free(p);
}

// The new size is counted before the block grows, so that a block can't
// grow past the limit; then the count is made that of the block's size.
void *heapRealloc(void *p, int n) {
  long long old = sizeOf(p), want = n;
  if (want > old && !take(want - old)) return nullptr;
  long long held = want > old ? want : old;
  void *q = realloc(p, (size_t)n);
  if (!q) {
    give(held - old);
    return nullptr;
  }
  long long now = sizeOf(q);
  if (now > held)
    take(now - held, true);
  else
    give(held - now);
  return q;
}

int heapSize(void *p) { return (int)sizeOf(p); }

int heapRoundup(int n) { return (n + 7) & ~7; }

int heapInit(void *) { return SQLITE_OK; }

void heapShutdown(void *) {}

const sqlite3_mem_methods kMethods = {heapMalloc, heapFree,   heapRealloc, heapSize,
                                      heapRoundup, heapInit, heapShutdown, nullptr};

} // namespace

bool installSqliteHeap(long long limitBytes) {
  hardLimit = limitBytes;
  // SQLite's own counting is what takes its memory mutex on each call.
  return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK &&
         sqlite3_config(SQLITE_CONFIG_MALLOC, &kMethods) == SQLITE_OK;
}

long long sqliteHeapCounted() { return counted.load(std::memory_order_relaxed); }

bool sqliteHeapNearlyFull() {
  return hardLimit > 0 && counted.load(std::memory_order_relaxed) > hardLimit / 4;
}
