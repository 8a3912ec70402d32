// The dialect's aggregates and set conditions end to end: sum, count, min
// and max with the types their result columns are described with, group
// by with and without collate nocase, an aggregate in order by, in lists
// and between with their literals checked against the column's type, and
// collate nocase in a condition.
#include "statement_steps.h"
#include "test_server.h"

#include "dbclient.h"

#include <gtest/gtest.h>


#include <string>
#include <vector>

namespace {

using teststeps::Step;

// Runs SQL through the client library against a server of its own for each test and compares the
// answers with literal text. SetUp starts the server, points the client at it and selects urlDB,
// in that order, since msqlConnect is given no server name. The tests then create their tables and
// go through steps on that one connection, where later steps rely on the rows earlier ones left. A
// result is written with | between fields and ; between rows, and -1 stands for a refused
// statement.
class AggregateDialect : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(srv.start()) << srv.log();
    testsrv::useServer(srv);
    sock = msqlConnect(nullptr);
    ASSERT_GE(sock, 0) << msqlErrMsg;
    ASSERT_EQ(msqlSelectDB(sock, "urlDB"), 0) << msqlErrMsg;
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped early, and sock is then still -1.
    if (sock >= 0) msqlClose(sock);
  }
  // The rows of a select joined as Step::expect has them; the field types
  // and lengths into *fields ("INT/4,CHAR/40").
  std::string rows(const std::string &sql, int *rc, std::string *err,
                   std::string *fields = nullptr) {
    return teststeps::rowsOf(sock, sql, rc, err, fields);
  }
  void run(const std::vector<Step> &steps) { teststeps::runSteps(sock, steps); }
  testsrv::TestServer srv;
  int sock = -1;
};

// Forms that the two engines once answered apart, each with the one
// answer both give now (this suite runs on each).
TEST_F(AggregateDialect, FormsTheEnginesOnceAnsweredApart) {
  run({
      {"create table t (n int, s char(8), r real)", 0, ""},
      {"insert into t (n, s, r) values (1, 'b', 9007199254740992), (2, 'B', -0.0), "
       "(3, 'a', 1.5)",
       3, ""},
      // A group compared without case shows, and is ordered by, the least
      // of its spellings.
      {"select s, count(*) from t group by s collate nocase order by s", 2, "B|2;a|1"},
      {"select count(*) from t group by s collate nocase order by s desc", 2, "1;2"},
      // A distinct select is ordered by what it shows.
      {"select distinct s from t order by n", -1,
       "Field 'n' must be one of the selected fields"},
      {"select distinct s from t order by s", 3, "B;a;b"},
      // collate nocase is for texts, in an index as anywhere.
      {"create index i on t (n collate nocase)", -1, "Field 'n' is not a text"},
      {"create index i on nosuch (n)", -1, "Unknown table 'nosuch'"},
      {"create index i on t (x)", -1, "Unknown field 'x'"},
      // A whole number past 2^53 meets a real as its nearest double.
      {"select n from t where r = 9007199254740993", 1, "1"},
      {"select n from t where r in (9007199254740993)", 1, "1"},
      // A real zero keeps no sign.
      {"select r from t where n = 2", 1, "0.0"},
      // Both sides of a case-blind comparison of two columns are folded.
      {"update t set s = 'A' where n = 3", 1, ""},
      {"insert into t (n, s) values (4, 'a')", 1, ""},
      {"create table u (p char(8), q char(8))", 0, ""},
      {"insert into u (p, q) values ('x', 'X'), ('x', 'y')", 2, ""},
      {"select p, q from u where p collate nocase = q", 1, "x|X"},
      {"delete from u where q collate nocase = p", 1, ""},
      {"select q from u", 1, "y"},
      // A sum past what its type holds is refused, whole numbers past 64
      // bits (money in cents) and reals past a double.
      {"create table big (m money, r real, u uint)", 0, ""},
      {"insert into big (m, r, u) values (90000000000000000, 1e308, 4294967295), "
       "(90000000000000000, 1e308, 4294967295)",
       2, ""},
      {"select sum(u) from big", 1, "8589934590"},
      {"select sum(m) from big", -1, "Sum out of range"},
      {"select sum(r) from big", -1, "Sum out of range"},
      {"select count(*) from big group by u order by sum(m)", -1, "Sum out of range"},
  });
}

// The rows are chosen so that each aggregate can be worked out by hand. The NULL price of 'b' is
// left out of count(price), giving 3, and of the sum, 1.25 + 2.5 + 0.01 = 3.76. sum(u) is
// 8000000001, more than a uint column can hold. Grouping with collate nocase joins 'a' and 'A',
// hence the counts 2;1;1, while min(name) is 'A' because capitals sort before small letters. Both
// spellings pass the case-blind unique index since their days differ.
TEST_F(AggregateDialect, SumsCountsAndGroups) {
  run({
      {"create table hits (name char(40) not null, day date not null, n int, "
       "price money, w real, u uint)",
       0, ""},
      {"create unique index hits_key on hits (name collate nocase, day)", 0, ""},
      {"select count(*), sum(n), min(day), max(name) from hits", 1, "0|NULL|NULL|NULL"},
      {"insert into hits (name, day, n, price, w, u) values "
       "('a', '2024-01-01', 1, 1.25, 0.5, 4000000000), "
       "('A', '2024-01-02', 2, 2.5, 0.25, 4000000000), "
       "('b', '2024-01-31', 10, NULL, NULL, 1), "
       "('c', '2024-02-01', 100, 0.01, 1, 0)",
       4, ""},
      {"select count(*), count(price), sum(n), sum(price), sum(w), sum(u) from hits", 1,
       "4|3|113|3.76|1.75|8000000001"},
      {"select min(day), max(day), min(price), max(w), min(name) from hits", 1,
       "2024-01-01|2024-02-01|0.01|1.0|A"},
      // Spellings told apart, or not.
      {"select name, sum(n) from hits group by name order by name", 4,
       "A|2;a|1;b|10;c|100"},
      {"select count(*) from hits group by name collate nocase order by count(*) desc", 3,
       "2;1;1"},
      {"select min(name), sum(n), max(day) from hits group by name collate nocase "
       "order by sum(n) desc limit 2",
       2, "c|100|2024-02-01;b|10|2024-01-31"},
      {"select day, count(*) from hits where day between '2024-01-01' and '2024-01-31' "
       "group by day order by day desc",
       3, "2024-01-31|1;2024-01-02|1;2024-01-01|1"},
      // In lists, between and collate nocase.
      {"select name from hits where name in ('a', 'c') order by name", 2, "a;c"},
      {"select name from hits where name collate nocase in ('A', 'C') order by name", 3,
       "A;a;c"},
      {"select name from hits where name collate nocase = 'B'", 1, "b"},
      {"select name from hits where name collate nocase >= 'B' order by name", 2, "b;c"},
      {"select n from hits where n not in (1, 2) and day not between '2024-01-02' and "
       "'2024-01-30' order by n",
       2, "10;100"},
      {"select n from hits where price in (1.25, 0.01) order by n", 2, "1;100"},
      {"select n from hits where n between 2 and 10 order by n", 2, "2;10"},
      // Refused, with the column named.
      {"select sum(name) from hits", -1, "Field 'name' holds no numbers"},
      {"select sum(day) from hits", -1, "Field 'day' holds no numbers"},
      {"select n from hits where n in (1, 'two')", -1, "Literal value for 'n' is wrong type"},
      {"select n from hits where name in ('a', 2)", -1, "Literal value for 'name' is wrong type"},
      {"select n from hits where n between 'a' and 'b'", -1, "Literal value for 'n'"},
      {"select n from hits where n collate nocase = 1", -1, "Field 'n' is not a text"},
      {"select n from hits group by n collate nocase", -1, "Field 'n' is not a text"},
      {"select sum(nosuch) from hits", -1, "Unknown field"},
      {"select name, sum(n) from hits", -1, "Field 'name' must be in the group by"},
  });
}

// Covers how a computed column is described: count as INT, sum, min and max by the type of the
// column they read. The sum of a uint is described as INT, and min of a char(8) keeps the length
// 8.
TEST_F(AggregateDialect, ResultColumnsAreDescribedByTheirColumnsTypes) {
  run({
      {"create table m (k char(8), n int, u uint, p money, r real, d date)", 0, ""},
      {"insert into m values ('x', 1, 2, 3.5, 0.5, '2024-05-01')", 1, ""},
  });
  int rc;
  std::string err, fields;
  EXPECT_EQ(rows("select count(*), sum(n), sum(u), sum(p), sum(r), max(d), min(k), "
                 "max(p) from m",
                 &rc, &err, &fields),
            "1|1|2|3.50|0.5|2024-05-01|x|3.50");
  // Comes before the check of the types, so that a refused select shows the server's reason.
  ASSERT_EQ(rc, 1) << err;
  // One entry for each item of the select list, in its order.
  EXPECT_EQ(fields,
            "INT/4,INT/4,INT/4,MONEY/4,REAL/8,DATE/4,CHAR/8,MONEY/4");
  // The grouping column itself keeps its declared type and length beside the count.
  EXPECT_EQ(rows("select k, count(*) from m group by k", &rc, &err, &fields), "x|1");
  EXPECT_EQ(fields, "CHAR/8,INT/4");
}

// Three times 4294967295, the largest uint, is 12884901885. A sum kept in 32 bits would wrap to
// 4294967293, so the two cannot be confused.
TEST_F(AggregateDialect, SumsOfWholeNumbersAreExactBeyondThirtyTwoBits) {
  std::string values;
  // The separator is left out before the first row, giving "(4294967295), (4294967295),
  // (4294967295)".
  for (int i = 0; i < 3; i++) values += std::string(i ? ", " : "") + "(4294967295)";
  // The temporary string behind c_str() lives until the end of this whole expression, and so
  // through the call of run. Steps built in an earlier statement could not rely on that pointer.
  run({{"create table huge (v uint)", 0, ""},
       {("insert into huge (v) values " + values).c_str(), 3, ""},
       {"select sum(v) from huge", 1, "12884901885"}});
}

} // namespace
