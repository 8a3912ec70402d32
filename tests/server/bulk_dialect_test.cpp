// The dialect's bulk and transaction forms end to end: inserts of several
// rows, upserts, "c = c + N" with its overflow check, greatest(), case-blind
// unique indexes, and begin/commit/rollback, including a transaction that
// its client leaves open.
#include "statement_steps.h"
#include "test_server.h"

#include "dbclient.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using teststeps::Step;

// Drives the write side of the dialect through real client connections to a server started anew
// for each test. The main connection comes from SetUp, and tests about transactions open more
// through open(), because what one client may see of another's work needs two. Steps run in order
// and build on each other's rows; after a refused statement a select often follows to show that
// nothing was written. Connections a test opens itself are its own to close.
class BulkDialect : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(srv.start()) << srv.log();
    sock = open();
  }
  void TearDown() override {
    if (sock >= 0) msqlClose(sock);
  }
  // Points the client at this server before connecting, as msqlConnect is given no name. It uses
  // EXPECT because ASSERT cannot be used in a function that returns a value, so a failed
  // connection comes back as a negative number.
  int open() {
    testsrv::useServer(srv);
    int s = msqlConnect(nullptr);
    EXPECT_GE(s, 0) << msqlErrMsg;
    EXPECT_EQ(msqlSelectDB(s, "urlDB"), 0) << msqlErrMsg;
    return s;
  }
  void run(const std::vector<Step> &steps, int on = -1) {
    // A negative on stands for the main connection.
    teststeps::runSteps(on < 0 ? sock : on, steps);
  }
  testsrv::TestServer srv;
  int sock = -1;
};

// The large upsert meets three stored rows and one new one, and its result of 4 counts both kinds.
// 'A' adds 10 to the 1 of 'a', giving 11, and keeps the later stored time; 'b' makes 2 + 5 = 7;
// 'C' makes 3 + 1 = 4 and fills the NULL time; 'e' is inserted. With do nothing a skipped row is
// not counted, so 'A' and 'd' together give 1. Later, 'x' precedes a row that fails and must not
// be found afterwards.
TEST_F(BulkDialect, InsertsOfSeveralRowsAndUpserts) {
  run({
      {"create table hits (name char(40) not null, n int, last char(19))", 0, ""},
      {"create unique index hits_name on hits (name collate nocase)", 0, ""},
      {"insert into hits (name, n, last) values ('a', 1, '2024-01-01 00:00:00'), "
       "('B', 2, '2024-01-02 00:00:00'), ('c', 3, NULL)",
       3, ""},
      {"select name, n from hits order by name", 3, "B|2;a|1;c|3"},
      // Case-blind uniqueness: 'A' is 'a'.
      {"insert into hits (name, n) values ('A', 9)", -1, "Non unique value"},
      {"insert into hits (name, n) values ('A', 9), ('d', 4) on conflict (name) do nothing",
       1, ""},
      {"select name, n from hits where name = 'd'", 1, "d|4"},
      {"insert into hits (name, n, last) values ('A', 10, '2023-12-31 00:00:00'), "
       "('b', 5, '2024-02-01 00:00:00'), ('C', 1, '2024-03-01 00:00:00'), "
       "('e', 7, '2024-01-05 00:00:00') on conflict (name) do update set "
       "n = n + excluded.n, last = greatest(last, excluded.last)",
       4, ""},
      // Counts added, the stored spelling kept, the time never going back,
      // and a NULL time taken over.
      {"select name, n, last from hits order by n", 5,
       "c|4|2024-03-01 00:00:00;d|4|NULL;B|7|2024-02-01 00:00:00;"
       "e|7|2024-01-05 00:00:00;a|11|2024-01-01 00:00:00"},
      {"insert into hits (name, n) values ('e', 1) on conflict (name) do update set "
       "n = excluded.n, last = '2030-01-01 00:00:00'",
       1, ""},
      {"select n, last from hits where name = 'e'", 1, "1|2030-01-01 00:00:00"},
      // Every row as long as the first; all of the statement or nothing.
      {"insert into hits (name, n) values ('x', 1), ('y')", -1, "Wrong number of values"},
      {"insert into hits (name, n) values ('x', 1), ('y', 2, 3)", -1, "Wrong number of values"},
      {"insert into hits (name, n) values ('x', 1), ('a', 2)", -1, "Non unique value"},
      {"insert into hits (name, n) values ('x', 1), ('y', 'two')", -1, "Literal value for 'n'"},
      {"select name from hits where name = 'x'", 0, ""},
      {"insert into hits (name, n) values ('x', 1) on conflict (n) do nothing", -1,
       "The fields of 'on conflict'"},
      {"insert into hits (name, n) values ('x', 1) on conflict (name) do update set n = m + 1",
       -1, "Syntax error near 'm'"},
      {"insert into hits (name, n) values ('x', 1) on conflict (name) do update set "
       "n = n + excluded.nosuch",
       -1, "Unknown field"},
  });
}

// Steps up to each bound and then one past it. For n, 2147483646 + 1 is the last value that fits;
// downwards, 5 - 10 = -5, then -5 - 2147483643 = -2147483648, and one less is refused. For u the
// bounds are 4294967295 and 0, so 1 - 2 fails. When the update of all rows fails because of 'a',
// row 'b' stays 5 although 6 would fit. A subtraction is refused with the same 'n + N' wording.
TEST_F(BulkDialect, ArithmeticIsCheckedForOverflow) {
  run({
      {"create table c (k char(5), n int, u uint, r real, t char(5))", 0, ""},
      {"insert into c (k, n, u, r, t) values ('a', 2147483646, 1, 1.5, 'x'), "
       "('b', 5, 4294967294, 0, 'y'), ('z', NULL, NULL, 0, 'z')",
       3, ""},
      {"update c set n = n + 1 where k = 'a'", 1, ""},
      {"select n from c where k = 'a'", 1, "2147483647"},
      // One row would pass the bound: the statement fails and writes nothing.
      {"update c set n = n + 1", -1, "Value of 'n + N' out of range"},
      {"select k, n from c order by k", 3, "a|2147483647;b|5;z|NULL"},
      {"update c set n = n - 10 where k = 'b'", 1, ""},
      {"update c set n = n - 2147483643 where k = 'b'", 1, ""},
      {"update c set n = n - 1 where k = 'b'", -1, "Value of 'n + N' out of range"},
      {"select n from c where k = 'b'", 1, "-2147483648"},
      {"update c set u = u + 1 where k = 'b'", 1, ""},
      {"update c set u = u + 1 where k = 'b'", -1, "Value of 'u + N' out of range"},
      {"update c set u = u - 2 where k = 'a'", -1, "Value of 'u + N' out of range"},
      {"select k, u from c order by k", 3, "a|1;b|4294967295;z|NULL"},
      {"update c set r = r + 1", -1, "Field 'r' holds no whole numbers"},
      {"update c set t = t + 1", -1, "Field 't' holds no whole numbers"},
      {"update c set n = n + 1.5", -1, "Only a whole number"},
      {"update c set n = n + 'one'", -1, "Only a whole number"},
      {"update c set n = k + 1", -1, "Syntax error near 'k'"},
      {"update c set t = greatest(t, 'xx')", 3, ""},
      {"select k, t from c order by k", 3, "a|xx;b|y;z|z"},
      {"update c set t = greatest(k, 'xx')", -1, "Syntax error near 'k,'"},
  });
}

// 'Q' and 'q' are stored while no index exists. The last step reuses the name d_name, which shows
// that the refused statements left no index behind, and succeeds because the spellings differ when
// case counts.
TEST_F(BulkDialect, CaseBlindIndexRefusesExistingDuplicates) {
  run({
      {"create table d (name char(10))", 0, ""},
      {"insert into d (name) values ('Q'), ('q')", 2, ""},
      {"create unique index d_name on d (name collate nocase)", -1, "Non unique value"},
      {"create unique index d_name on d (name collate binary)", -1, "Unknown collation"},
      {"create unique index d_name on d (name)", 0, ""},
  });
}

TEST_F(BulkDialect, TransactionsCommitAndRollBack) {
  // A second client, needed to show that uncommitted rows are visible only to the connection that
  // wrote them.
  int other = open();
  ASSERT_GE(other, 0);
  run({
      {"create table t (n int)", 0, ""},
      {"commit", -1, "No transaction is open"},
      {"rollback", -1, "No transaction is open"},
      {"begin", 0, ""},
      {"begin", -1, "A transaction is open already"},
      {"insert into t (n) values (1), (2)", 2, ""},
      // A failing statement leaves the transaction open.
      {"insert into t (n) values ('x')", -1, "Literal value"},
      {"insert into nosuch (n) values (1)", -1, "Unknown table"},
      {"insert into t (n) values (3)", 1, ""},
      {"select n from t order by n", 3, "1;2;3"},
  });
  // Not seen elsewhere before the commit.
  run({{"select n from t", 0, ""}}, other);
  run({{"commit", 0, ""}});
  run({{"select n from t order by n", 3, "1;2;3"}}, other);
  // The words work and transaction are optional after the verbs. The delete reports 3 rows, and
  // the rollback brings all of them back.
  run({
      {"begin work", 0, ""},
      {"delete from t", 3, ""},
      {"rollback transaction", 0, ""},
      {"select n from t order by n", 3, "1;2;3"},
  });
  // TearDown closes only sock.
  msqlClose(other);
}

// What a select says of unique indexes follows the schema that is there:
// an index made or dropped in a transaction counts only once it is
// committed, for this connection and the others, and an upsert may lean
// on a unique index at once.
TEST_F(BulkDialect, UniqueIndexesCountAsTheSchemaIsAfterCommitAndRollback) {
  int other = open();
  ASSERT_GE(other, 0);
  // A select in words not sent before, so that nothing kept of an earlier
  // one answers for it.
  int asked = 0;
  auto unique = [&](int on) {
    teststeps::Reply r =
        teststeps::query(on, "select k from t where n > -" + std::to_string(++asked));
    EXPECT_EQ(r.rc, 1) << r.err;
    return r.fields.size() == 1 && (r.fields[0].flags & fieldFlagSecond) != 0;
  };
  run({{"create table t (k int, n int)", 0, ""},
       {"insert into t (k, n) values (1, 1)", 1, ""}});
  EXPECT_FALSE(unique(sock));
  EXPECT_FALSE(unique(other));
  run({{"begin", 0, ""}, {"create unique index tk on t (k)", 0, ""}});
  EXPECT_TRUE(unique(sock));
  EXPECT_FALSE(unique(other));
  run({{"rollback", 0, ""}});
  EXPECT_FALSE(unique(sock));
  EXPECT_FALSE(unique(other));
  run({{"begin", 0, ""}, {"create unique index tk on t (k)", 0, ""}, {"commit", 0, ""}});
  EXPECT_TRUE(unique(sock));
  EXPECT_TRUE(unique(other));
  run({{"begin", 0, ""}, {"drop index tk", 0, ""}});
  EXPECT_FALSE(unique(sock));
  run({{"rollback", 0, ""}});
  EXPECT_TRUE(unique(sock));
  EXPECT_TRUE(unique(other));
  // An upsert right after the index it needs, and right after it went.
  run({{"create table u (k int, n int)", 0, ""},
       {"insert into u (k, n) values (1, 1)", 1, ""},
       {"create unique index uk on u (k)", 0, ""},
       {"insert into u (k, n) values (1, 5) on conflict (k) do update set n = excluded.n",
        1, ""},
       {"select k, n from u", 1, "1|5"},
       {"drop index uk", 0, ""},
       {"insert into u (k, n) values (1, 6) on conflict (k) do update set n = excluded.n",
        -1, "The fields of 'on conflict' are not those of a unique index"}});
  msqlClose(other);
}

// Leaves a transaction open in two ways, by msqlClose and by the end of a process, and then
// requires a new one to start and commit. Rows 1 and 2 must both be missing at the end.
TEST_F(BulkDialect, TransactionOfAClientThatGoesIsRolledBack) {
  run({{"create table t (n int)", 0, ""}});
  // Closed politely, and gone without a word.
  int polite = open();
  run({{"begin", 0, ""}, {"insert into t (n) values (1)", 1, ""}}, polite);
  msqlClose(polite);
  // Text still buffered here would otherwise be copied into the child.
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child connects by itself, to the server that open() chose before the fork.
    int s = msqlConnect(nullptr);
    // A different exit code for each step tells the parent where the child failed.
    if (s < 0 || msqlSelectDB(s, "urlDB") < 0) _exit(2);
    if (msqlQuery(s, "begin") < 0) _exit(3);
    if (msqlQuery(s, "insert into t (n) values (2)") != 1) _exit(4);
    // Ends without commit or msqlClose, so the system closes the socket. _exit also skips exit
    // handlers and destructors, which would act on the child's copy of the fixture and its server.
    _exit(0);
  }
  int status = 0;
  // Once this returns the child is gone and its end of the connection closed, so the steps below
  // really start after the loss.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Without this check a child that never inserted its row would let the test pass for nothing.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The lock is free again: a new transaction starts and sees neither row.
  run({
      {"begin", 0, ""},
      {"select n from t", 0, ""},
      {"insert into t (n) values (3)", 1, ""},
      {"commit", 0, ""},
      {"select n from t", 1, "3"},
  });
}

} // namespace
