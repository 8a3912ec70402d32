// The engine's own guards, below the translator: whatever SQL text reached
// a client's SQLite connection, it could not leave the database.
#include "client_conn.h"
#include "database.h"
#include "registry.h"
#include "settings.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <ctype.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace {

int removeEntry(const char *path, const struct stat *, int, struct FTW *) {
  remove(path);
  return 0;
}

class EngineSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/urlstatd-engine-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
    settings.dbDir = dir;
    settings.readOnly = false;
    std::string error;
    db = openDatabase("safety", true, &conn, &error);
    ASSERT_NE(db, nullptr) << error;
    conn.db = db;
    ASSERT_EQ(run("CREATE TABLE t (a int)"), SQLITE_OK);
  }
  void TearDown() override {
    closeDatabase(&conn);
    settings.readOnly = false;
    nftw(dir.c_str(), removeEntry, 8, FTW_DEPTH | FTW_PHYS);
  }
  // Result of preparing and stepping sql as a client statement.
  int run(const char *sql) {
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    if (rc == SQLITE_OK && st) {
      rc = sqlite3_step(st);
      if (rc == SQLITE_DONE || rc == SQLITE_ROW) rc = SQLITE_OK;
    }
    sqlite3_finalize(st);
    return rc;
  }
  std::string dir;
  ClientConn conn;
  sqlite3 *db = nullptr;
};

TEST_F(EngineSafety, ReachingBeyondTheDatabaseIsRefused) {
  std::string outside = dir + "/outside.db";
  std::string attach = "ATTACH DATABASE '" + outside + "' AS o";
  std::string vacuum = "VACUUM INTO '" + outside + "'";
  const std::string refused[] = {
      attach,
      "DETACH DATABASE main",
      "PRAGMA journal_mode=DELETE",
      "PRAGMA writable_schema=ON",
      "SELECT load_extension('libnothing')",
      "SELECT readfile('/etc/passwd')",
      "SELECT sqlite_version()",
      vacuum,
      "CREATE TRIGGER tr AFTER INSERT ON t BEGIN DELETE FROM t; END",
      "CREATE VIEW v AS SELECT * FROM t",
      "CREATE TEMP TABLE x (a int)",
      "BEGIN",
      "UPDATE sqlite_master SET sql = 'x'",
  };
  for (const std::string &sql : refused)
    EXPECT_NE(run(sql.c_str()), SQLITE_OK) << sql;
  struct stat sb;
  EXPECT_NE(stat(outside.c_str(), &sb), 0) << "a file appeared outside";
  // The dialect's own statements still run.
  EXPECT_EQ(run("INSERT INTO t VALUES (1)"), SQLITE_OK);
  EXPECT_EQ(run("SELECT a FROM t WHERE msql_clike(a, '1')"), SQLITE_OK);
}

TEST_F(EngineSafety, ReadOnlyRefusesWritesInTheEngineToo) {
  settings.readOnly = true;
  EXPECT_NE(run("INSERT INTO t VALUES (1)"), SQLITE_OK);
  EXPECT_NE(run("CREATE TABLE u (a int)"), SQLITE_OK);
  EXPECT_NE(run("DROP TABLE t"), SQLITE_OK);
  EXPECT_EQ(run("SELECT * FROM t"), SQLITE_OK);
}

// The server's own statements pass the guards that hold a client's back,
// and only while they are prepared and stepped.  A table-valued pragma is
// authorized when it is stepped, which is why the step is covered too.
TEST_F(EngineSafety, InternalStatementsAloneLiftTheGuards) {
  const char *sql = "SELECT name FROM pragma_table_info('t')";
  EXPECT_NE(run(sql), SQLITE_OK);
  Statement st = internalStatement(&conn, sql);
  ASSERT_TRUE(st.ok()) << sqlite3_errmsg(db);
  EXPECT_FALSE(conn.internal);
  EXPECT_EQ(st.step(), SQLITE_ROW);
  EXPECT_EQ(st.text(0), "a");
  EXPECT_EQ(st.step(), SQLITE_DONE);
  EXPECT_FALSE(conn.internal);
  Statement plain(db, sql);
  EXPECT_EQ(plain.step(), SQLITE_AUTH);
  // Without a database nothing is prepared.
  ClientConn none;
  Statement nothing = internalStatement(&none, sql);
  EXPECT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.step(), SQLITE_MISUSE);
}

// The statement clock stops SQLite's own work too, not only the pattern
// matcher: a join of three copies of a table of 2000 rows would take many
// minutes.
TEST_F(EngineSafety, StatementClockStopsALongStatement) {
  ASSERT_EQ(internalStatement(&conn, "BEGIN").step(), SQLITE_DONE);
  {
    Statement fill(db, "INSERT INTO t VALUES (?1)");
    for (int i = 1; i <= 2000; i++) {
      fill.bindInt64(1, i);
      ASSERT_EQ(fill.step(), SQLITE_DONE) << sqlite3_errmsg(db);
      fill.reset();
    }
  }
  ASSERT_EQ(internalStatement(&conn, "COMMIT").step(), SQLITE_DONE);
  startStatementClock(1);
  int rc = run("SELECT x.a FROM t AS x, t AS y, t AS z WHERE x.a + y.a + z.a < 0");
  bool timedOut = statementTimedOut();
  stopStatementClock();
  EXPECT_EQ(rc, SQLITE_INTERRUPT) << sqlite3_errmsg(db);
  EXPECT_TRUE(timedOut);
  // Without a limit, and for the next statement, nothing is stopped.
  startStatementClock(0);
  EXPECT_EQ(run("SELECT a FROM t WHERE a = 5"), SQLITE_OK);
  EXPECT_FALSE(statementTimedOut());
  stopStatementClock();
}

TEST(DatabaseName, OnlyLettersDigitsUnderscores) {
  struct {
    std::string name;
    bool ok;
  } cases[] = {{"urlDB", true},
               {"a", true},
               {"db_2", true},
               {std::string(64, 'x'), true},
               {std::string(65, 'x'), false},
               {"", false},
               {"../x", false},
               {"a/b", false},
               {".", false},
               {"a b", false},
               {"a.db", false},
               {std::string("a\0b", 3), false}};
  for (const auto &c : cases) EXPECT_EQ(validDatabaseName(c.name), c.ok) << c.name;
}

} // namespace

// The server's NOCASE collation orders texts exactly as SQLite's own:
// the same sign for every pair, so that an index made by either is in
// order for both.
TEST(NocaseCollation, OrdersAsSqlitesOwn) {
  auto sqlites = [](const std::string &a, const std::string &b) {
    int n = (int)std::min(a.size(), b.size());
    int r = sqlite3_strnicmp(a.data(), b.data(), n);
    return r != 0 ? r : (int)a.size() - (int)b.size();
  };
  auto sign = [](int r) { return (r > 0) - (r < 0); };
  const char alphabet[] = {'a', 'A', 'b', 'Z', 'z', '/', '.', '0', '\0', '\x7f',
                           '\x80', '\xe6', '\xc6', '_', '@', '[', '`', '{'};
  unsigned long long x = 0x2545F4914F6CDD1DULL;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  for (int i = 0; i < 200000; i++) {
    std::string a, b;
    size_t shared = next() % 40, la = next() % 12, lb = next() % 12;
    for (size_t k = 0; k < shared; k++) a += alphabet[next() % sizeof alphabet];
    b = a;
    // The same text in other letter cases, and different endings.
    for (char &c : b)
      if (next() % 3 == 0 && isalpha((unsigned char)c)) c ^= 0x20;
    for (size_t k = 0; k < la; k++) a += alphabet[next() % sizeof alphabet];
    for (size_t k = 0; k < lb; k++) b += alphabet[next() % sizeof alphabet];
    ASSERT_EQ(sign(nocaseCompare(nullptr, (int)a.size(), a.data(), (int)b.size(), b.data())),
              sign(sqlites(a, b)))
        << i;
  }
}
