// The allocator under SQLite (sqlite_heap.h): what SQLite holds is counted
// on whatever thread it is freed, never passes the hard limit, and comes
// back to where it was once it is all freed.  A program of its own: the
// allocator is put in place before SQLite starts.
#include "sqlite_heap.h"

#include "files.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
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

// The database file of a test, in a folder of its own.
std::string dbIn(const testfiles::TempDir &dir) { return dir.path() + "/t.db"; }

// The first column of the first row of sql, as text ("" when none).
std::string firstValue(sqlite3 *db, const char *sql) {
  sqlite3_stmt *st = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW &&
      sqlite3_column_text(st, 0))
    out = (const char *)sqlite3_column_text(st, 0);
  sqlite3_finalize(st);
  return out;
}

// The page cache under the ways SQLite moves, drops and evicts pages:
// pages moved to other numbers (auto_vacuum), the file cut short, a
// cache far smaller than the table, a database in memory whose pages have
// no other copy, a statement's pages spilled: the data reads back whole.
TEST(SqliteHeap, ThePageCacheKeepsEveryPageRightWhereverSqliteMovesIt) {
  struct Case {
    const char *name, *file, *setup;
  };
  const Case cases[] = {
      {"pages moved and the file cut", "file", "pragma auto_vacuum = full"},
      {"a vacuum", "file", ""},
      {"a cache of 10 pages", "file", "pragma cache_size = 10"},
      {"in memory", ":memory:", ""},
      {"in memory, a cache of 10 pages", ":memory:", "pragma cache_size = 10"},
      {"a write-ahead log", "file", "pragma journal_mode = wal; pragma cache_size = 10"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    testfiles::TempDir dir("/tmp/sqlite-heap-test");
    std::string path = strcmp(k.file, "file") == 0 ? dbIn(dir) : k.file;
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    std::string sql = std::string(k.setup) +
                      "; create table t (i integer primary key, b blob); "
                      "create index tb on t (b); "
                      "with recursive n(i) as (select 1 union all select i + 1 from n "
                      "where i < 3000) insert into t select i, randomblob(300) from n; "
                      "delete from t where i % 3 = 0; "
                      "update t set b = randomblob(200) where i % 5 = 0; "
                      "delete from t where i > 2500";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    if (strcmp(k.name, "a vacuum") == 0) {
      ASSERT_EQ(sqlite3_exec(db, "vacuum", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    EXPECT_EQ(firstValue(db, "pragma integrity_check"), "ok");
    EXPECT_EQ(firstValue(db, "select count(*) from t"), "1667");
    EXPECT_EQ(firstValue(db, "select sum(length(b)) from t"),
              std::to_string(1667 * 300 - 334 * 100));
    sqlite3_close(db);
  }
}

// One connection commits, another reads after each commit: the reader's
// cache is emptied each time (it can't know which pages changed) and
// must never answer from a page of before; the blocks it drops are used
// again, so the count stays where it was after the first rounds.
TEST(SqliteHeap, AReaderSeesEachCommitAndItsCacheTakesNoMoreMemoryForIt) {
  testfiles::TempDir dir("/tmp/sqlite-heap-test");
  sqlite3 *writer = nullptr, *reader = nullptr;
  ASSERT_EQ(sqlite3_open(dbIn(dir).c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer,
                         "pragma journal_mode = wal; create table t (k integer primary key, "
                         "n integer, pad blob); "
                         "with recursive n(i) as (select 1 union all select i + 1 from n "
                         "where i < 2000) insert into t select i, 0, randomblob(500) from n",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_open(dbIn(dir).c_str(), &reader), SQLITE_OK);
  long long settled = 0;
  for (int round = 1; round <= 300; round++) {
    std::string k = std::to_string(round % 2000 + 1);
    ASSERT_EQ(sqlite3_exec(writer, ("update t set n = n + 1 where k = " + k).c_str(), nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    ASSERT_EQ(firstValue(reader, ("select n from t where k = " + k).c_str()), "1")
        << "round " << round;
    ASSERT_EQ(firstValue(reader, "select sum(n) from t"), std::to_string(round));
    if (round == 20) settled = sqliteHeapCounted();
    if (round > 20) {
      ASSERT_LE(sqliteHeapCounted(), settled + kSlack) << "round " << round;
    }
  }
  sqlite3_close(reader);
  sqlite3_close(writer);
}

} // namespace
