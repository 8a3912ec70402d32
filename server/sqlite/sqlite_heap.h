// sqlite_heap.h - the allocator under SQLite: the system's malloc, with
// what SQLite holds counted against the server's sqlite_heap_limit
// without a lock, and SQLite's own counting (a process-wide mutex taken
// on every allocation and free) turned off; and a page cache in place of
// SQLite's (which takes a process-wide mutex for every page it makes or
// frees), with no lock, keeping the blocks of the pages it drops for the
// next ones, and with the soft limit that SQLite's counting gave it.
//
// Counting: each thread holds a small credit of bytes taken from one
// process-wide count (an atomic) in steps of kHeapStep; its allocations
// draw on the credit and its frees add to it, and it gives back what it
// holds beyond two steps.  The count, credits included, never passes the
// hard limit: an allocation that would pass it fails, and SQLite's
// statement with it ("out of memory").  So the limit is exact for what
// SQLite holds, less at most two steps per thread held in credit; a
// thread gives its credit back when it ends.
//
// The soft limit (a quarter of the hard one), which SQLite no longer sees
// without its counting: above it (sqliteHeapNearlyFull) each page cache
// stops growing and reuses its own pages, as SQLite's page cache does
// under its own soft limit.
//
// Threading: installSqliteHeap once, before SQLite starts (main); every
// other function from any thread.
#ifndef SERVER_SQLITE_HEAP_H
#define SERVER_SQLITE_HEAP_H

#include <stddef.h>

// The bytes a thread takes from the process-wide count at once.
const long long kHeapStep = 16 << 10;

// Puts the allocator and the page cache under SQLite with a hard limit of
// limitBytes (0: no limit).  False when SQLite has started already and
// refused them.
bool installSqliteHeap(long long limitBytes);
// The bytes counted now: what SQLite holds plus the threads' credits.
long long sqliteHeapCounted();
// Whether the count is above a quarter of the hard limit.
bool sqliteHeapNearlyFull();

#endif // SERVER_SQLITE_HEAP_H
