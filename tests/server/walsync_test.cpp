// The commit sync left for later (walsync.h): only the sync of a commit
// on a thread that armed a DeferredSync is left out, and what the commit
// wrote is there for other connections at once.
#include "walsync.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

class WalSync : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(registerWalSyncVfs());
    char templ[] = "/tmp/walsync-test-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
    path = dir + "/t.db";
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              kWalSyncVfs),
              SQLITE_OK);
    ASSERT_EQ(run(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; "
                      "PRAGMA wal_autocheckpoint=0; CREATE TABLE t (n INT)"),
              SQLITE_OK);
  }
  void TearDown() override {
    DeferredSync::disarm();
    sqlite3_close(db);
    for (const char *end : {"", "-wal", "-shm"}) unlink((path + end).c_str());
    rmdir(dir.c_str());
  }
  static int run(sqlite3 *on, const char *sql) {
    return sqlite3_exec(on, sql, nullptr, nullptr, nullptr);
  }
  // A commit of one row, with sync armed when it is not null.
  int commit(DeferredSync *sync) {
    if (sync) sync->arm();
    int rc = run(db, "INSERT INTO t VALUES (1)");
    DeferredSync::disarm();
    return rc;
  }
  long long rowsSeenByAnother() {
    sqlite3 *other = nullptr;
    sqlite3_open_v2(path.c_str(), &other, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(other, "SELECT count(*) FROM t", -1, &st, nullptr);
    long long n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(other);
    return n;
  }
  std::string dir, path;
  sqlite3 *db = nullptr;
};

TEST_F(WalSync, OnlyTheCommitSyncOfAnArmedThreadIsLeftOut) {
  struct Case {
    const char *what;
    bool armed;
    bool leftOut;
  } cases[] = {
      {"armed", true, true},
      {"not armed", false, false},
      {"armed again", true, true},
  };
  long long rows = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DeferredSync sync;
    ASSERT_EQ(commit(c.armed ? &sync : nullptr), SQLITE_OK);
    rows++;
    EXPECT_EQ(sync.fd >= 0, c.leftOut);
    // There for another connection before the sync left out is done.
    EXPECT_EQ(rowsSeenByAnother(), rows);
    EXPECT_EQ(sync.finish(), SQLITE_OK);
    EXPECT_LT(sync.fd, 0);
  }
}

} // namespace
