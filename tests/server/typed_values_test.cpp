// Typed values end to end: each type's accepted, refused and shown values
// through the client library, comparisons by type, the same select across
// changes of its table's columns, a database made before the types were
// kept, and the time limit of a statement.
#include "statement_steps.h"
#include "test_server.h"

#include "dbclient.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using teststeps::query;
using teststeps::Reply;

bool startsWith(const std::string &s, const std::string &prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

class TypedValues : public ::testing::Test {
 protected:
  void startWith(testsrv::ServerOptions o = testsrv::ServerOptions()) {
    srv.reset(new testsrv::TestServer(o));
    ASSERT_TRUE(srv->start()) << srv->log();
    connect("urlDB");
  }
  void connect(const char *db) {
    testsrv::useServer(*srv);
    sock = msqlConnect(nullptr);
    ASSERT_GE(sock, 0) << msqlErrMsg << "\n" << srv->log();
    ASSERT_EQ(msqlSelectDB(sock, db), 0) << msqlErrMsg << "\n" << srv->log();
  }
  void TearDown() override {
    if (sock >= 0) msqlClose(sock);
  }
  std::unique_ptr<testsrv::TestServer> srv;
  int sock = -1;
};

struct TypeCase {
  const char *column;  // of table v
  std::string literal; // as the statement writes it
  const char *shown;   // what a select shows, or the reason's start after
                       // "Literal value for '<column>' " when it is refused
  const char *again;   // the shown value as a literal for the where
};

// Each value goes in alone, comes back in its shown form, and that form
// finds it again; a refused one names its column and leaves nothing.
TEST_F(TypedValues, EachTypeAcceptsRefusesAndShows) {
  startWith();
  ASSERT_EQ(query(sock, "create table v (i int, u uint, r real, m money, "
                        "c char(3), x text(5), d date, t time)")
                .rc,
            0);
  const std::string page(8192, 'p');
  const TypeCase cases[] = {
      {"i", "2147483647", "2147483647", "2147483647"},
      {"i", "-2147483648", "-2147483648", "-2147483648"},
      {"i", "2147483648", "is out of range: int holds -2147483648 to 2147483647", ""},
      {"i", "-2147483649", "is out of range: int holds -2147483648 to 2147483647", ""},
      {"i", "1.5", "is wrong type", ""},
      {"i", "'5'", "is wrong type", ""},
      {"u", "4294967295", "4294967295", "4294967295"},
      {"u", "4294967296", "is out of range: uint holds 0 to 4294967295", ""},
      {"u", "-1.5", "is wrong type", ""},
      {"u", "-1", "is out of range: uint holds 0 to 4294967295", ""},
      {"r", "0.30000000000000004", "0.30000000000000004", "0.30000000000000004"},
      {"r", "123456789.123456789", "123456789.12345679", "123456789.12345679"},
      {"r", "1e20", "1e+20", "1e+20"},
      {"r", "-0.1", "-0.1", "-0.1"},
      {"r", "7", "7.0", "7.0"},
      {"r", "'x'", "is wrong type", ""},
      {"m", "12.345", "12.35", "12.35"},
      {"m", "-0.005", "-0.01", "-0.01"},
      {"m", "1.005", "1.01", "1.01"},
      {"m", "120", "120.00", "120"},
      {"m", "1e30", "is out of range for money", ""},
      {"c", "'abc'", "abc", "'abc'"},
      {"c", "'abcdef'", "is too long: 6 bytes, char(3) holds at most 3", ""},
      {"c", "5", "is wrong type", ""},
      {"x", "'a\\'b\\\\c'", "a'b\\c", "'a\\'b\\\\c'"},
      {"x", "'123456'", "is too long: 6 bytes, text(5) holds at most 5", ""},
      {"d", "'2019-03-01'", "2019-03-01", "'2019-03-01'"},
      {"d", "'2024-02-29'", "2024-02-29", "'2024-02-29'"},
      {"d", "'2019.10'", "is not a date", ""},
      {"d", "'2019-02-30'", "is not a date", ""},
      {"d", "'hello'", "is not a date", ""},
      {"d", "''", "is not a date", ""},
      {"d", "20190301", "is wrong type", ""},
      {"t", "'09:30:00'", "09:30:00", "'09:30:00'"},
      {"t", "'0930'", "is not a time", ""},
      {"t", "'25:99:99'", "is not a time", ""},
      {"t", "'24:00:00'", "is not a time", ""},
  };
  for (const TypeCase &c : cases) {
    std::string col = c.column;
    std::string what = col + " <- " + c.literal;
    Reply in = query(sock, "insert into v (" + col + ") values (" + c.literal + ")");
    bool refused = startsWith(c.shown, "is ");
    if (refused) {
      EXPECT_EQ(in.rc, -1) << what;
      EXPECT_TRUE(startsWith(in.err, "Literal value for '" + col + "' " + c.shown))
          << what << ": " << in.err;
      EXPECT_TRUE(query(sock, "select i from v").rows.empty()) << what;
      continue;
    }
    ASSERT_EQ(in.rc, 1) << what << ": " << in.err;
    EXPECT_EQ(query(sock, "select " + col + " from v").joined(), c.shown) << what;
    EXPECT_EQ(query(sock, "select " + col + " from v where " + col + " = " +
                              c.again)
                  .rows.size(),
              1u)
        << what;
    ASSERT_EQ(query(sock, "delete from v").rc, 1);
  }
  // The same checks hold for update, and for an insert without a column
  // list, whose values go to the columns in order.
  const std::pair<const char *, const char *> refused[] = {
      {"update v set d = '2019-02-30'", "Literal value for 'd' is not a date"},
      {"update v set c = 'abcd', i = 1", "Literal value for 'c' is too long"},
      {"insert into v values ('abc', 5, 'x', -7, 'a', 'b', '2019-01-01', '00:00:00')",
       "Literal value for 'i' is wrong type"},
      {"insert into v values (1, -5, 1, 1, 'a', 'b', '2019-01-01', '00:00:00')",
       "Literal value for 'u' is out of range"},
      {"insert into v values (1, 2, 3)", "Wrong number of values: 8 fields, 3 values"},
      {"insert into v (r) values (1e400)", "Number '1e400' out of range"},
      {"insert into v (i, i) values (7, 8)", "Field 'i' is named twice"},
      {"update v set i = 5, i = 6", "Field 'i' is named twice"},
  };
  ASSERT_EQ(query(sock, "insert into v values (1, 2, 3.5, 4, 'abc', 'de', "
                        "'2019-01-01', '12:00:00')")
                .rc,
            1);
  for (const auto &r : refused) {
    Reply rep = query(sock, r.first);
    EXPECT_EQ(rep.rc, -1) << r.first;
    EXPECT_TRUE(startsWith(rep.err, r.second)) << r.first << ": " << rep.err;
  }
  EXPECT_EQ(query(sock, "select * from v").joined(),
            "1|2|3.5|4.00|abc|de|2019-01-01|12:00:00");
  // NULL fits every type that is not "not null".
  ASSERT_EQ(query(sock, "update v set i = NULL, d = NULL, m = NULL").rc, 1);
  EXPECT_EQ(query(sock, "select i, d, m from v").joined(), "NULL|NULL|NULL");
}

TEST_F(TypedValues, ComparisonsKeepToTheTypes) {
  startWith();
  const char *setup[] = {
      "create table p (id int, d date, t time, m money, r real, c char(10))",
      "create table q (id int, m money, x int)",
      "insert into p (id, d, t, m, r, c) values (1, '2019-03-01', '09:30:00', "
      "12.345, 0.1, 'a%b')",
      "insert into p (id, d, t, m, r, c) values (2, '2020-07-15', '23:00:00', "
      "5, 2.5, 'axb')",
      "insert into q (id, m, x) values (1, 5, 5)",
      "insert into q (id, m, x) values (2, 0.1, 3)",
  };
  for (const char *s : setup) ASSERT_GE(query(sock, s).rc, 0) << s << ": " << msqlErrMsg;
  const struct {
    const char *sql;
    int rc;
    const char *expect; // rows, or the reason's start
  } steps[] = {
      // Dates and times compare as their text.
      {"select id from p where d < '2020'", 1, "1"},
      {"select id from p where d >= '2020-01-01' and t > '22'", 1, "2"},
      {"select id from p where d like '2019-%'", 1, "1"},
      // Money compares in cents; reals as the doubles they are.
      {"select id from p where m = 12.35", 1, "1"},
      {"select id from p where m = 12.345", 1, "1"},
      {"select id from p where m > 5", 1, "1"},
      {"select id from p where m = 5.00", 1, "2"},
      {"select id from p where r = 0.1", 1, "1"},
      {"select id from p where r < 1", 1, "1"},
      {"select id from p where id = 1.0", 1, "1"},
      // A pattern's backslash makes % literal.
      {"select id from p where c like 'a\\\\%b'", 1, "1"},
      {"select id from p where c like 'a%b' order by id", 2, "1;2"},
      // Money against another numeric column, in units.
      {"select id from q where m = x", 1, "1"},
      {"select id from q where x > m order by id", 1, "2"},
      {"select q.id from p, q where p.m = q.m", 1, "1"},
      // Across groups nothing compares.
      {"select id from p where id = '1'", -1, "Literal value for 'id' is wrong type"},
      {"select id from p where c = 5", -1, "Literal value for 'c' is wrong type"},
      {"select id from p where d = 20190301", -1, "Literal value for 'd' is wrong type"},
      {"select id from p where m like '1%'", -1, "Literal value for 'm' is wrong type"},
      {"select id from p where id = c", -1,
       "Field 'c' is wrong type for comparison with 'id'"},
      {"select id from p where d > r", -1,
       "Field 'r' is wrong type for comparison with 'd'"},
      // = NULL stays "is null".
      {"select id from p where c = NULL", 0, ""},
      {"select id from p where c <> null order by id", 2, "1;2"},
      // A name of both tables is ambiguous wherever it stands.
      {"select * from p, q order by id", -1, "Ambiguous field 'id'"},
      {"select * from p, q where m = 5", -1, "Ambiguous field 'm'"},
      {"select p.id from p, q order by p.id, q.id desc", 4, "1;1;2;2"},
      {"select p.id, x from p, q order by x, p.id", 4, "1|3;2|3;1|5;2|5"},
  };
  for (const auto &s : steps) {
    Reply r = query(sock, s.sql);
    EXPECT_EQ(r.rc, s.rc) << s.sql << "\n" << r.err;
    if (s.rc < 0)
      EXPECT_TRUE(startsWith(r.err, s.expect)) << s.sql << "\ngave: " << r.err;
    else
      EXPECT_EQ(r.joined(), s.expect) << s.sql;
  }
}

// A select asked again in the same words follows the table's columns as
// they are now: after the table was dropped and made again with other
// types, on this connection or on another, its values are typed against
// the new columns and its fields described with the new types.
TEST_F(TypedValues, TheSameSelectFollowsTheColumnsAsTheyAreNow) {
  startWith();
  int other = msqlConnect(nullptr);
  ASSERT_GE(other, 0) << msqlErrMsg;
  ASSERT_EQ(msqlSelectDB(other, "urlDB"), 0) << msqlErrMsg;
  const char *kByNumber = "select b from s where a = 1";
  const char *kByText = "select b from s where a = '1'";
  const struct {
    bool onOther;       // run on the second connection
    const char *sql;
    int rc;
    const char *expect; // rows, or the reason's start
    const char *fields; // a select's columns, "" for none checked
  } steps[] = {
      {false, "create table s (a int, b char(4))", 0, "", ""},
      {false, "insert into s values (1, 'x')", 1, "", ""},
      {false, kByNumber, 1, "x", "CHAR/4"},
      {false, kByNumber, 1, "x", "CHAR/4"},
      {false, kByText, -1, "Literal value for 'a' is wrong type", ""},
      {false, kByText, -1, "Literal value for 'a' is wrong type", ""},
      // Made again by this connection.
      {false, "drop table s", 0, "", ""},
      {false, kByNumber, -1, "Unknown table 's'", ""},
      {false, "create table s (a char(4), b int)", 0, "", ""},
      {false, "insert into s values ('1', 7)", 1, "", ""},
      {false, kByNumber, -1, "Literal value for 'a' is wrong type", ""},
      {false, kByText, 1, "7", "INT/4"},
      {false, kByText, 1, "7", "INT/4"},
      // Made again by the other connection.
      {true, "drop table s", 0, "", ""},
      {true, "create table s (a char(4), b money)", 0, "", ""},
      {true, "insert into s values ('1', 2.5)", 1, "", ""},
      {false, kByText, 1, "2.50", "MONEY/4"},
      {false, kByText, 1, "2.50", "MONEY/4"},
      {true, "drop table s", 0, "", ""},
      {true, "create table s (a int, b real)", 0, "", ""},
      {true, "insert into s values (1, 0.5)", 1, "", ""},
      {false, kByText, -1, "Literal value for 'a' is wrong type", ""},
      {false, kByNumber, 1, "0.5", "REAL/8"},
      {false, kByNumber, 1, "0.5", "REAL/8"},
  };
  for (const auto &s : steps) {
    int rc;
    std::string err, fields;
    std::string rows =
        teststeps::rowsOf(s.onOther ? other : sock, s.sql, &rc, &err, &fields);
    EXPECT_EQ(rc, s.rc) << s.sql << "\n" << err;
    if (s.rc < 0) {
      EXPECT_TRUE(startsWith(err, s.expect)) << s.sql << "\ngave: " << err;
    } else {
      EXPECT_EQ(rows, s.expect) << s.sql;
      if (*s.fields) {
        EXPECT_EQ(fields, s.fields) << s.sql;
      }
    }
  }
  msqlClose(other);
}

// The field descriptions give the declared types and lengths, also of the
// sample's url table, whose URLs and pages may be long.
TEST_F(TypedValues, LongUrlsAndPagesFitTheSample) {
  startWith();
  std::string url = "http://long.example/" + std::string(8192 - 20, 'u');
  ASSERT_EQ(query(sock, "insert into url (url_name, amount) values ('" + url +
                            "', 1)")
                .rc,
            1)
      << msqlErrMsg;
  Reply tooLong = query(sock, "insert into url (url_name) values ('" + url + "x')");
  EXPECT_EQ(tooLong.rc, -1);
  EXPECT_TRUE(startsWith(tooLong.err, "Literal value for 'url_name' is too long: "
                                      "8193 bytes, char(8192) holds at most 8192"))
      << tooLong.err;
  std::string page(131000, 'h');
  ASSERT_EQ(query(sock, "update url set f_html = '" + page +
                            "' where url_name = 'http://www.dr.dk/'")
                .rc,
            1);
  Reply back = query(sock, "select f_html from url where url_name = 'http://www.dr.dk/'");
  ASSERT_EQ(back.rows.size(), 1u);
  EXPECT_TRUE(back.rows[0] == page);
}

// A database file made the old way: plain SQLite tables with the dialect's
// declared types, holding what SQLite's affinity made of the values.
bool makeOldDatabase(const std::string &path) {
  sqlite3 *db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  const char *sql =
      "CREATE TABLE p (id int, name char(255), d date, t time, m money, "
      "r real, c char(3), big int, u uint, note text(100));"
      "CREATE UNIQUE INDEX p_id ON p (id);"
      "CREATE INDEX p_name ON p (name);"
      "INSERT INTO p VALUES (1, 'http://x.example/', '2019-03-01', '09:30:00', "
      "12.345, 0.1, 'abc', 5, 7, NULL);"
      "INSERT INTO p VALUES (2, 'it''s', '2019.10', '0930', 3, 31.5, "
      "'abcdef', 2147483648, 4294967295, 'n');"
      "CREATE TABLE empty (a int, b date);"
      "CREATE TABLE \"urlstatd$sequences\" (tab TEXT PRIMARY KEY, step "
      "INTEGER NOT NULL, value INTEGER NOT NULL);"
      "INSERT INTO \"urlstatd$sequences\" VALUES ('p', 2, 40);";
  bool ok = sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  // What affinity made of them.
  sqlite3_stmt *st = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "SELECT typeof(d), typeof(t), typeof(m) "
                                    "FROM p WHERE id = 2",
                                -1, &st, nullptr) == SQLITE_OK &&
       sqlite3_step(st) == SQLITE_ROW &&
       strcmp((const char *)sqlite3_column_text(st, 0), "real") == 0 &&
       strcmp((const char *)sqlite3_column_text(st, 1), "integer") == 0;
  sqlite3_finalize(st);
  sqlite3_close(db);
  return ok;
}

TEST_F(TypedValues, OldDatabaseIsConvertedOnceAndLosesNothing) {
  if (testsrv::onPostgresql())
    GTEST_SKIP() << "a database file of the untyped kind is the SQLite engine's alone";
  startWith();
  ASSERT_TRUE(makeOldDatabase(srv->dbDir() + "/old.db"));
  ASSERT_EQ(msqlSelectDB(sock, "old"), 0) << msqlErrMsg << "\n" << srv->log();
  // Every value as the old server showed it.
  const char *rows = "1|http://x.example/|2019-03-01|09:30:00|12.35|0.1|abc|5|7|NULL;"
                     "2|it's|2019.1|930|3.00|31.5|abcdef|2147483648|4294967295|n";
  Reply all = query(sock, "select * from p order by id");
  EXPECT_EQ(all.joined(), rows);
  // Columns whose values their type holds keep it; the others hold each
  // value as its text.
  const struct {
    int type, length, flags;
  } want[] = {{INT_TYPE, 4, 2},   {CHAR_TYPE, 255, 0}, {CHAR_TYPE, 10, 0},
              {CHAR_TYPE, 8, 0},  {MONEY_TYPE, 4, 0},  {REAL_TYPE, 8, 0},
              {CHAR_TYPE, 6, 0},  {CHAR_TYPE, 10, 0},  {UINT_TYPE, 4, 0},
              {TEXT_TYPE, 100, 0}};
  ASSERT_EQ(all.fields.size(), 10u);
  for (size_t i = 0; i < 10; i++) {
    EXPECT_EQ(all.fields[i].type, want[i].type) << i;
    EXPECT_EQ(all.fields[i].length, want[i].length) << i;
    EXPECT_EQ(all.fields[i].flags, want[i].flags) << i;
  }
  std::string log = srv->log();
  EXPECT_NE(log.find("database 'old': table 'p' converted to typed storage (2 rows)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("column 'd' (date) now char(10): 1 value that date does not "
                     "hold, e.g. '2019.1'"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("column 'c' (char(3)) now char(6)"), std::string::npos) << log;
  EXPECT_NE(log.find("table 'empty' converted to typed storage (0 rows)"),
            std::string::npos)
      << log;
  // The indexes and the sequence are still there; the values are typed now.
  ResultHandle *idx = msqlListIndex(sock, "p", "p_name");
  ASSERT_NE(idx, nullptr) << msqlErrMsg;
  EXPECT_EQ(idx->rowCount, 1);
  msqlFreeResult(idx);
  EXPECT_EQ(query(sock, "insert into p (id) values (1)").rc, -1);
  SequenceInfo *seq = msqlGetSequenceInfo(sock, "p");
  ASSERT_NE(seq, nullptr) << msqlErrMsg;
  EXPECT_EQ(seq->step, 2);
  EXPECT_EQ(seq->value, 40);
  EXPECT_EQ(query(sock, "select id from p where m = 12.35").joined(), "1");
  EXPECT_EQ(query(sock, "select id from p where d = '2019.1'").joined(), "2");
  EXPECT_EQ(query(sock, "insert into p (id, m, r) values (3, 0.125, 0.3)").rc, 1);
  EXPECT_EQ(query(sock, "select m, r from p where id = 3").joined(), "0.13|0.3");
  ResultHandle *tables = msqlListTables(sock);
  ASSERT_NE(tables, nullptr);
  EXPECT_EQ(tables->rowCount, 2); // p and empty
  msqlFreeResult(tables);

  // Once: a restart opens it as it is.
  msqlClose(sock);
  sock = -1;
  ASSERT_TRUE(srv->restart()) << srv->log();
  connect("old");
  EXPECT_EQ(query(sock, "select * from p where id < 3 order by id").joined(), rows);
  log = srv->log();
  size_t first = log.find("table 'p' converted");
  EXPECT_EQ(log.find("table 'p' converted", first + 1), std::string::npos) << log;
}

// A statement that runs past query_timeout is cancelled, rolled back, and
// the connection goes on.
TEST_F(TypedValues, StatementsOverTheTimeLimitAreCancelled) {
  testsrv::ServerOptions o;
  o.extraConfig = {"[system]", "query_timeout = 1"};
  startWith(o);
  ASSERT_EQ(query(sock, "create table pages (id int, n int, v text(131072))").rc, 0);
  // A pattern that fails only at its end makes the matcher compare each
  // start of the long text with the whole pattern: minutes of work.
  const std::string run(62000, 'a');
  const std::string slow = "'%" + run + "b'";
  ASSERT_EQ(query(sock, "insert into pages (id, n, v) values (1, 0, '" + run +
                            "b')")
                .rc,
            1);
  ASSERT_EQ(query(sock, "insert into pages (id, n, v) values (2, 0, '" +
                            std::string(125000, 'a') + "')")
                .rc,
            1);
  const char *reason = "Statement cancelled: it ran longer than query_timeout (1 s)";
  Reply r = query(sock, "select id from pages where v like " + slow);
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.err, reason);
  // Row 1 matches and is changed before row 2 runs out of time: the
  // statement is rolled back whole.
  r = query(sock, "update pages set n = 9 where v like " + slow);
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.err, reason);
  EXPECT_EQ(query(sock, "select id, n from pages order by id").joined(), "1|0;2|0");
  EXPECT_EQ(query(sock, "select id from pages where v like '%ab'").joined(), "1");
  EXPECT_NE(srv->log().find("statement cancelled after query_timeout (1 s)"),
            std::string::npos)
      << srv->log();
}

} // namespace
