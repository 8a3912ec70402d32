// urlstatd end to end, through the project's client library.
#include "statement_steps.h"
#include "schema.h"
#include "test_server.h"

#include "dbclient.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

using teststeps::query;
using teststeps::Reply;

// A text as the dialect quotes it: a backslash before ' and before \.
std::string quoted(const std::string &s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// Every failure of stat counts as absent, not just a missing file, so a path under a folder that
// can't be searched also gives false.
bool exists(const std::string &path) {
  struct stat sb;
  return stat(path.c_str(), &sb) == 0;
}

// Holds one server and one client connection for each test. A test sets its options and calls
// startWith first, since srv is null until then. A test that closes sock itself sets it back to -1
// at once, so that TearDown doesn't close the same handle twice. TearDown runs before the members
// are destroyed, so the client lets go before the TestServer object does.
class ServerE2E : public ::testing::Test {
 protected:
  // Returns void because the ASSERT_ macros leave a function with a plain return. The server's log
  // goes into the failure message, since the client has nothing to report when the server never
  // came up.
  void startWith(testsrv::ServerOptions o = testsrv::ServerOptions()) {
    srv.reset(new testsrv::TestServer(o));
    ASSERT_TRUE(srv->start()) << srv->log();
    connect();
  }
  // Also used after a restart, where the old handle is of no more use. useServer comes first, as
  // msqlConnect gets no host here and has to find this test's own server. The database is selected
  // again for each new connection.
  void connect() {
    testsrv::useServer(*srv);
    sock = msqlConnect(nullptr);
    ASSERT_GE(sock, 0) << msqlErrMsg << "\n" << srv->log();
    ASSERT_EQ(msqlSelectDB(sock, "urlDB"), 0) << msqlErrMsg;
  }
  void TearDown() override {
    if (sock >= 0) msqlClose(sock);
  }
  std::unique_ptr<testsrv::TestServer> srv;
  // -1 means there is no connection to close.
  int sock = -1;
};

TEST_F(ServerE2E, HandshakeNamesTheServer) {
  startWith();
  EXPECT_EQ(msqlGetProtoInfo(), 23);
  // Compares the 9 characters of the name with its blank, which leaves the version after it free
  // to change.
  EXPECT_EQ(strncmp(msqlGetServerInfo(), "urlstatd ", 9), 0) << msqlGetServerInfo();
  // The opening parenthesis matters: "(unverified)" contains "verified)" but not "(verified)", so
  // the two outcomes can't be mistaken for each other.
  EXPECT_NE(srv->log().find("(verified)"), std::string::npos) << srv->log();
}

TEST_F(ServerE2E, SelectDatabase) {
  startWith();
  struct {
    std::string name;
    int rc;
    const char *reason;
  } cases[] = {{"urlDB", 0, ""},
               {"nope", -1, "Unknown database 'nope'"},
               {"../x", -1, "Bad database name"},
               {"a/b", -1, "Bad database name"},
               {"", -1, "Bad database name"},
               {std::string(65, 'd'), -1, "Bad database name"},
               {"urlDB.db", -1, "Bad database name"}};
  // All names go through the same connection, good one first, so the six refusals that follow also
  // test that a refusal doesn't spoil the session.
  for (const auto &c : cases) {
    EXPECT_EQ(msqlSelectDB(sock, c.name.c_str()), c.rc) << c.name;
    if (c.rc < 0) {
      // Only the start of the message is compared, so the server may add detail after the reason.
      EXPECT_EQ(strncmp(msqlErrMsg, c.reason, strlen(c.reason)), 0)
          << c.name << ": " << msqlErrMsg;
    }
  }
  // Selecting must never create anything: neither the path that tries to climb out of the folder
  // nor the well-formed but unknown name may leave a database file behind.
  EXPECT_FALSE(exists(srv->dir() + "/x.db"));
  EXPECT_FALSE(exists(srv->dbDir() + "/nope.db"));
  // A refusal leaves the connection and the last good database in use.
  EXPECT_EQ(query(sock, "select amount from url").rows.size(), 25u);
}

TEST_F(ServerE2E, SampleTableAsTheConsoleReadsIt) {
  startWith();
  Reply r = query(sock,
                  "select url_name, amount, cache, f_id, url_time, url_expires "
                  "from url order by amount desc");
  ASSERT_EQ(r.rc, 25) << r.err;
  ASSERT_EQ(r.rows.size(), 25u);
  // last starts at 10, the upper bound for the first row. Each row then lowers it to its own
  // amount, so one comparison checks both the range and the descending order.
  int last = 10, withNullTime = 0, withQuote = 0;
  for (const std::string &row : r.rows) {
    int amount = atoi(row.substr(row.find('|') + 1).c_str());
    EXPECT_LE(amount, last) << row;
    EXPECT_GE(amount, 1);
    last = amount;
    // url_time and url_expires stand side by side at the end of the select list, so a row that has
    // neither contains this pair. Changing the column order would break the count.
    if (row.find("|NULL|NULL") != std::string::npos) withNullTime++;
    if (row.find('\'') != std::string::npos) withQuote++;
  }
  EXPECT_EQ(withNullTime, 1);
  EXPECT_EQ(withQuote, 1);
  ASSERT_EQ(r.fields.size(), 6u);
  const char *names[] = {"url_name", "amount", "cache", "f_id", "url_time",
                         "url_expires"};
  for (size_t i = 0; i < 6; i++) {
    EXPECT_EQ(r.fields[i].name, names[i]);
    EXPECT_EQ(r.fields[i].table, "url");
    // url_name_key, unique and case-blind, covers url_name alone.
    EXPECT_EQ(r.fields[i].flags, i == 0 ? 2 : 0) << names[i];
  }
  EXPECT_EQ(r.fields[0].type, CHAR_TYPE);
  EXPECT_EQ(r.fields[0].length, 8192); // a URL of real-world length
  EXPECT_EQ(r.fields[1].type, INT_TYPE);
  EXPECT_EQ(r.fields[4].length, 19);

  // With * the columns come in the table's own order, which puts f_html at index 6 of 8.
  Reply top = query(sock, "select * from url where f_id <> 0 order by amount desc");
  ASSERT_GE(top.rows.size(), 3u);
  ASSERT_EQ(top.fields.size(), 8u);
  EXPECT_EQ(top.fields[6].name, "f_html");
  EXPECT_EQ(top.fields[6].type, TEXT_TYPE);
  // The pattern is in capitals and has no wildcard, so it finds the page only if clike ignores
  // case over the whole text.
  Reply page = query(sock, "select f_html from url where url_name clike "
                           "'HTTP://WWW.DR.DK/' and f_id = 1");
  ASSERT_EQ(page.rows.size(), 1u);
  EXPECT_NE(page.rows[0].find("<html>"), std::string::npos);
}

// One statement with its outcome. A select gives its number of rows, an insert, update or delete
// the number of rows it touched, a create or drop 0, and a refusal -1.
struct Step {
  const char *sql;
  int rc;             // expected result of msqlQuery
  const char *expect; // rows joined, or the start of the reason when rc -1
};

TEST_F(ServerE2E, SqlFormsOfTheDialect) {
  startWith();
  // The steps share one table and build on each other, so their order matters. After the four
  // inserts the update with age < 5 touches two rows, Nemo at 1 and Tom at 4, because the step
  // before it had raised Tom from 3. The second 'Rex' is refused while the unique index stands and
  // accepted once it is dropped. Names sort by character code, capitals first: Nemo;Tom;mia. Nemo
  // has no kind, and so appears in neither the like nor the not like results.
  const Step steps[] = {
      {"create table pets (name char(20) not null, kind char(10), age int, "
       "weight real, born date, price money)",
       0, ""},
      {"create unique index pets_name on pets (name)", 0, ""},
      {"insert into pets (name, kind, age, weight, born, price) VALUES "
       "('Rex', 'dog', 7, 31.5, '2019-03-01', 120.5)",
       1, ""},
      {"INSERT INTO pets (name, kind, age) values ('Tom', 'Cat', 3)", 1, ""},
      {"insert into pets (name, kind, age) vAlUeS ('mia', 'cat', 12)", 1, ""},
      {"insert into pets (name, age) values ('Nemo', 1)", 1, ""},
      {"select name from pets where age = 7", 1, "Rex"},
      {"select name from pets where age <> 7 order by name", 3, "Nemo;Tom;mia"},
      {"select name from pets where age < 7 order by age", 2, "Nemo;Tom"},
      {"select name from pets where age > 3 order by age desc", 2, "mia;Rex"},
      {"select name from pets where age <= 3 order by age asc", 2, "Nemo;Tom"},
      {"select name from pets where age >= 7 order by age", 2, "Rex;mia"},
      {"select name from pets where kind is null", 1, "Nemo"},
      {"select name from pets where kind is not null order by name", 3,
       "Rex;Tom;mia"},
      {"select name from pets where kind like 'cat'", 1, "mia"},
      {"select name from pets where kind clike 'CAT' order by name", 2, "Tom;mia"},
      {"select name from pets where kind not like 'c%' order by name", 2, "Rex;Tom"},
      {"select name from pets where kind not clike 'c%'", 1, "Rex"},
      {"select name from pets where name like '_e%' order by name", 2, "Nemo;Rex"},
      {"select name from pets where (age = 1 or age = 12) and not kind = 'dog' "
       "order by name",
       1, "mia"},
      {"select name from pets where not (age > 2 and age < 10) order by name", 2,
       "Nemo;mia"},
      {"select kind, name from pets where kind is not null order by kind desc, "
       "name asc",
       3, "dog|Rex;cat|mia;Cat|Tom"},
      {"select name from pets order by age desc limit 2", 2, "mia;Rex"},
      {"select name, weight, born, price from pets where name = 'Rex'", 1,
       "Rex|31.5|2019-03-01|120.50"},
      {"select name from pets where age > 100", 0, ""},
      {"update pets set age = 4, kind = 'cat' where name clike 'tom'", 1, ""},
      {"update pets set kind = NULL where age < 5", 2, ""},
      {"select name, age from pets where kind is null order by name", 2,
       "Nemo|1;Tom|4"},
      {"delete from pets where age = 1", 1, ""},
      {"delete from pets where age = 99", 0, ""},
      {"select name from pets order by name", 3, "Rex;Tom;mia"},
      {"insert into pets (name, age) values ('Rex', 2)", -1, "Non unique value"},
      {"insert into pets (kind) values ('dog')", -1, "Field pets.name cannot be null"},
      {"insert into pets (name, age) values ('Bo', 'old')", -1,
       "Literal value for 'age' is wrong type"},
      {"update pets set name = 5", -1, "Literal value for 'name' is wrong type"},
      {"insert into pets (name, colour) values ('Bo', 'red')", -1,
       "Unknown field 'colour'"},
      {"select * from urll", -1, "Unknown table 'urll'"},
      {"select * form pets", -1, "Syntax error near 'form'"},
      {"select wings from pets", -1, "Unknown field 'wings'"},
      {"create table pets (a int)", -1, "Table 'pets' exists"},
      {"update pets set price = 3 where name = 'Rex'", 1, ""},
      {"select price from pets where name = 'Rex'", 1, "3.00"},
      {"drop index pets_name from url", -1,
       "Unknown index 'pets_name' on table 'url'"},
      {"drop index pets_name from pets", 0, ""},
      {"create unique index pets_name on pets (name)", 0, ""},
      {"create index pets on pets (age)", -1,
       "Name 'pets' is taken by a table"},
      {"create table pets_name (a int)", -1, "Index 'pets_name' exists"},
      {"drop index pets_name", 0, ""},
      {"insert into pets (name, age) values ('Rex', 2)", 1, ""},
      {"drop table pets", 0, ""},
      {"select * from pets", -1, "Unknown table 'pets'"},
      {"drop table pets", -1, "Unknown table 'pets'"},
  };
  for (const Step &s : steps) {
    Reply r = query(sock, s.sql);
    EXPECT_EQ(r.rc, s.rc) << s.sql << "\n" << r.err;
    // A refusal is matched by the start of its reason, anything else by its whole result: columns
    // joined with '|' and rows with ';'. Statements that return no rows expect an empty text.
    if (s.rc < 0)
      EXPECT_EQ(r.err.compare(0, strlen(s.expect), s.expect), 0)
          << s.sql << "\ngave: " << r.err;
    else
      EXPECT_EQ(r.joined(), s.expect) << s.sql;
  }
}

TEST_F(ServerE2E, DeeplyNestedConditionsAreRefusedAndTheServerGoesOn) {
  startWith();
  // Wraps the condition in alternating levels, 'not' at even i and a pair of parentheses at odd i,
  // so that both kinds count towards the depth. Two levels give "not (amount = 9)", four give "not
  // (not (amount = 9))".
  auto nested = [](int levels) {
    std::string open, close;
    for (int i = 0; i < levels; i++) {
      if (i % 2) {
        open += "(";
        close += ")";
      } else {
        open += "not ";
      }
    }
    // An even number of 'not's leaves the condition as it stands.
    return "select amount from url where " + open + "amount = 9" + close;
  };
  // 64 levels hold 32 'not's, which cancel out, so the answer is the two sample rows whose amount
  // is 9. This is the deepest condition accepted.
  Reply r = query(sock, nested(64));
  EXPECT_EQ(r.rc, 2) << r.err;
  // One level more is refused. The odd number of 'not's, 33, doesn't matter here because the
  // condition is never evaluated.
  r = query(sock, nested(65));
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.err.compare(0, 28, "Condition nested too deeply:"), 0) << r.err;
  // A request of nothing but parentheses, as long as a packet allows.
  std::string head = "select amount from url where ";
  // Each side gets half of what is left of the packet. The 100 bytes held back make room for the
  // 10 characters of "amount = 9" and leave some to spare.
  size_t n = (MSQL_PKT_LEN - 100 - head.size()) / 2;
  r = query(sock, head + std::string(n, '(') + "amount = 9" + std::string(n, ')'));
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.err.compare(0, 28, "Condition nested too deeply:"), 0) << r.err;
  // The same connection still answers, which shows that the refusals ended neither the session nor
  // the server process.
  EXPECT_EQ(query(sock, "select amount from url").rows.size(), 25u);
}

TEST_F(ServerE2E, FieldDescriptionsAndEmptyResults) {
  startWith();
  ASSERT_EQ(query(sock, "create table f (id int not null, tag char(8), "
                        "note text(300), u uint, r real, d date, t time, m money)")
                .rc,
            0);
  ASSERT_EQ(query(sock, "create unique index f_id on f (id)").rc, 0);
  // The table is empty, yet the reply must still describe its columns. They are asked for in
  // another order than they were created in, tag before id, so the descriptions have to follow the
  // select list and not the table.
  Reply r = query(sock, "select tag, id, note, u, r, d, t, m from f");
  EXPECT_EQ(r.rc, 0);
  EXPECT_TRUE(r.rows.empty());
  struct {
    const char *name;
    // Columns of type char and text report their declared length, the others a fixed one: 8 for
    // real and 4 for the rest. The flags of id are 3, that is 1 for not null plus 2 for the unique
    // index on it alone.
    int type, length, flags;
  } want[] = {{"tag", CHAR_TYPE, 8, 0},       {"id", INT_TYPE, 4, 3},
              {"note", TEXT_TYPE, 300, 0},    {"u", UINT_TYPE, 4, 0},
              {"r", REAL_TYPE, 8, 0},         {"d", DATE_TYPE, 4, 0},
              {"t", TIME_TYPE, 4, 0},         {"m", MONEY_TYPE, 4, 0}};
  ASSERT_EQ(r.fields.size(), 8u);
  for (size_t i = 0; i < 8; i++) {
    EXPECT_EQ(r.fields[i].table, "f");
    EXPECT_EQ(r.fields[i].name, want[i].name);
    EXPECT_EQ(r.fields[i].type, want[i].type) << want[i].name;
    EXPECT_EQ(r.fields[i].length, want[i].length) << want[i].name;
    EXPECT_EQ(r.fields[i].flags, want[i].flags) << want[i].name;
  }
}

TEST_F(ServerE2E, TextsRoundTripWhole) {
  startWith();
  ASSERT_EQ(query(sock, "create table q (id int, v text(70000))").rc, 0);
  std::string big(64 * 1024, 'x');
  // Scatters the five awkward characters through the text. As i grows by 97, i % 5 runs 0, 2, 4,
  // 1, 3, so a quote, %, _, backslash and newline take turns and each comes back every 485 bytes.
  // The 65536 bytes fit the 70000 declared for v.
  for (size_t i = 0; i < big.size(); i += 97) big[i] = "'\\%\n_"[i % 5];
  const std::string values[] = {"it's",
                                "back\\slash",
                                "trailing\\",
                                "100%_",
                                "line1\nline2",
                                "'; drop table url; --",
                                "colon:2:and -2:",
                                "",
                                big};
  int id = 0;
  for (const std::string &v : values) {
    id++;
    std::string ins = "insert into q (id, v) values (" + std::to_string(id) +
                      ", " + quoted(v) + ")";
    ASSERT_EQ(query(sock, ins).rc, 1) << msqlErrMsg;
    Reply byId = query(sock, "select v from q where id = " + std::to_string(id));
    ASSERT_EQ(byId.rows.size(), 1u) << id;
    // Compared inside EXPECT_TRUE so that a failure doesn't print 64 KB of text twice. The id is
    // enough to find the value.
    EXPECT_TRUE(byId.rows[0] == v) << "value " << id << " came back changed";
    // Reads the same text back as a condition, which sends it through the parser in a where clause
    // too. The values all differ, so exactly one id may come back.
    Reply byValue = query(sock, "select id from q where v = " + quoted(v));
    ASSERT_EQ(byValue.rows.size(), 1u) << id;
    EXPECT_EQ(byValue.rows[0], std::to_string(id));
  }
  // One of the values contains a drop of this table. The full count shows that it stayed data.
  EXPECT_EQ(query(sock, "select url_name from url").rows.size(), 25u);
}

TEST_F(ServerE2E, RefusedStatementsChangeNothing) {
  startWith();
  std::string outside = srv->dir() + "/outside.db";
  // Two kinds of statement: a second one hidden behind a semicolon, and things SQLite itself would
  // understand but the dialect doesn't offer, among them its catalogue table.
  const std::string refused[] = {
      "select * from url; drop table url",
      "delete from url where amount = 1; delete from url",
      "attach database '" + outside + "' as o",
      "pragma journal_mode = delete",
      "vacuum into '" + outside + "'",
      "select load_extension('x') from url",
      "select * from sqlite_master",
      "drop table sqlite_master",
  };
  for (const std::string &sql : refused) {
    Reply r = query(sock, sql);
    EXPECT_EQ(r.rc, -1) << sql;
    EXPECT_FALSE(r.err.empty()) << sql;
  }
  // In SQLite both attach and vacuum into can create the file they name, so its absence shows that
  // neither got through.
  EXPECT_FALSE(exists(outside));
  // With 25 rows still there, not even the first half of "delete ...; delete ..." was carried out.
  EXPECT_EQ(query(sock, "select url_name from url").rows.size(), 25u);
}

TEST_F(ServerE2E, RowTooLargeForAPacketIsRefused) {
  startWith();
  ASSERT_EQ(query(sock, "create table w (a text(80000), b text(80000))").rc, 0);
  std::string half(70000, 'h');
  ASSERT_EQ(query(sock, "insert into w (a) values ('small')").rc, 1);
  // The large row is made in two steps, since a single insert with both texts would itself run to
  // some 140000 characters. The 'x' marks the row for the update, and the small row, whose b is
  // null, doesn't match it.
  ASSERT_EQ(query(sock, "insert into w (a, b) values ('" + half + "', 'x')").rc, 1);
  ASSERT_EQ(query(sock, "update w set b = '" + half + "' where b = 'x'").rc, 1);
  // Each text fits in a reply alone, but the two columns together don't, so the refusal can only
  // come while the result is being sent.
  Reply r = query(sock, "select a, b from w");
  EXPECT_EQ(r.rc, -1);
  EXPECT_NE(r.err.find("Row too large"), std::string::npos) << r.err;
  // The connection goes on.
  EXPECT_EQ(query(sock, "select a from w where a = 'small'").rows.size(), 1u);
}

TEST_F(ServerE2E, ManyRowsStreamInOrder) {
  startWith();
  ASSERT_EQ(query(sock, "create table m (n int, pad char(600))").rc, 0);
  std::string pad(600, 'p');
  const int kRows = 600;
  for (int i = 0; i < kRows; i++)
    ASSERT_EQ(query(sock, "insert into m (n, pad) values (" + std::to_string(i) +
                              ", '" + pad + "')")
                  .rc,
              1);
  // Inserted in ascending order and read in descending order, so the result can't be right by
  // accident of storage. Row 0 must be 599 and row 599 must be 0.
  Reply r = query(sock, "select n from m order by n desc");
  ASSERT_EQ(r.rc, kRows);
  for (int i = 0; i < kRows; i++)
    ASSERT_EQ(r.rows[(size_t)i], std::to_string(kRows - 1 - i));
  // The padding alone comes to 360000 bytes, far more than the single row of 140000 that is
  // refused as too large for a packet, so this result has to arrive in several.
  EXPECT_EQ(query(sock, "select n, pad from m").rows.size(), (size_t)kRows);
}

TEST_F(ServerE2E, AnsweredWritesSurviveRestartAndKill9) {
  startWith();
  ASSERT_EQ(query(sock, "insert into url (url_name, amount, cache, f_id) "
                        "Values('http://kept.example/', 1,10,1)")
                .rc,
            1);
  // Closed and cleared before the restart, so that a failed ASSERT below doesn't make TearDown
  // close the handle again.
  msqlClose(sock);
  sock = -1;
  ASSERT_TRUE(srv->restart()) << srv->log();
  connect();
  EXPECT_EQ(query(sock, "select url_name from url where url_name = "
                        "'http://kept.example/'")
                .rows.size(),
            1u);
  ASSERT_EQ(query(sock, "update url set amount= 4 where url_name clike "
                        "'http://KEPT.example/'")
                .rc,
            1);
  srv->kill9(); // no chance to close or checkpoint anything
  // The server is already gone, so this just frees the client's side of the connection.
  msqlClose(sock);
  sock = -1;
  // A killed server can't remove its socket and pid files as a clean stop does, so this start also
  // has to cope with what was left behind.
  ASSERT_TRUE(srv->start()) << srv->log();
  connect();
  // 4 is the updated amount. A 1 would mean that the insert was kept but the update, already
  // answered, was lost.
  Reply r = query(sock, "select amount from url where url_name = 'http://kept.example/'");
  EXPECT_EQ(r.joined(), "4");
  // --init-sample on the next start left the existing database alone.
  EXPECT_EQ(query(sock, "select url_name from url").rows.size(), 26u);
}

// A service's first start: --init-schema makes urlDB with every table of
// the url schema, empty, and the next start serves what is there.
TEST_F(ServerE2E, InitSchemaMakesTheUrlSchemaOnceAndKeepsWhatIsThere) {
  testsrv::ServerOptions o;
  // Without this the sample data would be loaded, and the tables have to start out empty.
  o.initSample = false;
  o.extraArgs = {"--init-schema"};
  startWith(o);
  std::vector<std::string> tables;
  ResultHandle *list = msqlListTables(sock);
  ASSERT_NE(list, nullptr) << msqlErrMsg;
  for (Row r; (r = msqlFetchRow(list)) != nullptr;) tables.push_back(r[0]);
  msqlFreeResult(list);
  std::sort(tables.begin(), tables.end());
  // Every table of the url schema, and no other.
  std::vector<std::string> schema = {urlstat::schema::urlTable().name};
  for (const urlstat::schema::Table &t : urlstat::schema::importTables())
    schema.push_back(t.name);
  std::sort(schema.begin(), schema.end());
  EXPECT_EQ(tables, schema);
  // The comparison above takes its expected names from the schema code itself, so a table missing
  // there would go unnoticed. These names written out guard against that. binary_search relies on
  // the sort above.
  for (const char *t : {"url", "url_day", "url_month", "site_day", "import_state", "import_source"})
    EXPECT_TRUE(std::binary_search(schema.begin(), schema.end(), std::string(t))) << t;
  struct Case {
    const char *table, *column;
    int length;
    bool unique;  // a unique index of the column alone
  } cases[] = {
      {"url", "url_name", 8192, true},      {"url", "f_html", 131072, false},
      {"url_day", "url_name", 8192, false}, {"url_month", "url_name", 8192, false},
      {"site_day", "day", 4, true},         {"import_state", "name", 64, true},
      {"import_source", "fingerprint", 16, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.table) + "." + c.column);
    EXPECT_EQ(query(sock, std::string("select * from ") + c.table).rows.size(), 0u);
    ResultHandle *fields = msqlListFields(sock, c.table);
    ASSERT_NE(fields, nullptr) << msqlErrMsg;
    // Points into the memory of the result handle, so the handle may be freed only after the
    // checks on found.
    FieldInfo *found = nullptr;
    for (FieldInfo *f; (f = msqlFetchField(fields)) != nullptr;)
      if (std::string(f->name) == c.column) found = f;
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->length, c.length);
    // Masks the one bit, since a column that is also not null has 1 added to its flags.
    EXPECT_EQ((found->flags & 2) != 0, c.unique);  // 2: unique
    msqlFreeResult(fields);
  }
  // A row of its own makes the difference visible: if the next start built the schema again, the
  // table would be empty.
  ASSERT_EQ(query(sock, "insert into url (url_name, amount) values ('http://a.example/', 3)").rc, 1);
  msqlClose(sock);
  sock = -1;
  ASSERT_TRUE(srv->restart()) << srv->log();
  connect();
  EXPECT_EQ(query(sock, "select amount from url").joined(), "3");
  EXPECT_NE(srv->log().find("urlDB exists; left as it is"), std::string::npos) << srv->log();
}

TEST_F(ServerE2E, ReadOnlyRefusesEveryWrite) {
  testsrv::ServerOptions o;
  o.extraConfig = {"[system]", "read_only = 1"};
  startWith(o);
  // Covers changes to rows as well as to tables and indexes. Each would be a valid statement on a
  // writable server, so the reason given must be the read-only setting.
  const char *writes[] = {
      "insert into url (url_name, amount) values ('x', 1)",
      "update url set amount = 1", "delete from url",
      "create table t (a int)", "drop table url",
      "create index i on url (amount)"};
  for (const char *sql : writes) {
    Reply r = query(sock, sql);
    EXPECT_EQ(r.rc, -1) << sql;
    EXPECT_NE(r.err.find("read-only"), std::string::npos) << sql << ": " << r.err;
  }
  EXPECT_EQ(query(sock, "select url_name from url").rows.size(), 25u);
}

TEST_F(ServerE2E, TcpClientIsServedUnverified) {
  testsrv::ServerOptions o;
  o.tcp = true;
  startWith(o);
  // Naming an address makes the client use TCP, while the fixture's own connection with no host
  // stays open beside it.
  int tcp = msqlConnect("127.0.0.1");
  ASSERT_GE(tcp, 0) << msqlErrMsg << srv->log();
  EXPECT_STREQ(msqlGetHostInfo(), "127.0.0.1 via TCP/IP");
  ASSERT_EQ(msqlSelectDB(tcp, "urlDB"), 0) << msqlErrMsg;
  EXPECT_EQ(query(tcp, "select amount from url where amount = 9").rows.size(), 2u);
  msqlClose(tcp);
  EXPECT_NE(srv->log().find("(unverified)"), std::string::npos) << srv->log();
}

TEST_F(ServerE2E, QueryLogHasOneLinePerStatement) {
  testsrv::ServerOptions o;
  o.extraConfig = {"[system]", "query_log = 1"};
  startWith(o);
  // The literal holds a real line break. The log must write it as backslash and n, or this one
  // statement would take up two lines.
  query(sock, "select amount from url where url_name = 'a\nb'");
  // A statement with a syntax error is logged like any other.
  query(sock, "select * form url");
  msqlClose(sock);
  sock = -1;
  // Stopped before the log is read, so that everything the server had to write is in the file.
  srv->stop();
  std::ifstream in(srv->queryLogPath());
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  // Exactly two: connecting and selecting the database leave no line of their own.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("@urlDB: select amount from url where url_name = 'a\\nb'"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("select * form url"), std::string::npos);
}

TEST_F(ServerE2E, TermStopsCleanly) {
  startWith();
  std::ifstream pidIn(srv->pidFile());
  long pid = 0;
  pidIn >> pid;
  EXPECT_EQ(pid, (long)srv->pid());
  msqlClose(sock);
  sock = -1;
  int status = srv->stop();
  // WIFEXITED is false if the signal itself ended the process, so this tells an orderly exit from
  // a death by signal before the exit code is looked at.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(exists(srv->socketPath()));
  EXPECT_FALSE(exists(srv->pidFile()));
}

// Runs urlstatd with args to its end, its output into the file out.
// Returns the wait status; a server that keeps running is killed after
// 10 s, which fails the caller's exit checks.
int runToEnd(const std::vector<std::string> &args, const std::string &out) {
  std::vector<std::string> all = {URLSTATD_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char *> argv;
  // The pointers lead into the strings of all, which therefore must not change or go out of scope
  // before execv.
  for (std::string &a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    execv(argv[0], argv.data());
    // Reached only if execv fails. 127 differs from the 0, 1 and 2 that the callers expect, and
    // _exit keeps the child from running the test program's own exit handlers.
    _exit(127);
  }
  int status = -1;
  // Polls every 10 ms, 1000 times at most, because waitpid has no time limit of its own.
  for (int waited = 0; waited < 10000; waited += 10) {
    if (waitpid(child, &status, WNOHANG) == child) return status;
    usleep(10000);
  }
  kill(child, SIGKILL);
  // Collects the killed child so that no zombie stays behind. The status now reports a signal, so
  // WIFEXITED is false for the caller.
  waitpid(child, &status, 0);
  return status;
}

// A file that can't be opened gives an empty text and no error.
std::string fileText(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A server that cannot do what it was asked ends at once with a status
// other than 0 and a line that says why; --help and --version are the
// early successes.
TEST(ServerStartUp, RefusalsEndTheServerWithTheirReason) {
  testsrv::TestServer place; // only its folder and configuration file
  const std::string conf = place.configPath(), dir = place.dir();
  const std::string notASocket = dir + "/plain-file";
  std::ofstream(notASocket) << "x\n";
  const std::string notADir = dir + "/db-file";
  std::ofstream(notADir) << "x\n";
  // config holds extra lines for the configuration file, args the command line, and says a part of
  // the expected output. A wrong command line ends with 2, a setting or resource that can't be
  // used with 1.
  struct Case {
    std::vector<std::string> config, args;
    int status;
    std::string says;
  };
  const Case cases[] = {
      {{}, {"--help"}, 0, "Usage: urlstatd"},
      {{}, {"--version"}, 0, "urlstatd " URLSTATD_VERSION " (protocol 23)\n"},
      {{}, {"--config", conf, "--verbose"}, 2, "unknown argument '--verbose'"},
      {{}, {"--config", conf, "--bind"}, 2, "unknown argument '--bind'"},
      {{}, {"--config", dir + "/missing.conf"}, 1,
       "can't read configuration file " + dir +
           "/missing.conf: No such file or directory\n"},
      {{}, {"--config", conf, "--access", dir + "/missing-access"}, 1,
       "can't read access file " + dir +
           "/missing-access: No such file or directory\n"},
      {{"[system]", "local_access = 0", "remote_access = 0"},
       {"--config", conf}, 1, "nothing to serve"},
      {{"[general]", "unix_port = " + notASocket}, {"--config", conf}, 1,
       "exists and is not a socket"},
      {{"[general]", "backend = oracle"}, {"--config", conf}, 1,
       "backend must be sqlite or postgresql, not 'oracle'"},
      // The SQLite engine's folder; PostgreSQL's server.
      testsrv::onPostgresql()
          ? Case{{"[general]", "pg_conninfo = \"host=" + dir + "/no-server\""},
                 {"--config", conf}, 1,
                 "Can't reach PostgreSQL: No such file or directory (on socket \"" + dir +
                     "/no-server/.s.PGSQL."}
          : Case{{"[general]", "db_dir = " + notADir}, {"--config", conf}, 1,
                 "is not a directory"},
      {{"[system]", "remote_access = 1", "[general]", "tcp_port = 0"},
       {"--config", conf}, 1, "can't serve TCP on 127.0.0.1 port 0"},
      {{"[system]", "remote_access = 1"},
       {"--config", conf, "--bind", "not-an-address"}, 1,
       "can't serve TCP on not-an-address"},
  };
  for (const Case &c : cases) {
    // Set for every case, empty ones included, so that no case runs with the lines of the one
    // before. runToEnd likewise empties out.log on each run.
    place.setExtraConfig(c.config);
    const std::string out = dir + "/out.log";
    int status = runToEnd(c.args, out);
    std::string text = fileText(out);
    std::string what = c.args.back();
    ASSERT_TRUE(WIFEXITED(status)) << what << ": " << text;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << what << ": " << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << what << ": " << text;
  }
  // A refused TCP listener takes the UNIX socket down with it.
  EXPECT_FALSE(exists(place.socketPath()));
  // The plain file in the socket's place is left as it was.
  EXPECT_EQ(fileText(notASocket), "x\n");
}

// A value of the wrong kind or out of bounds, or a setting it does not
// know where it stands, stops the server before it serves, with one line
// that names the file, the line and the reason.
TEST(ServerStartUp, BadSettingValuesStopIt) {
  testsrv::TestServer place;
  const std::string conf = place.configPath();
  // The generated file has ten lines; the extra lines follow.
  const struct {
    std::vector<std::string> config;
    std::string says;
  } cases[] = {
      {{"[general]", "tcp_port = 70000"},
       "line 12: tcp_port must be a whole number from 0 to 65535"},
      {{"[general]", "tcp_port = abc"},
       "line 12: tcp_port must be a whole number from 0 to 65535"},
      {{"[system]", "read_only = yes"},
       "line 12: read_only must be 0, 1, true or false"},
      {{"[system]", "", "local_access = 2"},
       "line 13: local_access must be 0, 1, true or false"},
      {{"[general]", "db_dir"}, "line 12: db_dir needs a value"},
      {{"[general]", "Tcp_Port = -1", "[system]", "read_only = yes"},
       "line 12: tcp_port must be a whole number from 0 to 65535"},
      {{"[general]", "colour = blue"}, "line 12: unknown setting 'colour' in [general]"},
      {{"[system]", "backend = postgresql"},
       "line 12: backend belongs in [general], not in [system]"},
  };
  for (const auto &c : cases) {
    place.setExtraConfig(c.config);
    const std::string out = place.dir() + "/out.log";
    int status = runToEnd({"--config", conf}, out);
    std::string text = fileText(out);
    ASSERT_TRUE(WIFEXITED(status)) << c.says << ": " << text;
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.says;
    // The whole output is compared, not a part of it, so a second message or a warning would fail
    // the test too.
    EXPECT_EQ(text, "urlstatd: " + conf + " " + c.says + "\n");
    EXPECT_FALSE(exists(place.socketPath())) << c.says;
  }
}

// Values that fit start the server: the client's own settings pass
// silently.
TEST(ServerStartUp, SettingsThatFitStartIt) {
  const struct {
    std::vector<std::string> config;
    const char *logs;      // "" for nothing in particular
    const char *logsNot;
  } cases[] = {
      {{"[system]", "read_only = TRUE"}, "(read-only)", "Config Error"},
      {{"[system]", "msync_timer = later", "[w3-msql]", "footer = maybe"}, "",
       "Config Error"},
  };
  for (const auto &c : cases) {
    testsrv::ServerOptions o;
    o.initSample = false;
    o.extraConfig = c.config;
    testsrv::TestServer srv(o);
    ASSERT_TRUE(srv.start()) << srv.log();
    // Stopped first, so that the log is complete when the absence of an error is checked.
    srv.stop();
    EXPECT_NE(srv.log().find(c.logs), std::string::npos) << srv.log();
    EXPECT_EQ(srv.log().find(c.logsNot), std::string::npos) << srv.log();
  }
}

// A second server on the same socket refuses to start and leaves the
// first one serving.
TEST_F(ServerE2E, SecondServerOnTheSameSocketLeavesTheFirstServing) {
  startWith();
  const std::string out = srv->dir() + "/second.log";
  // Given the first server's own configuration file, and therefore the same socket path.
  int status = runToEnd({"--config", srv->configPath()}, out);
  ASSERT_TRUE(WIFEXITED(status)) << fileText(out);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(fileText(out).find("another server is listening on"),
            std::string::npos)
      << fileText(out);
  EXPECT_EQ(query(sock, "select amount from url").rows.size(), 25u);
  // The old connection would go on working even if the second server had removed or replaced the
  // socket file. Only a new connection shows that the path still leads to the first server.
  int again = msqlConnect(nullptr);
  EXPECT_GE(again, 0) << msqlErrMsg;
  if (again >= 0) msqlClose(again);
}

} // namespace
