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

// What was asked for is counted before the block is made, so that no
// block past the limit is ever made; then what malloc gave beyond it.
void *heapMalloc(int n) {
  if (!take(n)) return nullptr;
  void *p = malloc((size_t)n);
  if (!p) {
    give(n);
    return nullptr;
  }
  long long extra = sizeOf(p) - n;
  if (extra > 0) take(extra, true);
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

// The page cache: SQLite's own, with SQLite's own soft limit put back.
// SQLite's cache takes no new page beyond its size, reusing its least
// recently used one instead; past the soft limit each cache is held at
// the pages it has (no fewer than kFewestPages) until the count is below
// it again.  The methods below pass everything else through.
sqlite3_pcache_methods2 base;

const int kFewestPages = 20;

struct Cache {
  sqlite3_pcache *inner;
  int size = 0;        // the pages SQLite asked for (xCachesize)
  bool held = false;   // held at fewer pages than that
  bool purgeable;
};

Cache *cacheOf(sqlite3_pcache *p) { return reinterpret_cast<Cache *>(p); }

int cacheInit(void *arg) { return base.xInit(arg); }

void cacheShutdown(void *arg) { base.xShutdown(arg); }

sqlite3_pcache *cacheCreate(int szPage, int szExtra, int bPurgeable) {
  Cache *c = static_cast<Cache *>(malloc(sizeof(Cache)));
  if (!c) return nullptr;
  c->inner = base.xCreate(szPage, szExtra, bPurgeable);
  if (!c->inner) {
    free(c);
    return nullptr;
  }
  c->size = 0;
  c->held = false;
  c->purgeable = bPurgeable != 0;
  return reinterpret_cast<sqlite3_pcache *>(c);
}

void cacheCachesize(sqlite3_pcache *p, int n) {
  Cache *c = cacheOf(p);
  c->size = n;
  c->held = false;
  base.xCachesize(c->inner, n);
}

int cachePagecount(sqlite3_pcache *p) { return base.xPagecount(cacheOf(p)->inner); }

sqlite3_pcache_page *cacheFetch(sqlite3_pcache *p, unsigned key, int createFlag) {
  Cache *c = cacheOf(p);
  if (createFlag && c->purgeable && c->size > kFewestPages) {
    bool full = sqliteHeapNearlyFull();
    if (full && !c->held) {
      int n = base.xPagecount(c->inner);
      if (n < c->size) {
        base.xCachesize(c->inner, n > kFewestPages ? n : kFewestPages);
        c->held = true;
      }
    } else if (!full && c->held) {
      base.xCachesize(c->inner, c->size);
      c->held = false;
    }
  }
  return base.xFetch(c->inner, key, createFlag);
}

void cacheUnpin(sqlite3_pcache *p, sqlite3_pcache_page *page, int discard) {
  base.xUnpin(cacheOf(p)->inner, page, discard);
}

void cacheRekey(sqlite3_pcache *p, sqlite3_pcache_page *page, unsigned from, unsigned to) {
  base.xRekey(cacheOf(p)->inner, page, from, to);
}

void cacheTruncate(sqlite3_pcache *p, unsigned limit) {
  base.xTruncate(cacheOf(p)->inner, limit);
}

void cacheDestroy(sqlite3_pcache *p) {
  Cache *c = cacheOf(p);
  base.xDestroy(c->inner);
  free(c);
}

void cacheShrink(sqlite3_pcache *p) { base.xShrink(cacheOf(p)->inner); }

} // namespace

bool installSqliteHeap(long long limitBytes) {
  // SQLite's own counting is what takes its memory mutex on each call.
  if (sqlite3_config(SQLITE_CONFIG_GETPCACHE2, &base) != SQLITE_OK ||
      sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) != SQLITE_OK ||
      sqlite3_config(SQLITE_CONFIG_MALLOC, &kMethods) != SQLITE_OK)
    return false;
  static sqlite3_pcache_methods2 held;
  held = base;
  held.xInit = cacheInit;
  held.xShutdown = cacheShutdown;
  held.xCreate = cacheCreate;
  held.xCachesize = cacheCachesize;
  held.xPagecount = cachePagecount;
  held.xFetch = cacheFetch;
  held.xUnpin = cacheUnpin;
  held.xRekey = cacheRekey;
  held.xTruncate = cacheTruncate;
  held.xDestroy = cacheDestroy;
  held.xShrink = cacheShrink;
  if (sqlite3_config(SQLITE_CONFIG_PCACHE2, &held) != SQLITE_OK) return false;
  hardLimit = limitBytes;
  return true;
}

long long sqliteHeapCounted() { return counted.load(std::memory_order_relaxed); }

bool sqliteHeapNearlyFull() {
  return hardLimit > 0 && counted.load(std::memory_order_relaxed) > hardLimit / 4;
}
