// sqlite_heap.cpp - see sqlite_heap.h.
#include "sqlite_heap.h"

#include <malloc.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>
#include <vector>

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

// The page cache: one of its own for each of SQLite's caches, with no
// lock at all, where SQLite's own takes a process-wide mutex for every
// page it makes or frees.  A connection's cache is emptied each time
// another connection committed (SQLite then trusts none of its pages), so
// at many connections pages come and go all the time: the blocks of the
// pages dropped are kept for the pages read next, up to the cache's size.
// Like SQLite's own: a cache takes no new page beyond its size, reusing
// its least recently used unpinned one instead; past the soft limit each
// cache is held at the pages it has (no fewer than kFewestPages) until
// the count is below it again.  A cache is used by one connection at a
// time, as SQLite's own separate caches are, so nothing here is shared.
const int kFewestPages = 20;

struct Page {
  sqlite3_pcache_page page; // points into the block, past this header
  unsigned key = 0;
  bool pinned = false;
  Page *hashNext = nullptr;
  Page *lruPrev = nullptr, *lruNext = nullptr; // while unpinned (purgeable)
};

struct Cache {
  int szPage, szExtra;
  bool purgeable;
  int size = 0;      // the pages SQLite asked for (xCachesize)
  int most = 0;      // the pages it may hold now: size, or fewer when held
  bool held = false; // held at fewer pages than size
  int pages = 0, pinned = 0;
  std::vector<Page *> buckets; // by key, a power of two of them
  Page lru;                    // anchor: lru.lruNext the most recent
  Page *spare = nullptr;       // blocks of dropped pages, through hashNext
  int spares = 0;
};

Cache *cacheOf(sqlite3_pcache *p) { return reinterpret_cast<Cache *>(p); }
Page *pageOf(sqlite3_pcache_page *p) { return static_cast<Page *>(p->pExtra) - 1; }

Page **bucketOf(Cache *c, unsigned key) {
  return &c->buckets[key & (c->buckets.size() - 1)];
}

void lruUnlink(Page *p) {
  p->lruPrev->lruNext = p->lruNext;
  p->lruNext->lruPrev = p->lruPrev;
  p->lruPrev = p->lruNext = nullptr;
}

void hashUnlink(Cache *c, Page *p) {
  Page **at = bucketOf(c, p->key);
  while (*at != p) at = &(*at)->hashNext;
  *at = p->hashNext;
  p->hashNext = nullptr;
  c->pages--;
}

// Takes p out of the cache; its block is kept as a spare while the cache
// holds fewer than it may, and freed otherwise.
void drop(Cache *c, Page *p) {
  hashUnlink(c, p);
  if (p->pinned) c->pinned--;
  if (p->lruNext) lruUnlink(p);
  p->pinned = false;
  if (c->pages + c->spares < c->most) {
    p->hashNext = c->spare;
    c->spare = p;
    c->spares++;
  } else {
    sqlite3_free(p);
  }
}

void freeSpares(Cache *c) {
  while (c->spare) {
    Page *p = c->spare;
    c->spare = p->hashNext;
    sqlite3_free(p);
  }
  c->spares = 0;
}

// Drops unpinned pages, least recently used first, until the cache holds
// at most limit.
void evictTo(Cache *c, int limit) {
  while (c->pages > limit && c->lru.lruPrev != &c->lru) drop(c, c->lru.lruPrev);
}

void setMost(Cache *c, int most) {
  c->most = most;
  if (c->purgeable) evictTo(c, most);
  while (c->spare && c->pages + c->spares > c->most) {
    Page *p = c->spare;
    c->spare = p->hashNext;
    c->spares--;
    sqlite3_free(p);
  }
}

// More buckets once the pages outnumber them.  False when there is no
// memory for them: the pages then share the buckets there are.
bool growBuckets(Cache *c) {
  std::vector<Page *> old;
  try {
    std::vector<Page *> more(c->buckets.empty() ? 64 : c->buckets.size() * 2, nullptr);
    old.swap(c->buckets);
    c->buckets.swap(more);
  } catch (const std::bad_alloc &) {
    return !c->buckets.empty();
  }
  for (Page *p : old) {
    while (p) {
      Page *next = p->hashNext;
      Page **at = bucketOf(c, p->key);
      p->hashNext = *at;
      *at = p;
      p = next;
    }
  }
  return true;
}

int cacheInit(void *) { return SQLITE_OK; }

void cacheShutdown(void *) {}

sqlite3_pcache *cacheCreate(int szPage, int szExtra, int bPurgeable) {
  Cache *c = new (std::nothrow) Cache;
  if (!c) return nullptr;
  c->szPage = szPage;
  // SQLite's part of a page starts with a pointer; the page after it is
  // kept aligned.
  c->szExtra = ((szExtra < (int)sizeof(void *) ? (int)sizeof(void *) : szExtra) + 7) & ~7;
  c->purgeable = bPurgeable != 0;
  c->lru.lruPrev = c->lru.lruNext = &c->lru;
  return reinterpret_cast<sqlite3_pcache *>(c);
}

void cacheCachesize(sqlite3_pcache *p, int n) {
  Cache *c = cacheOf(p);
  c->size = n;
  c->held = false;
  setMost(c, n);
}

int cachePagecount(sqlite3_pcache *p) { return cacheOf(p)->pages; }

// A block for a new page: a spare, the least recently used unpinned page
// once the cache is full, or a new one.
Page *newPage(Cache *c) {
  if (c->purgeable && c->pages >= c->most && c->lru.lruPrev != &c->lru) {
    Page *p = c->lru.lruPrev;
    lruUnlink(p);
    hashUnlink(c, p);
    return p;
  }
  if (c->spare) {
    Page *p = c->spare;
    c->spare = p->hashNext;
    c->spares--;
    return p;
  }
  // The page's header, then SQLite's extra part, then the page itself
  // (pExtra right after the header, so pageOf finds the header).
  void *block = sqlite3_malloc64(sizeof(Page) + (size_t)c->szExtra + (size_t)c->szPage);
  if (!block) return nullptr;
  Page *p = new (block) Page;
  p->page.pExtra = p + 1;
  p->page.pBuf = static_cast<char *>(p->page.pExtra) + c->szExtra;
  return p;
}

sqlite3_pcache_page *cacheFetch(sqlite3_pcache *cache, unsigned key, int createFlag) {
  Cache *c = cacheOf(cache);
  if (!c->buckets.empty()) {
    for (Page *p = *bucketOf(c, key); p; p = p->hashNext) {
      if (p->key != key) continue;
      if (!p->pinned) {
        if (p->lruNext) lruUnlink(p);
        p->pinned = true;
        c->pinned++;
      }
      return &p->page;
    }
  }
  if (!createFlag) return nullptr;
  if (c->purgeable && c->size > kFewestPages) {
    bool full = sqliteHeapNearlyFull();
    if (full && !c->held) {
      if (c->pages < c->size) {
        setMost(c, c->pages > kFewestPages ? c->pages : kFewestPages);
        c->held = true;
      }
    } else if (!full && c->held) {
      setMost(c, c->size);
      c->held = false;
    }
  }
  // Without being pressed (createFlag 1), no page beyond nine tenths of
  // the cache pinned: SQLite then writes out dirty pages to free some.
  if (createFlag == 1 && c->purgeable && c->pinned >= c->most - c->most / 10) return nullptr;
  if (c->pages >= (int)c->buckets.size() && !growBuckets(c)) return nullptr;
  Page *p = newPage(c);
  if (!p) return nullptr;
  p->key = key;
  p->pinned = true;
  c->pinned++;
  Page **at = bucketOf(c, key);
  p->hashNext = *at;
  *at = p;
  c->pages++;
  // SQLite takes a page whose first pointer is null as new to it.
  memset(p->page.pExtra, 0, sizeof(void *));
  return &p->page;
}

void cacheUnpin(sqlite3_pcache *cache, sqlite3_pcache_page *page, int discard) {
  Cache *c = cacheOf(cache);
  Page *p = pageOf(page);
  if (discard || (c->purgeable && c->pages > c->most)) {
    drop(c, p);
    return;
  }
  p->pinned = false;
  c->pinned--;
  if (!c->purgeable) return; // kept until truncated: there is no other copy
  p->lruNext = c->lru.lruNext;
  p->lruPrev = &c->lru;
  c->lru.lruNext->lruPrev = p;
  c->lru.lruNext = p;
}

void cacheRekey(sqlite3_pcache *cache, sqlite3_pcache_page *page, unsigned, unsigned to) {
  Cache *c = cacheOf(cache);
  Page *p = pageOf(page);
  // A page kept under the new key is unpinned, and goes.
  for (Page *q = *bucketOf(c, to); q; q = q->hashNext) {
    if (q->key == to && q != p) {
      drop(c, q);
      break;
    }
  }
  hashUnlink(c, p);
  p->key = to;
  Page **at = bucketOf(c, to);
  p->hashNext = *at;
  *at = p;
  c->pages++;
}

// Drops every page from key limit on, pinned or not.
void cacheTruncate(sqlite3_pcache *cache, unsigned limit) {
  Cache *c = cacheOf(cache);
  for (Page *&head : c->buckets) {
    Page **at = &head;
    while (*at) {
      Page *p = *at;
      if (p->key < limit) {
        at = &p->hashNext;
        continue;
      }
      drop(c, p); // unlinks p from *at
    }
    if (c->pages == 0) break;
  }
}

void cacheDestroy(sqlite3_pcache *cache) {
  Cache *c = cacheOf(cache);
  for (Page *head : c->buckets) {
    while (head) {
      Page *next = head->hashNext;
      sqlite3_free(head);
      head = next;
    }
  }
  freeSpares(c);
  delete c;
}

// As much as can go: the spares and every unpinned page.
void cacheShrink(sqlite3_pcache *cache) {
  Cache *c = cacheOf(cache);
  freeSpares(c);
  int most = c->most;
  c->most = 0; // dropped pages are not kept as spares
  evictTo(c, 0);
  c->most = most;
}

} // namespace

bool installSqliteHeap(long long limitBytes) {
  // SQLite's own counting is what takes its memory mutex on each call.
  if (sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) != SQLITE_OK ||
      sqlite3_config(SQLITE_CONFIG_MALLOC, &kMethods) != SQLITE_OK)
    return false;
  static sqlite3_pcache_methods2 held;
  held.iVersion = 1;
  held.pArg = nullptr;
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
