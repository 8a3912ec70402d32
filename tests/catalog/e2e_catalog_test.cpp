// The catalog requests end to end: the client library against urlstatd in
// a temporary folder.
#include "e2e_helpers.h"

#include <regex>
#include <sstream>

namespace {

using e2e::run;
using e2e::values;

// Each test calls startWith first: until the base class has connected, sock stays -1. The base
// TearDown closes the connection.
class CatalogE2E : public e2e::ServerTest {
 protected:
  // This overload hides the base's startWith, so the base one has to be called by its qualified
  // name. adminIsMe keeps its default of true, which makes this account the admin user.
  void startWith(bool sample) {
    testsrv::ServerOptions o;
    o.initSample = sample;
    ServerTest::startWith(o);
  }
};

// An empty list and a refused request must stay distinguishable: the first is a handle with no
// rows, the second a null handle with its reason in msqlErrMsg.
TEST_F(CatalogE2E, ListsOnAnEmptyServer) {
  startWith(false);
  ResultHandle *h = msqlListDBs(sock);
  ASSERT_NE(h, nullptr) << msqlErrMsg;
  EXPECT_EQ(h->rowCount, 0);
  EXPECT_EQ(h->fieldCount, 1);
  EXPECT_EQ(msqlFetchRow(h), nullptr);
  // The column description comes even when there are no rows, so a caller can still print a
  // heading.
  FieldInfo *f = msqlFetchField(h);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->name, "Database");
  msqlFreeResult(h);

  // Tables need a current database.
  EXPECT_EQ(values(msqlListTables(sock)),
            (std::vector<std::string>{"<null>", "No database selected"}));

  ASSERT_EQ(msqlCreateDB(sock, "fresh"), 0) << msqlErrMsg;
  EXPECT_EQ(values(msqlListDBs(sock)), std::vector<std::string>{"fresh"});
  ASSERT_EQ(msqlSelectDB(sock, "fresh"), 0) << msqlErrMsg;
  // values() gives an empty vector here; a refusal would have given "<null>" and the reason
  // instead.
  EXPECT_EQ(values(msqlListTables(sock)), std::vector<std::string>{});
}

// Names are created out of alphabetical order on purpose: "another" after urlDB, b_side before
// a_side. The expected lists therefore show that the order is by name and not by creation.
TEST_F(CatalogE2E, ListsOnAPopulatedServer) {
  startWith(true);
  ASSERT_EQ(msqlCreateDB(sock, "another"), 0) << msqlErrMsg;
  EXPECT_EQ(values(msqlListDBs(sock)),
            (std::vector<std::string>{"another", "urlDB"}));
  ASSERT_EQ(msqlSelectDB(sock, "urlDB"), 0) << msqlErrMsg;
  EXPECT_EQ(values(msqlListTables(sock)), std::vector<std::string>{"url"});
  ASSERT_EQ(run(sock, "create table b_side (x int)"), "ok");
  ASSERT_EQ(run(sock, "create table a_side (x int)"), "ok");
  // The server keeps sequences in a table of its own, which no list shows.
  ASSERT_EQ(run(sock, "create sequence on url"), "ok");
  EXPECT_EQ(values(msqlListTables(sock)),
            (std::vector<std::string>{"a_side", "b_side", "url"}));
  // An unstored query result survives the catalog requests.
  ASSERT_EQ(msqlQuery(sock, "select amount from url where amount = 9"), 2);
  // This list runs between msqlQuery and msqlStoreResult. If it replaced the pending result, the
  // store below would give its three table names and not the two rows of the select.
  EXPECT_EQ(values(msqlListTables(sock)).size(), 3u);
  ResultHandle *h = msqlStoreResult();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->rowCount, 2);
  msqlFreeResult(h);
}

TEST_F(CatalogE2E, FieldsOfTheUrlTable) {
  startWith(true);
  ASSERT_EQ(msqlSelectDB(sock, "urlDB"), 0) << msqlErrMsg;
  struct Expect {
    const char *name;
    int type, length;
  };
  // The entries stand in column order, because each msqlFetchField in the loop moves on to the
  // next description.
  const Expect url[] = {
      {"url_name", CHAR_TYPE, 8192}, {"amount", INT_TYPE, 4},
      {"cache", INT_TYPE, 4},       {"f_id", INT_TYPE, 4},
      {"url_time", CHAR_TYPE, 19},  {"url_expires", CHAR_TYPE, 19},
      {"f_html", TEXT_TYPE, 131072}, {"control_number", INT_TYPE, 4}};
  ResultHandle *h = msqlListFields(sock, "url");
  ASSERT_NE(h, nullptr) << msqlErrMsg;
  // A field list carries its whole answer in the column descriptions, so it has eight fields and
  // no rows.
  EXPECT_EQ(h->rowCount, 0);
  EXPECT_EQ(msqlFetchRow(h), nullptr);
  ASSERT_EQ(h->fieldCount, 8);
  for (const Expect &e : url) {
    FieldInfo *f = msqlFetchField(h);
    ASSERT_NE(f, nullptr) << e.name;
    EXPECT_STREQ(f->table, "url");
    EXPECT_STREQ(f->name, e.name);
    EXPECT_EQ(f->type, e.type) << e.name;
    EXPECT_EQ(f->length, e.length) << e.name;
    // url_name_key, unique and case-blind, covers url_name alone.
    EXPECT_EQ(f->flags, strcmp(e.name, "url_name") == 0 ? 2 : 0) << e.name;
  }
  msqlFreeResult(h);

  // Flags: bit 1 for not null, bit 2 for a column a unique index covers
  // alone (an index over two columns makes neither unique).
  ASSERT_EQ(run(sock, "create table flagged (a int not null, b char(8), "
                      "c real not null, d money, e uint)"),
            "ok");
  ASSERT_EQ(run(sock, "create unique index fb on flagged (b)"), "ok");
  ASSERT_EQ(run(sock, "create unique index fc on flagged (c)"), "ok");
  ASSERT_EQ(run(sock, "create unique index fde on flagged (d, e)"), "ok");
  const Expect flaggedTypes[] = {{"a", INT_TYPE, 4},  {"b", CHAR_TYPE, 8},
                                 {"c", REAL_TYPE, 8}, {"d", MONEY_TYPE, 4},
                                 {"e", UINT_TYPE, 4}};
  // a is only not null, giving 1; b has a unique index of its own, giving 2; c has both, 1 + 2 =
  // 3. d and e share the index fde, so each gives 0.
  const int flags[] = {1, 2, 3, 0, 0};
  h = msqlListFields(sock, "flagged");
  ASSERT_NE(h, nullptr) << msqlErrMsg;
  ASSERT_EQ(h->fieldCount, 5);
  for (size_t i = 0; i < 5; i++) {
    FieldInfo *f = msqlFetchField(h);
    EXPECT_STREQ(f->name, flaggedTypes[i].name);
    EXPECT_EQ(f->type, flaggedTypes[i].type) << f->name;
    EXPECT_EQ(f->length, flaggedTypes[i].length) << f->name;
    EXPECT_EQ(f->flags, flags[i]) << f->name;
  }
  msqlFreeResult(h);

  // Internal tables are refused with the same text as a table that doesn't exist, and a trailing
  // semicolon counts as part of the name.
  const char *unknown[] = {"nope", "url;", "sqlite_master", "urlstatd$sequences",
                           ""};
  for (const char *name : unknown) {
    EXPECT_EQ(msqlListFields(sock, name), nullptr) << name;
    EXPECT_TRUE(e2e::contains(msqlErrMsg, "Unknown table")) << name << ": "
                                                            << msqlErrMsg;
  }
}

TEST_F(CatalogE2E, IndexListing) {
  startWith(true);
  ASSERT_EQ(msqlSelectDB(sock, "urlDB"), 0) << msqlErrMsg;
  ASSERT_EQ(run(sock, "create index by_name on url (url_name)"), "ok");
  ASSERT_EQ(run(sock, "create index by_pair on url (cache, amount)"), "ok");
  ASSERT_EQ(run(sock, "create table other (x int)"), "ok");
  // by_x exists, but on another table. Asking for it on url below shows that an index is looked up
  // within the named table.
  ASSERT_EQ(run(sock, "create index by_x on other (x)"), "ok");

  ResultHandle *h = msqlListIndex(sock, "url", "by_pair");
  ASSERT_NE(h, nullptr) << msqlErrMsg;
  EXPECT_EQ(h->rowCount, 2);
  EXPECT_EQ(h->fieldCount, 1);
  // Fetching the description doesn't use up a row, so values(h) below still gets both. values()
  // also frees the handle, so h must not be used after it.
  EXPECT_STREQ(msqlFetchField(h)->name, "Index");
  // In index order, not table order.
  EXPECT_EQ(values(h), (std::vector<std::string>{"cache", "amount"}));
  EXPECT_EQ(values(msqlListIndex(sock, "url", "by_name")),
            std::vector<std::string>{"url_name"});

  struct Bad {
    const char *table, *index, *reason;
  };
  const Bad bad[] = {
      {"url", "nope", "Unknown index 'nope' on table 'url'"},
      {"url", "by_x", "Unknown index 'by_x' on table 'url'"}, // other table's
      {"nope", "by_name", "Unknown table 'nope'"},
  };
  // For a null handle values() returns "<null>" and msqlErrMsg, so a single comparison checks both
  // the failure and its exact reason. by_name does exist on url, yet with the table "nope" it is
  // the table that gets reported.
  for (const Bad &b : bad)
    EXPECT_EQ(values(msqlListIndex(sock, b.table, b.index)),
              (std::vector<std::string>{"<null>", b.reason}))
        << b.table << ":" << b.index;
}

TEST_F(CatalogE2E, SequenceCreateReadDrop) {
  startWith(true);
  ASSERT_EQ(msqlSelectDB(sock, "urlDB"), 0) << msqlErrMsg;
  EXPECT_EQ(msqlGetSequenceInfo(sock, "url"), nullptr);
  EXPECT_STREQ(msqlErrMsg, "No sequence defined on table 'url'");

  struct Case {
    const char *create;
    int step, value;
  };
  // Step and value default to 1, may come in either order, and the keywords may be in any case.
  // The last form takes both ends of a 32-bit int; its lowest value is written as -2147483647 - 1
  // because the literal 2147483648 doesn't fit an int.
  const Case forms[] = {
      {"create sequence on url", 1, 1},
      {"create sequence on url step 5 value 100", 5, 100},
      {"CREATE SEQUENCE ON url VALUE -7 STEP -2;", -2, -7},
      {"create sequence on url step 2147483647 value -2147483648", 2147483647,
       -2147483647 - 1},
  };
  for (const Case &c : forms) {
    ASSERT_EQ(run(sock, c.create), "ok") << c.create;
    SequenceInfo *seq = msqlGetSequenceInfo(sock, "url");
    ASSERT_NE(seq, nullptr) << c.create << ": " << msqlErrMsg;
    EXPECT_EQ(seq->step, c.step) << c.create;
    EXPECT_EQ(seq->value, c.value) << c.create;
    // A second create must fail while the sequence exists. The drop that follows lets the next
    // form start without one.
    EXPECT_EQ(run(sock, c.create),
              "error: Table 'url' already has a sequence");
    ASSERT_EQ(run(sock, "drop sequence from url"), "ok");
    EXPECT_EQ(msqlGetSequenceInfo(sock, "url"), nullptr) << c.create;
  }

  // The first entry relies on the loop above having dropped its last sequence. The step 2147483648
  // is one more than the largest accepted above.
  const std::pair<const char *, const char *> refused[] = {
      {"drop sequence from url", "No sequence defined on table 'url'"},
      {"create sequence on nope", "Unknown table 'nope'"},
      {"drop sequence from nope", "Unknown table 'nope'"},
      {"create sequence on url step 2147483648", "out of range"},
      {"create sequence on url value 1 value 2", "Syntax error"},
      {"create sequence url", "Syntax error"},
  };
  // The run in the message takes place only when the check fails, so a refused statement is
  // normally sent once.
  for (const auto &r : refused)
    EXPECT_TRUE(e2e::contains(run(sock, r.first), r.second))
        << r.first << ": " << run(sock, r.first);
  EXPECT_EQ(msqlGetSequenceInfo(sock, "nope"), nullptr);
  EXPECT_STREQ(msqlErrMsg, "Unknown table 'nope'");

  // A sequence goes with its table.
  ASSERT_EQ(run(sock, "create table counted (x int)"), "ok");
  // The step of 3 would show up again if the sequence outlived its table, since the new table has
  // the same name.
  ASSERT_EQ(run(sock, "create sequence on counted step 3"), "ok");
  ASSERT_EQ(run(sock, "drop table counted"), "ok");
  ASSERT_EQ(run(sock, "create table counted (x int)"), "ok");
  EXPECT_EQ(msqlGetSequenceInfo(sock, "counted"), nullptr);
  EXPECT_STREQ(msqlErrMsg, "No sequence defined on table 'counted'");
  // The words of the statement are no reserved names.
  ASSERT_EQ(run(sock, "create table sequence (step int, value int)"), "ok");
  // "ok 0" means that a result was stored and has no rows; a plain "ok" would mean that there was
  // no result.
  EXPECT_EQ(run(sock, "select step, value from sequence"), "ok 0");
}

TEST_F(CatalogE2E, StatisticsLines) {
  startWith(true);
  ASSERT_EQ(msqlSelectDB(sock, "urlDB"), 0) << msqlErrMsg;
  // This select, the update and the failing select below are the three in "Statements served: 3".
  // A failed statement counts, while selecting or creating a database doesn't.
  ASSERT_EQ(run(sock, "select amount from url"), "ok 25");
  ASSERT_EQ(run(sock, "update url set cache = 1 where amount = 9"), "ok");
  EXPECT_TRUE(e2e::contains(run(sock, "select nothing from url"), "error"));
  // A second database gives the report two database lines, in name order. Its size may be 0 in the
  // pattern, while that of urlDB must start with a nonzero digit.
  ASSERT_EQ(msqlCreateDB(sock, "second"), 0) << msqlErrMsg;

  // msqlGetServerStats prints the report on standard output and returns only a status, so the text
  // has to be captured. The flush moves what stdio still buffers into the capture before it is
  // read.
  testing::internal::CaptureStdout();
  int rc = msqlGetServerStats(sock);
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0) << msqlErrMsg;

  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // getline gives the same last line with or without a line end, so the final newline needs a
  // check of its own.
  ASSERT_EQ(out.back(), '\n') << out;
  std::vector<const char *> patterns = {
      "Server version: urlstatd [0-9.]+ \\(protocol 23\\)",
      "Uptime: [0-9]+ days [0-9]{2}:[0-9]{2}:[0-9]{2}",
      "Connections: [0-9]+ current, [0-9]+ total",
      "Statements served: 3",
      "Database second: [0-9]+ bytes on disk",
      "Database urlDB: [1-9][0-9]* bytes on disk",
  };
  // PostgreSQL's role in its replication (the private cluster has none).
  if (testsrv::onPostgresql())
    patterns.insert(patterns.begin() + 4, "Replication: this PostgreSQL is the primary, 0 standbys");
  // The loop indexes patterns by line number, so a differing count must stop the test here. With
  // PostgreSQL there are seven lines, the replication line coming fifth, just before the
  // databases.
  ASSERT_EQ(lines.size(), patterns.size()) << out;
  for (size_t i = 0; i < lines.size(); i++)
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(patterns[i])))
        << lines[i];
  // The connection is fine afterwards: the whole reply was read.
  EXPECT_EQ(run(sock, "select amount from url where amount = 9"), "ok 2");
}

} // namespace
