// The allocator under SQLite (sqlite_heap.h): what SQLite holds is counted
// on whatever thread it is freed, never passes the hard limit, and comes
// back to where it was once it is all freed.  A program of its own: the
// allocator is put in place before SQLite starts.
#include "sqlite_heap.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace {

const long long kLimit = 8 << 20;

// Before main, and so before anything starts SQLite.
const bool installed = installSqliteHeap(kLimit);

// Every thread may keep up to two steps in credit; the test's threads
// are gone when it compares, so only the main thread's remain.
const long long kSlack = 2 * kHeapStep;

TEST(SqliteHeap, IsInstalledBeforeSqliteStarts) {
  ASSERT_TRUE(installed);
  ASSERT_EQ(sqlite3_initialize(), SQLITE_OK);
  // SQLite's own counting, and its mutex, are off.
  EXPECT_EQ(sqlite3_memory_used(), 0);
}

TEST(SqliteHeap, AStatementPastTheLimitFailsAndItsMemoryComesBack) {
  long long start = sqliteHeapCounted();
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "create table t (b blob)", nullptr, nullptr, nullptr), SQLITE_OK);
  // Twenty MiB of pages that an in-memory database can't give up.
  int rc = sqlite3_exec(db,
                        "with recursive n(i) as (select 1 union all select i + 1 from n "
                        "where i < 200) insert into t select randomblob(100000) from n",
                        nullptr, nullptr, nullptr);
  EXPECT_EQ(rc, SQLITE_NOMEM);
  EXPECT_LE(sqliteHeapCounted(), kLimit);
  sqlite3_close(db);
  EXPECT_LE(sqliteHeapCounted(), start + kSlack);
}

TEST(SqliteHeap, AllocationsStopAtTheLimitAndGoOnOnceSomeAreFreed) {
  std::vector<void *> held;
  for (long long tries = 0; tries < 2 * kLimit / (64 << 10); tries++) {
    void *p = sqlite3_malloc(64 << 10);
    if (!p) break;
    held.push_back(p);
    ASSERT_LE(sqliteHeapCounted(), kLimit);
  }
  // Nearly all of the limit was there to be had.
  EXPECT_GE((long long)held.size() * (64 << 10), kLimit - (1 << 20));
  EXPECT_TRUE(sqliteHeapNearlyFull());
  void *grown = sqlite3_realloc(held.back(), 4 << 20);
  EXPECT_EQ(grown, nullptr); // the block it was asked to grow is kept
  sqlite3_free(held.back());
  held.pop_back();
  void *again = sqlite3_malloc(32 << 10);
  EXPECT_NE(again, nullptr);
  sqlite3_free(again);
  for (void *p : held) sqlite3_free(p);
  EXPECT_FALSE(sqliteHeapNearlyFull());
}

// A page cache allowed more than the limit (64 MiB) reading a file of
// twice the limit: past a quarter of the limit the cache reuses its
// pages rather than taking new ones, so the scan goes through.
TEST(SqliteHeap, APageCacheLargerThanTheLimitReusesItsPagesNearIt) {
  char dir[] = "/tmp/sqlite-heap-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/big.db";
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "pragma cache_size = -65536; create table t (b blob); "
                         "with recursive n(i) as (select 1 union all select i + 1 from n "
                         "where i < 4000) insert into t select randomblob(4000) from n",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "pragma cache_size = -65536", nullptr, nullptr, nullptr);
  EXPECT_EQ(sqlite3_exec(db, "select sum(length(b)) from t", nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  EXPECT_LE(sqliteHeapCounted(), kLimit / 2);
  sqlite3_close(db);
  unlink(path.c_str());
  rmdir(dir);
}

// Blocks made, grown and shrunk on some threads and freed on others: the
// count comes back once every block is freed and the threads have ended.
TEST(SqliteHeap, BlocksFreedOnOtherThreadsAreCountedBack) {
  long long start = sqliteHeapCounted();
  const int kThreads = 8, kBlocks = 500;
  std::vector<std::vector<void *>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([t, &made] {
      for (int i = 0; i < kBlocks; i++) {
        void *p = sqlite3_malloc(16 + (i * 37 + t) % 2000);
        if (p && i % 3 == 0) p = sqlite3_realloc(p, 16 + (i * 91) % 3000);
        if (p) made[(size_t)t].push_back(p);
      }
    });
  for (std::thread &th : threads) th.join();
  threads.clear();
  EXPECT_GT(sqliteHeapCounted(), start + kThreads * kSlack);
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([t, &made] {
      for (void *p : made[(size_t)(t + 1) % kThreads]) sqlite3_free(p);
    });
  for (std::thread &th : threads) th.join();
  EXPECT_LE(sqliteHeapCounted(), start + kSlack);
  EXPECT_GE(sqliteHeapCounted(), start - kSlack);
}

} // namespace
