// The PostgreSQL engine (pgengine.h) request by request, and its session
// layer (pgsession.h), against a fresh database of the private cluster:
// the replies are those the SQLite engine gives, a connection that
// PostgreSQL closed costs no request, a statement lost on the way says
// what became of it, and the password never shows.
#include "client_conn.h"
#include "framing.h"
#include "pg_test_db.h"
#include "pgengine.h"
#include "pgsession.h"
#include "settings.h"
#include "spinwait.h"
#include "statement.h"
#include "storage.h"

#include <gtest/gtest.h>

#include <string.h>
#include <libpq-fe.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <future>
#include <thread>
#include <vector>

namespace {

// One client of the engine: its requests' replies come back over a
// socket pair, one packet a line.
class Client {
 public:
  // Both conn_.fd and conn_.out.fd are the same end of the pair, so what a handler sends through
  // conn_ arrives at peer_. peer_ is non-blocking because replies() reads until nothing is left:
  // on a blocking socket its last recv would wait forever, since the other end stays open.
  Client() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    conn_.fd = fds[0];
    conn_.out.fd = fds[0];
    conn_.user = "root";
    conn_.transport = Transport::Unix;
    peer_ = fds[1];
    fcntl(peer_, F_SETFL, O_NONBLOCK);
  }
  ~Client() {
    close(conn_.fd);
    close(peer_);
  }
  ClientConn *conn() { return &conn_; }

  // The packets that the handler sent, each as a line.
  std::string replies() {
    // Packets may still sit in the output buffer, so they are flushed before the reading starts;
    // otherwise the loop could find the socket empty and return too little.
    conn_.out.flush();
    std::string all, payload, why;
    while (true) {
      char probe;
      // Peeking takes no byte away, so readPacket still sees the packet from its start and is
      // called only when there is something to read. An empty socket gives -1 here and ends the
      // loop.
      if (recv(peer_, &probe, 1, MSG_PEEK) != 1) break;
      if (readPacket(peer_, &payload, &why) != 1) break;
      all += payload;
      // A payload that lacks its newline gets one and a payload that has one gets no second, so
      // "0:" and "0:\n" both read back as "0:\n".
      if (all.empty() || all.back() != '\n') all += '\n';
    }
    return all;
  }
  // Each counted as a request of this thread, as the server's are.
  std::string select(const std::string &db) {
    {
      // The inner scope ends the request before its replies are read, so busy spans the
      // statement's work and not the test's own reading.
      RequestInProgress busy;
      selectDatabaseChecked(&conn_, db);
    }
    return replies();
  }
  std::string query(const std::string &q) {
    {
      RequestInProgress busy;
      runStatementChecked(&conn_, q);
    }
    return replies();
  }

 private:
  ClientConn conn_;
  int peer_ = -1;
};

// Googletest builds a new fixture for each test, so each starts on its own testpg::Database, and a
// name such as 'shop' can't be left over from another test. settings lives outside the fixture and
// keeps its values between tests, which is why SetUp fills it anew.
class PgEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test's body from running, so the bodies may take a working
    // cluster for granted.
    if (!db.available()) GTEST_SKIP() << db.why();
    std::string error;
    ASSERT_TRUE(setDefaultSettings(&settings, &error)) << error;
    settings.backend = "postgresql";
    settings.pgConninfo = db.conninfo();
    // pgPrepareServer is handed no connection string, so settings must hold the one of this test's
    // database before the call.
    ASSERT_TRUE(pgPrepareServer(&error)) << error;
    // The requests go through the statement path, as the server's do.
    const StorageEngine *engine = findStorage("postgresql", &error);
    ASSERT_NE(engine, nullptr) << error;
    // The select() and query() of a Client depend on this choice of engine; the tests also call pg
    // functions directly, for requests such as creating or dropping a database.
    useStorage(engine);
  }
  // Each Client's session ends with its connection.
  testpg::Database db;
};

// Both spellings that libpq accepts are tried: key=value pairs and a URI. The URI comes back as
// pairs, which is why "user=me" is looked for although the input says "me:". A string that can't
// be parsed is replaced whole, because there is no telling where in it a password stands.
TEST(PgSessionText, ThePasswordNeverShows) {
  std::string shown = redactedConninfo("host=/run/pg dbname=u password=s3cret user=me");
  EXPECT_EQ(shown.find("s3cret"), std::string::npos) << shown;
  EXPECT_NE(shown.find("password=********"), std::string::npos) << shown;
  EXPECT_NE(shown.find("dbname=u"), std::string::npos) << shown;
  shown = redactedConninfo("postgresql://me:s3cret@/u?host=/run/pg");
  EXPECT_EQ(shown.find("s3cret"), std::string::npos) << shown;
  EXPECT_NE(shown.find("user=me"), std::string::npos) << shown;
  EXPECT_EQ(redactedConninfo("host='unclosed"), "(unreadable connection string)");
}

// The rows fit four questions asked in this order: was the commit acknowledged (Done), had it been
// reached (Unknown), was a transaction open (RolledBack), and otherwise NotDone. So a COMMIT cut
// off before it was sent whole, {true, true, false, false}, is still known to be rolled back,
// while the same COMMIT once sent is not.
TEST(PgSessionText, ALostStatementIsNotDoneRolledBackUnknownOrDone) {
  struct Case {
    const char *what;
    PgAttempt attempt; // inTransaction, commits, reachedCommit, acknowledged
    PgOutcome outcome;
    // How the reason must begin, or null for Done, where nothing was lost and no reason is asked
    // for.
    const char *reasonStart;
  };
  const Case cases[] = {
      {"a read", {false, false, false, false}, PgOutcome::NotDone, "Not done: "},
      {"a write refused or lost before its commit", {false, true, false, false},
       PgOutcome::NotDone, "Not done: "},
      {"a statement of an open transaction", {true, false, false, false},
       PgOutcome::RolledBack, "Rolled back: "},
      {"a write lost while committing", {false, true, true, false}, PgOutcome::Unknown,
       "Outcome unknown: "},
      {"a COMMIT lost once sent", {true, true, true, false}, PgOutcome::Unknown,
       "Outcome unknown: "},
      {"a COMMIT not sent whole", {true, true, false, false}, PgOutcome::RolledBack,
       "Rolled back: "},
      {"a commit acknowledged before the loss", {true, true, true, true},
       PgOutcome::Done, nullptr},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(pgLostOutcome(c.attempt), c.outcome) << c.what;
    if (!c.reasonStart) continue;
    std::string why = pgLostReason(c.outcome, "server closed the connection");
    // rfind with position 0 can match only at the very start, so this checks a prefix without
    // searching the rest of the text.
    EXPECT_EQ(why.rfind(c.reasonStart, 0), 0u) << c.what << ": " << why;
    EXPECT_NE(why.find("server closed the connection"), std::string::npos) << why;
  }
}

// A double needs up to 17 significant digits to read back as the same value, hence
// 0.10000000000000001 for 0.1. The integer is -2^32, which doesn't fit in 32 bits, so a narrowing
// on the way would show.
TEST(PgSessionText, ParametersReadBackAsTheSameValues) {
  sqlx::Value v;
  v.kind = sqlx::Value::Real;
  v.r = 0.1;
  EXPECT_EQ(pgParamText(v), "0.10000000000000001");
  EXPECT_EQ(pgParamType(v), 701u);
  v.kind = sqlx::Value::Int;
  v.i = -4294967296LL;
  EXPECT_EQ(pgParamText(v), "-4294967296");
  EXPECT_EQ(pgParamType(v), 20u);
  v.kind = sqlx::Value::Null;
  EXPECT_EQ(pgParamType(v), 0u);
}

TEST_F(PgEngine, DatabasesAreCreatedSelectedListedAndDropped) {
  Client c;
  EXPECT_EQ(c.select("nosuch"), "-1:Unknown database 'nosuch'\n");
  pgCreateDatabase(c.conn(), "shop");
  EXPECT_EQ(c.replies(), "0:\n");
  pgCreateDatabase(c.conn(), "shop");
  EXPECT_EQ(c.replies(), "-1:Database 'shop' exists\n");
  pgCreateDatabase(c.conn(), "bad name");
  EXPECT_NE(c.replies().find("Bad database name"), std::string::npos);
  pgListDatabases(c.conn());
  // Each name comes with its length before it, "4:shop", and "-100:" ends the list. The refused
  // 'bad name' and the second 'shop' must have left nothing behind for this to hold.
  EXPECT_EQ(c.replies(), "4:shop\n-100:\n");
  EXPECT_EQ(c.select("shop"), "0:\n");
  // The client drops the database that it has selected itself: its own selection doesn't count as
  // use, unlike that of another client.
  pgDropDatabase(c.conn(), "shop");
  EXPECT_EQ(c.replies(), "0:\n");
  pgListDatabases(c.conn());
  EXPECT_EQ(c.replies(), "-100:\n");
}

TEST_F(PgEngine, ValuesShowAsOnSqlite) {
  Client c;
  pgCreateDatabase(c.conn(), "v");
  c.replies();
  ASSERT_EQ(c.select("v"), "0:\n");
  // One field of each type, so that a single row shows how each is stored and written back. The
  // values of int and uint below are the ends of their ranges: -2147483648 and 4294967295.
  EXPECT_EQ(c.query("create table t (i int, u uint, m money, r real, s char(5), d date)"),
            "0:\n");
  // A doubled quote is no escape in this dialect: 'ab' ends at the second quote and the parser
  // stops at what follows. The same text with a backslash before the quote, in the next statement,
  // is taken and reads back as ab'c.
  EXPECT_EQ(c.query("insert into t values (-2147483648, 4294967295, 12.345, 3, 'ab''c', "
                    "'2024-02-29')"),
            "-1:Syntax error near ''c','\n");
  EXPECT_EQ(c.query("insert into t values (-2147483648, 4294967295, 12.345, 3, 'ab\\'c', "
                    "'2024-02-29')"),
            "1:\n");
  // The four fields not named are left null, so the select below has to carry nulls beside values.
  EXPECT_EQ(c.query("insert into t (i, r) values (7, 0.1)"), "1:\n");
  std::string all = c.query("select * from t");
  // The reply opens with the number of fields, itself a counted text: "1:6" is one character, 6.
  EXPECT_EQ(all.substr(0, 4), "1:6\n");
  EXPECT_NE(all.find("-2147483648"), std::string::npos) << all;
  EXPECT_NE(all.find("12.35"), std::string::npos) << all;  // money, half away from zero
  EXPECT_NE(all.find("3.0"), std::string::npos) << all;    // a whole real keeps ".0"
  EXPECT_NE(all.find("0.1"), std::string::npos) << all;
  EXPECT_NE(all.find("ab'c"), std::string::npos) << all;
  // The literal is one above the largest int. It is refused by name and range rather than wrapped
  // or cut.
  EXPECT_EQ(c.query("insert into t (i) values (2147483648)"),
            "-1:Literal value for 'i' is out of range: int holds -2147483648 to 2147483647\n");
  // Seven characters for a char(5): the text is refused, not shortened.
  EXPECT_EQ(c.query("insert into t (s) values ('toolong')").substr(0, 3), "-1:");
  // PostgreSQL's texts can't hold a NUL byte: refused, never cut.
  EXPECT_EQ(c.query(std::string("insert into t (s) values ('a\0b')", 32)),
            "-1:A text with a NUL byte can't be kept on this server\n");
  // 2023 is no leap year, so this day doesn't exist, whereas 2024-02-29 was accepted above.
  EXPECT_EQ(c.query("insert into t (d) values ('2023-02-29')").substr(0, 3), "-1:");
}

// PostgreSQL by itself puts nulls last in ascending order and promises no order among ties or
// without "order by", so the engine has to ask for all of this. The rows go in as b, n, a, c, d so
// that insertion order differs from both sorted orders.
TEST_F(PgEngine, NullsComeFirstAscendingAndTiesKeepTheirOrder) {
  Client c;
  pgCreateDatabase(c.conn(), "o");
  c.replies();
  ASSERT_EQ(c.select("o"), "0:\n");
  c.query("create table t (k int, name char(10))");
  for (const char *row : {"(2, 'b')", "(null, 'n')", "(1, 'a')", "(2, 'c')", "(1, 'd')"})
    ASSERT_EQ(c.query(std::string("insert into t values ") + row), "1:\n");
  std::string asc = c.query("select name from t order by k");
  // The null n leads, then a and d (both 1) and b and c (both 2), each pair in the order of
  // insertion. Only the part before "-100:" is compared, since more follows the rows in a reply.
  EXPECT_EQ(asc.substr(0, asc.find("-100:")), "1:1\n1:n\n1:a\n1:d\n1:b\n1:c\n") << asc;
  std::string desc = c.query("select name from t order by k desc");
  // This is not the ascending reply reversed: b still precedes c and a still precedes d, because
  // ties keep their insertion order in either direction.
  EXPECT_EQ(desc.substr(0, desc.find("-100:")), "1:1\n1:b\n1:c\n1:a\n1:d\n1:n\n") << desc;
  std::string plain = c.query("select name from t");
  EXPECT_EQ(plain.substr(0, plain.find("-100:")), "1:1\n1:b\n1:n\n1:a\n1:c\n1:d\n") << plain;
}

TEST_F(PgEngine, LikeEscapesAndClikeFoldsAsciiOnly) {
  Client c;
  pgCreateDatabase(c.conn(), "l");
  c.replies();
  ASSERT_EQ(c.select("l"), "0:\n");
  c.query("create table t (s char(20))");
  // Backslashes pass through two readers, C++ and the statement's own quoting: four in the source
  // are two in the statement and one in the stored text, so the third value is A followed by one
  // backslash. The last one is an accented word in UTF-8, with a capital first letter.
  for (const char *v : {"'50%'", "'50x'", "'A\\\\'", "'ABC'", "'\xc3\x89t\xc3\xa9'"})
    ASSERT_EQ(c.query(std::string("insert into t values (") + v + ")"), "1:\n");
  // The pattern reaches the matching as 50\%, a literal percent sign, so '50%' matches and, in the
  // next check, '50x' doesn't.
  EXPECT_NE(c.query("select s from t where s like '50\\\\%'").find("50%"), std::string::npos);
  EXPECT_EQ(c.query("select s from t where s like '50\\\\%'").find("50x"), std::string::npos);
  // A pattern that ends in a lone backslash matches a backslash.
  EXPECT_NE(c.query("select s from t where s like 'A\\\\'").find("A\\"), std::string::npos);
  EXPECT_NE(c.query("select s from t where s clike 'abc'").find("ABC"), std::string::npos);
  // The accented capital must not match its small letter. The whole reply can't be searched for a
  // "t" simply, as what follows the rows may hold one, so its position is compared with that in a
  // reply without rows. A match would show at index 8, after "1:1\n", the length and a two-byte
  // letter; without rows the first ten characters are "1:1\n-100:\n" and hold no t.
  EXPECT_EQ(c.query("select s from t where s clike '\xc3\xa9t\xc3\xa9'").find("t"),
            c.query("select s from t where s clike 'nothing'").find("t"));
}

TEST_F(PgEngine, ArithmeticUpsertsAndRowCounts) {
  Client c;
  pgCreateDatabase(c.conn(), "a");
  c.replies();
  ASSERT_EQ(c.select("a"), "0:\n");
  c.query("create table url (url_name char(100) not null, amount int)");
  EXPECT_EQ(c.query("create unique index u on url (url_name)"), "0:\n");
  EXPECT_EQ(c.query("insert into url values ('a', 1), ('b', 2147483647)"), "2:\n");
  EXPECT_EQ(c.query("insert into url values ('a', 5)"),
            "-1:Non unique value for unique index on url.url_name\n");
  EXPECT_EQ(c.query("insert into url (amount) values (5)"),
            "-1:Field url.url_name cannot be null\n");
  EXPECT_EQ(c.query("update url set amount = amount + 1 where url_name = 'a'"), "1:\n");
  // Row a could be raised, but b already stands at 2147483647, so the whole statement is refused
  // and a keeps the 2 it got from the update before.
  EXPECT_EQ(c.query("update url set amount = amount + 1"),
            "-1:Value of 'amount + N' out of range: a sum outside -2147483648 "
            "to 2147483647\n");
  // PostgreSQL refuses an upsert that would change one row twice in a single statement, yet 'c'
  // comes twice here and has to work: it is inserted with 1 and then raised by 2 to 3, while a
  // goes from 2 to 12. The count is that of the rows given, 3.
  EXPECT_EQ(c.query("insert into url values ('a', 10), ('c', 1), ('c', 2) on conflict "
                    "(url_name) do update set amount = amount + excluded.amount"),
            "3:\n");
  std::string r = c.query("select url_name, amount from url order by url_name");
  EXPECT_EQ(r.substr(0, r.find("-100:")), "1:2\n1:a2:12\n1:b10:2147483647\n1:c1:3\n") << r;
  // amount has no unique index, so there is nothing for the conflict clause to refer to.
  EXPECT_EQ(c.query("insert into url values ('a', 1) on conflict (amount) do nothing"),
            "-1:The fields of 'on conflict' are not those of a unique index\n");
  // This takes a (12) and b (2147483647) and leaves c (3).
  EXPECT_EQ(c.query("delete from url where amount > 5"), "2:\n");
}

// An upsert of several rows runs as one statement while no two rows meet
// one key, and otherwise as a statement per row: the same rows, counts
// and refusals either way, the literal its rows share (in do update)
// bound once for all, and a refusal undoing every row.
TEST_F(PgEngine, UpsertsOfSeveralRowsAnswerAsRowByRow) {
  // The index on name ignores case, so 'x' and 'X' meet in one key: x goes in with 1, X raises it
  // to 3, and the first spelling stays. With do nothing, 'q' and 'Q' count once, so three rows
  // answer 2. A null name is refused even with do nothing, because the clause covers conflicts of
  // the key and not missing values.
  struct Case {
    const char *before; // the rows before, as values of an insert
    const char *statement;
    const char *reply;
    const char *after; // the rows (name, n) by name, each "name=n;" (n ~ for null)
  } cases[] = {
      {"('a', 1)", "insert into k values ('a', 5), ('b', 7) on conflict (name) do update set n = n + 100",
       "2:\n", "a=101;b=7;"},
      {"('a', 1)", "insert into k values ('x', 1), ('X', 2), ('a', 3) on conflict (name) do update set n = n + excluded.n",
       "3:\n", "a=4;x=3;"},
      {"('a', 2147483647)", "insert into k values ('b', 1), ('a', 1) on conflict (name) do update set n = n + excluded.n",
       "-1:Value of 'n + N' out of range: a sum outside -2147483648 to 2147483647\n",
       "a=2147483647;"},
      {"('a', 1)", "insert into k values ('q', 1), ('Q', 2), ('r', 3) on conflict (name) do nothing", "2:\n",
       "a=1;q=1;r=3;"},
      // Values that PostgreSQL's arrays quote, a null beside numbers, a
      // field null in every row.
      {"('a', 1)", "insert into k values ('q\"u', 1), ('b\\\\s', 2), ('{x,y}', null), ('NULL', 4), "
                   "('', 5), ('A', 6) on conflict (name) do update set n = excluded.n",
       "6:\n", "=5;NULL=4;a=6;b\\s=2;q\"u=1;{x,y}=~;"},
      {"('a', 1)", "insert into k values ('b', null), ('c', null) on conflict (name) do nothing",
       "2:\n", "a=1;b=~;c=~;"},
      // Without on conflict: all of the rows or none.
      {"('a', 1)", "insert into k values ('b', 2), ('c', 3)", "2:\n", "a=1;b=2;c=3;"},
      {"('a', 1)", "insert into k values ('b', 2), ('B', 3)",
       "-1:Non unique value for unique index on k.name\n", "a=1;"},
      {"('a', 1)", "insert into k values ('b', 2), (null, 3)",
       "-1:Field k.name cannot be null\n", "a=1;"},
      {"('a', 1)", "insert into k values ('b', 2), (null, 3) on conflict (name) do nothing",
       "-1:Field k.name cannot be null\n", "a=1;"},
  };
  Client c;
  pgCreateDatabase(c.conn(), "u");
  c.replies();
  ASSERT_EQ(c.select("u"), "0:\n");
  for (const Case &k : cases) {
    SCOPED_TRACE(k.statement);
    // In the first round there is no table yet and the reply is an error, which is ignored; later
    // it clears the rows of the case before.
    c.query("drop table k");
    ASSERT_EQ(c.query("create table k (name char(20) not null, n int)"), "0:\n");
    ASSERT_EQ(c.query("create unique index kn on k (name collate nocase)"), "0:\n");
    c.query(std::string("insert into k values ") + k.before);
    EXPECT_EQ(c.query(k.statement), k.reply);
    std::string rows = c.query("select name, n from k order by name");
    std::string want = "1:2\n";
    // Turns the short form into the reply's lines: "a=101;" becomes "1:a3:101", and n given as ~
    // becomes the null mark "-2:", which keeps a null apart from the text NULL (4:NULL). The first
    // = and ; end the parts, so names in the table above must contain neither.
    for (const char *p = k.after; *p;) {
      const char *eq = strchr(p, '='), *end = strchr(p, ';');
      std::string name(p, eq), n(eq + 1, end);
      want += std::to_string(name.size()) + ":" + name +
              (n == "~" ? "-2:" : std::to_string(n.size()) + ":" + n) + "\n";
      p = end + 1;
    }
    EXPECT_EQ(rows.substr(0, rows.find("-100:")), want) << rows;
  }
}

// Names are matched without regard to case, so A repeats a and T is the existing t, but the
// message gives the name as the client typed it. Tables and indexes share one set of names, hence
// the refusals in both directions. The statements build on one another, so their order matters.
TEST_F(PgEngine, DefinitionsAreRefusedWithSqlitesReasons) {
  Client c;
  pgCreateDatabase(c.conn(), "d");
  c.replies();
  ASSERT_EQ(c.select("d"), "0:\n");
  EXPECT_EQ(c.query("create index i on nosuch (a)"), "-1:Unknown table 'nosuch'\n");
  EXPECT_EQ(c.query("create table t (a int, A char(2))"), "-1:Duplicate field 'A'\n");
  EXPECT_EQ(c.query("create table t (a int)"), "0:\n");
  EXPECT_EQ(c.query("create table T (b int)"), "-1:Table 'T' exists\n");
  EXPECT_EQ(c.query("create index i on t (b)"), "-1:Unknown field 'b'\n");
  EXPECT_EQ(c.query("create index t on t (a)"), "-1:Name 't' is taken by a table\n");
  EXPECT_EQ(c.query("create index j on t (a)"), "0:\n");
  EXPECT_EQ(c.query("create table j (b int)"), "-1:Index 'j' exists\n");
  EXPECT_EQ(c.query("drop index nosuch"), "-1:Unknown index 'nosuch'\n");
  EXPECT_EQ(c.query("drop table nosuch"), "-1:Unknown table 'nosuch'\n");
  EXPECT_EQ(c.query("select nosuch from t"), "-1:Unknown field 'nosuch'\n");
  EXPECT_EQ(c.query("drop table T"), "0:\n");
  listTablesChecked(c.conn());
  EXPECT_EQ(c.replies(), "-100:\n");
}

// After an error PostgreSQL refuses whatever follows in the same transaction until it is rolled
// back. Clients of this server expect only the failed statement to be undone, so the insert of 2
// after the refused null must still succeed.
TEST_F(PgEngine, TransactionsKeepAFailedStatementAlone) {
  Client c;
  pgCreateDatabase(c.conn(), "tx");
  c.replies();
  ASSERT_EQ(c.select("tx"), "0:\n");
  c.query("create table t (k int not null)");
  EXPECT_EQ(c.query("commit"), "-1:No transaction is open\n");
  EXPECT_EQ(c.query("begin"), "0:\n");
  EXPECT_EQ(c.query("begin"), "-1:A transaction is open already\n");
  EXPECT_EQ(c.query("insert into t values (1)"), "1:\n");
  EXPECT_EQ(c.query("insert into t values (null)").substr(0, 3), "-1:");
  EXPECT_EQ(c.query("insert into t values (2)"), "1:\n");
  EXPECT_EQ(c.query("rollback"), "0:\n");
  // The ten characters are the field count and the end mark with no row between them: both 1 and 2
  // went with the rollback.
  EXPECT_EQ(c.query("select k from t").substr(0, 10), "1:1\n-100:\n");
  c.query("begin");
  c.query("insert into t values (3)");
  EXPECT_EQ(c.query("commit"), "0:\n");
  EXPECT_NE(c.query("select k from t").find("1:3\n"), std::string::npos);
}

TEST_F(PgEngine, ADatabaseInUseElsewhereIsNotDropped) {
  Client admin;
  pgCreateDatabase(admin.conn(), "busy");
  admin.replies();
  // Another client (a thread, a session of its own) selects it and holds
  // it; the admin's drop and move are refused, a copy is not.
  std::string other;
  std::thread holder;
  // selected tells the admin's side that the database is now held; done lets the holder go.
  // Without the first, the drop could come before the select and succeed.
  std::promise<void> selected, done;
  holder = std::thread([&] {
    Client c;
    other = c.select("busy");
    selected.set_value();
    done.get_future().wait();
    // Gives up the selection before the thread ends, so that once it is joined the move below
    // finds the database free.
    pgCloseDatabase(c.conn());
  });
  selected.get_future().wait();
  // Up to the join these checks are EXPECT and not ASSERT: an early return would destroy a thread
  // that is still joinable, which ends the whole process.
  pgDropDatabase(admin.conn(), "busy");
  EXPECT_EQ(admin.replies(), "-1:Database 'busy' is in use by another client\n");
  pgMoveDatabase(admin.conn(), "busy", "idle");
  EXPECT_EQ(admin.replies(), "-1:Database 'busy' is in use by another client\n");
  pgCopyDatabase(admin.conn(), "busy", "twin");
  EXPECT_EQ(admin.replies(), "0:\n");
  // This has to come before the join, since the holder waits for it and the two would otherwise
  // wait for each other.
  done.set_value();
  holder.join();
  // The holder's reply is read only after the join, so the two threads never touch the string at
  // the same time.
  EXPECT_EQ(other, "0:\n");
  pgMoveDatabase(admin.conn(), "busy", "idle");
  EXPECT_EQ(admin.replies(), "0:\n");
  pgListDatabases(admin.conn());
  EXPECT_EQ(admin.replies(), "4:idle\n4:twin\n-100:\n");
}

// Names are made in mixed case and used in other cases, so the copy has to keep both the spelling
// and the matching: 'url' finds Url, and messages and lists say Url and Url_Name.
TEST_F(PgEngine, ACopyHasTheRowsIndexesAndSequences) {
  Client c;
  pgCreateDatabase(c.conn(), "src");
  c.replies();
  ASSERT_EQ(c.select("src"), "0:\n");
  c.query("create table Url (Url_Name char(40), amount int)");
  c.query("create unique index byname on Url (Url_Name collate nocase)");
  c.query("create sequence on url step 2 value 10");
  c.query("insert into url values ('b', 1), ('a', 2)");
  pgCopyDatabase(c.conn(), "src", "dst");
  ASSERT_EQ(c.replies(), "0:\n");
  ASSERT_EQ(c.select("dst"), "0:\n");
  std::string r = c.query("select * from url");
  EXPECT_EQ(r.substr(0, r.find("-100:")), "1:2\n1:b1:1\n1:a1:2\n") << r;
  // 'A' meets the copied 'a' only if the copy's index is both unique and blind to case.
  EXPECT_EQ(c.query("insert into url values ('A', 3)"),
            "-1:Non unique value for unique index on Url.Url_Name\n");
  pgSequenceInfo(c.conn(), "URL");
  // The step, 2, and the value, 10, as the sequence was created in the source.
  EXPECT_EQ(c.replies(), "1:2:10\n");
  listIndexChecked(c.conn(), "url", "BYNAME");
  EXPECT_EQ(c.replies(), "8:Url_Name\n-100:\n");
  listTablesChecked(c.conn());
  EXPECT_EQ(c.replies(), "3:Url\n-100:\n");
}

// Ends the urlstatd sessions of db's database (those waiting for a lock
// only, when waiting) and waits for their ends; the number ended.
std::string terminateSessions(const testpg::Database &db, bool waiting = false) {
  std::string killed;
  // pg_terminate_backend with a timeout waits up to 5000 ms for each session to be gone, so a
  // request made afterwards meets a closed connection and not one about to close. The condition on
  // current_database() spares sessions of other databases in the cluster. "0" means that no
  // session matched; if the query fails, its error text is returned instead.
  std::string error = db.exec(
      "SELECT count(pg_terminate_backend(pid, 5000)) FROM pg_stat_activity WHERE "
      "application_name = 'urlstatd' AND datname = current_database()" +
          std::string(waiting ? " AND wait_event_type = 'Lock'" : ""),
      &killed);
  return error.empty() ? killed : error;
}

TEST_F(PgEngine, AConnectionClosedWhileIdleCostsNoRequest) {
  Client c;
  pgCreateDatabase(c.conn(), "gone");
  c.replies();
  ASSERT_EQ(c.select("gone"), "0:\n");
  c.query("create table t (k int)");
  ASSERT_EQ(c.query("insert into t values (1)"), "1:\n");
  EXPECT_NE(terminateSessions(db), "0");
  // The write is answered as if nothing had happened, and the select after it shows 2 exactly
  // once: it was neither lost nor run twice.
  EXPECT_EQ(c.query("insert into t values (2)"), "1:\n");
  std::string r = c.query("select k from t");
  EXPECT_EQ(r.substr(0, r.find("-100:")), "1:1\n1:1\n1:2\n") << r;
  // A transaction open when PostgreSQL closed the connection is gone: its
  // statements are refused rather than run outside it until the client
  // ends it, and its commit says so.
  ASSERT_EQ(c.query("begin"), "0:\n");
  ASSERT_EQ(c.query("insert into t values (4)"), "1:\n");
  EXPECT_NE(terminateSessions(db), "0");
  const std::string rolledBack =
      "-1:The transaction was rolled back: the connection to PostgreSQL was lost\n";
  // Two statements are tried because the refusal must last: if only the first were refused, 6
  // would be written outside the transaction the client believes it is in.
  EXPECT_EQ(c.query("insert into t values (5)"), rolledBack);
  EXPECT_EQ(c.query("insert into t values (6)"), rolledBack);
  // The commit reports the loss and also ends the broken transaction, so a second commit finds
  // none open.
  EXPECT_EQ(c.query("commit"), rolledBack);
  EXPECT_EQ(c.query("commit"), "-1:No transaction is open\n");
  r = c.query("select k from t");
  EXPECT_EQ(r.substr(0, r.find("-100:")), "1:1\n1:1\n1:2\n") << r;
  // A request refused before anything was sent to PostgreSQL (the
  // binder's refusal, on the catalog kept) leaves the next request its
  // own check.
  EXPECT_EQ(c.query("select nosuch from t"), "-1:Unknown field 'nosuch'\n");
  EXPECT_NE(terminateSessions(db), "0");
  EXPECT_EQ(c.query("insert into t values (7)"), "1:\n");
}

// A connection of the test's own that holds a lock until it is closed.
class Blocker {
 public:
  Blocker(const testpg::Database &db, const std::string &sql)
      : conn_(PQconnectdb(db.conninfo().c_str())) {
    // PQexec returns the result of the last command in the string, so "BEGIN; SELECT ..." gives
    // PGRES_TUPLES_OK and leaves the transaction open with its locks. Had the connection failed,
    // the result would be null, whose status is an error, and ok_ stays false.
    PGresult *r = PQexec(conn_, sql.c_str());
    ok_ = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    if (!ok_) why_ = PQerrorMessage(conn_);
    PQclear(r);
  }
  // Closing the connection is what frees the lock: the server rolls back the open transaction and
  // drops the session's advisory locks.
  ~Blocker() { PQfinish(conn_); }
  bool ok() const { return ok_; }
  const std::string &why() const { return why_; }

 private:
  PGconn *conn_;
  bool ok_ = false;
  std::string why_;
};

TEST_F(PgEngine, AStatementLostOnTheWaySaysWhatBecameOfIt) {
  Client c;
  pgCreateDatabase(c.conn(), "lost");
  c.replies();
  ASSERT_EQ(c.select("lost"), "0:\n");
  c.query("create table t (k int)");
  ASSERT_EQ(c.query("insert into t values (1)"), "1:\n");
  std::string schema;
  ASSERT_EQ(db.exec("SELECT schema_name FROM urlstatd.databases WHERE name = 'lost'", &schema),
            "");
  // Every commit that changes t first takes advisory lock 4242: a
  // blocker that holds it stops the commit half way.
  ASSERT_EQ(db.exec("CREATE FUNCTION " + schema + ".at_commit() RETURNS trigger "
                    "LANGUAGE plpgsql AS $$ BEGIN PERFORM pg_advisory_xact_lock(4242); "
                    "RETURN NULL; END $$; CREATE CONSTRAINT TRIGGER at_commit AFTER "
                    "INSERT OR UPDATE ON " + schema + ".t DEFERRABLE INITIALLY DEFERRED "
                    "FOR EACH ROW EXECUTE FUNCTION " + schema + ".at_commit()"),
            "");
  // The lock lasts as long as the open transaction. An update of the row waits for it while still
  // executing, before any commit, which is why such a loss can be reported as not done.
  const std::string rowLock = "BEGIN; SELECT 1 FROM " + schema + ".t FOR UPDATE";
  // A session lock, held until the connection closes. A statement waits for it only in the
  // deferred trigger, which runs at commit, so the loss falls where the outcome can't be known.
  const std::string commitLock = "SELECT pg_advisory_lock(4242)";
  struct Case {
    const char *what;
    bool inTransaction; // begin and insert 7 first
    // A reference to rowLock or commitLock above, both of which outlive the table.
    const std::string &blocker;
    const char *statement;
    const char *replyStart;
  };
  const Case cases[] = {
      {"a write waiting for a row", false, rowLock, "update t set k = 10 where k = 1",
       "-1:Not done: lost the PostgreSQL server ("},
      {"a write of a transaction", true, rowLock, "update t set k = 10 where k = 1",
       "-1:Rolled back: lost the PostgreSQL server ("},
      {"a write being committed", false, commitLock, "insert into t values (8)",
       "-1:Outcome unknown: lost the PostgreSQL server ("},
      {"the commit of a transaction", true, commitLock, "commit",
       "-1:Outcome unknown: lost the PostgreSQL server ("},
  };
  for (const Case &k : cases) {
    if (k.inTransaction) {
      ASSERT_EQ(c.query("begin"), "0:\n") << k.what;
      // This doesn't wait for anything: the trigger is deferred to the commit, and the blocker is
      // made only afterwards.
      ASSERT_EQ(c.query("insert into t values (7)"), "1:\n") << k.what;
    }
    std::string reply;
    {
      Blocker blocker(db, k.blocker);
      ASSERT_TRUE(blocker.ok()) << blocker.why();
      // The session is ended once its statement waits for the lock.
      std::thread ender([&] {
        // Polls up to 500 times with 10 ms between tries, about five seconds besides the queries'
        // own time. As only sessions waiting for a lock are ended, the statement has surely
        // reached the server and stands at the blocker when the connection goes.
        for (int i = 0; i < 500 && terminateSessions(db, true) == "0"; i++)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
      });
      reply = c.query(k.statement);
      ender.join();
    }
    EXPECT_EQ(reply.rfind(k.replyStart, 0), 0u) << k.what << ": " << reply;
    // The client must end a lost transaction itself before the next case can start. Where the lost
    // statement was the commit, the transaction is over already.
    if (k.inTransaction && std::string(k.statement) != "commit") {
      EXPECT_EQ(c.query("commit"), "-1:The transaction was rolled back: the connection "
                                   "to PostgreSQL was lost\n") << k.what;
    }
  }
  // Nothing not done or rolled back is there (those of unknown outcome
  // were held back by the blocker: not there either).
  std::string r = c.query("select k from t");
  // Only the first insert is left: k was not changed to 10, and neither 7 nor 8 is there.
  EXPECT_EQ(r.substr(0, r.find("-100:")), "1:1\n1:1\n") << r;
}

} // namespace
