// Two urlstatd front ends over one PostgreSQL: both serve the same data,
// sixteen clients spread over them count visits without losing one, a
// database that a client of one has selected is "in use" for the other's
// administrator, and a read-only front end refuses writes wherever it is.
#include "dbclient.h"
#include "pg_test_db.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The sample row that the tests read and count up. A fresh sample holds 9 for it, the start of the
// sums below.
const char kUrl[] = "http://www.dr.dk/";
const int kClients = 16;
const int kVisits = 150;

// The connection string stands in double quotes because it has spaces and equals signs of its own.
std::vector<std::string> pgConfig(const testpg::Database &db) {
  return {"[general]", "backend = postgresql", "pg_conninfo = \"" + db.conninfo() + "\""};
}

// The value of a one-value select through the front end srv, or the failure.
std::string scalar(const testsrv::TestServer &srv, const std::string &db,
                   const std::string &sql) {
  // This redirects later msqlConnect(nullptr) calls of the whole process, not just this one, so a
  // test that connects by itself after scalar() calls useServer again first.
  testsrv::useServer(srv);
  int sock = msqlConnect(nullptr);
  if (sock < 0) return std::string("connect: ") + msqlErrMsg;
  std::string out;
  // A failed select skips the query, so msqlErrMsg still holds the reason of the step that failed.
  if (msqlSelectDB(sock, db.c_str()) < 0 || msqlQuery(sock, sql.c_str()) < 0) {
    out = std::string("error: ") + msqlErrMsg;
  } else {
    ResultHandle *h = msqlStoreResult();
    Row row = h ? msqlFetchRow(h) : nullptr;
    out = row && row[0] ? row[0] : "<none>";
    if (h) msqlFreeResult(h);
  }
  msqlClose(sock);
  return out;
}

// A connection to the front end srv with urlDB selected, or -1 (the
// reason in msqlErrMsg).
int connectedTo(const testsrv::TestServer &srv) {
  testsrv::useServer(srv);
  int sock = msqlConnect(nullptr);
  if (sock >= 0 && msqlSelectDB(sock, "urlDB") < 0) return -1;
  return sock;
}

class FrontEnds : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves both servers null. GoogleTest then doesn't run the test body, so nothing
    // uses them.
    if (!db.available()) GTEST_SKIP() << db.why();
    testsrv::ServerOptions a;
    a.extraConfig = pgConfig(db);
    testsrv::ServerOptions b = a;
    // Both servers share one PostgreSQL database, so the sample is made once, by the first. That
    // is why the first must be started before the second.
    b.initSample = false;
    first.reset(new testsrv::TestServer(a));
    second.reset(new testsrv::TestServer(b));
    ASSERT_TRUE(first->start()) << first->log();
    ASSERT_TRUE(second->start()) << second->log();
  }
  // Members are destroyed in reverse order: declared first, the database outlives the two servers
  // that are connected to it.
  testpg::Database db;
  std::unique_ptr<testsrv::TestServer> first, second;
};

TEST_F(FrontEnds, ServeTheSameData) {
  std::string sql = "select amount from url where url_name = '" + std::string(kUrl) + "'";
  EXPECT_EQ(scalar(*first, "urlDB", sql), "9");
  EXPECT_EQ(scalar(*second, "urlDB", sql), "9");
  testsrv::useServer(*first);
  int sock = msqlConnect(nullptr);
  ASSERT_GE(sock, 0) << msqlErrMsg;
  ASSERT_EQ(msqlSelectDB(sock, "urlDB"), 0) << msqlErrMsg;
  // The insert goes through the first front end and is read back through the second, so a row kept
  // in one server's memory would not pass.
  ASSERT_GE(msqlQuery(sock, "insert into url (url_name, amount) values ('http://new/', 1)"), 0)
      << msqlErrMsg;
  msqlClose(sock);
  EXPECT_EQ(scalar(*second, "urlDB", "select amount from url where url_name = 'http://new/'"),
            "1");
}

TEST_F(FrontEnds, SixteenClientsLoseNoVisit) {
  std::vector<pid_t> children;
  for (int i = 0; i < kClients; i++) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Even children use the first server and odd ones the second, eight each. Each connects
      // after the fork, so no two share a socket.
      testsrv::useServer(i % 2 ? *second : *first);
      int sock = msqlConnect(nullptr);
      if (sock < 0 || msqlSelectDB(sock, "urlDB") < 0) _exit(2);
      std::string visit =
          "update url set amount = amount + 1 where url_name = '" + std::string(kUrl) + "'";
      // The server does the adding within one statement. Any reply other than one changed row ends
      // the child with 3. The _exit calls also keep a child from running on into the rest of the
      // test and the fixture's teardown.
      for (int v = 0; v < kVisits; v++)
        if (msqlQuery(sock, visit.c_str()) != 1) _exit(3);
      msqlClose(sock);
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child's exit code tells the step that failed: 2 for connecting or selecting, 3 for a
    // visit.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  std::string sql = "select amount from url where url_name = '" + std::string(kUrl) + "'";
  // 9 + 16 * 150 = 2409. A lost update would leave the total lower, even though each child saw its
  // own updates succeed.
  std::string total = std::to_string(9 + kClients * kVisits);
  EXPECT_EQ(scalar(*first, "urlDB", sql), total);
  EXPECT_EQ(scalar(*second, "urlDB", sql), total);
}

// Every kind of write of the other front end waits for the transaction's
// end: a write of rows on the table the transaction wrote and on another
// one, a sequence, a definition.
TEST_F(FrontEnds, ATransactionOnOneHoldsTheWritersOfTheOther) {
  std::string visit =
      "update url set amount = amount + 1 where url_name = '" + std::string(kUrl) + "'";
  ASSERT_EQ(scalar(*first, "urlDB", "create table other (n int)"), "<none>");
  const std::string writes[] = {
      visit,
      "insert into url (url_name, amount) values ('http://www.other.dk/', 1)",
      "insert into other values (1)",
      "create sequence on other",
      "create table made (n int)",
  };
  int tx = connectedTo(*first);
  ASSERT_GE(tx, 0) << msqlErrMsg;
  for (const std::string &write : writes) {
    SCOPED_TRACE(write);
    ASSERT_EQ(msqlQuery(tx, "begin"), 0) << msqlErrMsg;
    ASSERT_EQ(msqlQuery(tx, visit.c_str()), 1) << msqlErrMsg;
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      int sock = connectedTo(*second);
      if (sock < 0) _exit(2);
      _exit(msqlQuery(sock, write.c_str()) >= 0 ? 0 : 3);
    }
    // The other front end's write waits for the transaction's end.
    usleep(500000);
    int status = 0;
    EXPECT_EQ(waitpid(writer, &status, WNOHANG), 0);
    ASSERT_EQ(msqlQuery(tx, "commit"), 0) << msqlErrMsg;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  msqlClose(tx);
  EXPECT_EQ(scalar(*second, "urlDB", "select amount from url where url_name = '" +
                                         std::string(kUrl) + "'"),
            std::to_string(9 + 1 + (int)(sizeof writes / sizeof writes[0])));
}

TEST_F(FrontEnds, ADatabaseInUseOnOneIsInUseForTheOther) {
  testsrv::useServer(*first);
  int user = msqlConnect(nullptr);
  ASSERT_GE(user, 0) << msqlErrMsg;
  ASSERT_EQ(msqlSelectDB(user, "urlDB"), 0) << msqlErrMsg;
  // The administrator (this process, root or its own user as admin_user)
  // on the other front end.
  testsrv::useServer(*second);
  int admin = msqlConnect(nullptr);
  ASSERT_GE(admin, 0) << msqlErrMsg;
  int dropped = msqlDropDB(admin, "urlDB");
  // Copied at once, because msqlErrMsg is shared by the calls of the client library and a later
  // one may write over it.
  std::string why = msqlErrMsg;
  // The refusal and its reason are checked when the test runs as root. For other users the last
  // select still shows that the database and its row are there.
  if (getuid() == 0) {
    EXPECT_EQ(dropped, -1);
    EXPECT_NE(why.find("in use by another client"), std::string::npos) << why;
  }
  msqlClose(user);
  msqlClose(admin);
  EXPECT_EQ(scalar(*second, "urlDB", "select amount from url where url_name = 'http://www.dr.dk/'"),
            "9");
}

// A connection that keeps its catalog between statements sees each change
// of the schema at its next statement: one made by another client of its
// own front end, or of the other front end (once PostgreSQL's notice of
// it has come, a moment after its commit), its own change undone by a
// rollback, and a database made anew under its name while not selected.
TEST_F(FrontEnds, AKeptCatalogFollowsEveryChangeOfTheSchema) {
  struct Case {
    const char *name;
    bool otherFrontEnd;
  } cases[] = {{"a client of the same front end", false},
               {"a client of the other front end", true}};
  int reader = connectedTo(*first);
  ASSERT_GE(reader, 0) << msqlErrMsg;
  int round = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string a = "a" + std::to_string(round), b = "b" + std::to_string(round++);
    int writer = connectedTo(c.otherFrontEnd ? *second : *first);
    ASSERT_GE(writer, 0) << msqlErrMsg;
    ASSERT_GE(msqlQuery(writer, ("create table kept (" + a + " int)").c_str()), 0) << msqlErrMsg;
    EXPECT_EQ(msqlQuery(reader, ("select " + a + " from kept").c_str()), 0) << msqlErrMsg;
    ASSERT_GE(msqlQuery(writer, "drop table kept"), 0) << msqlErrMsg;
    ASSERT_GE(msqlQuery(writer, ("create table kept (" + b + " char(5))").c_str()), 0)
        << msqlErrMsg;
    ASSERT_GE(msqlQuery(writer, "insert into kept values ('x')"), 0) << msqlErrMsg;
    msqlClose(writer);
    if (c.otherFrontEnd) usleep(200000);
    EXPECT_EQ(msqlQuery(reader, ("select " + b + " from kept").c_str()), 1) << msqlErrMsg;
    if (ResultHandle *h = msqlStoreResult()) msqlFreeResult(h);
    EXPECT_EQ(msqlQuery(reader, ("select " + a + " from kept").c_str()), -1);
    EXPECT_NE(std::string(msqlErrMsg).find("Unknown field"), std::string::npos) << msqlErrMsg;
    int dropper = connectedTo(*first);
    ASSERT_GE(dropper, 0) << msqlErrMsg;
    ASSERT_GE(msqlQuery(dropper, "drop table kept"), 0) << msqlErrMsg;
    msqlClose(dropper);
  }
  // Its own table, made in a transaction that it rolls back.
  ASSERT_EQ(msqlQuery(reader, "begin"), 0) << msqlErrMsg;
  ASSERT_GE(msqlQuery(reader, "create table undone (x int)"), 0) << msqlErrMsg;
  EXPECT_EQ(msqlQuery(reader, "select x from undone"), 0) << msqlErrMsg;
  ASSERT_EQ(msqlQuery(reader, "rollback"), 0) << msqlErrMsg;
  EXPECT_EQ(msqlQuery(reader, "select x from undone"), -1);
  EXPECT_NE(std::string(msqlErrMsg).find("Unknown table"), std::string::npos) << msqlErrMsg;
  // A database it had selected, dropped and made anew by the other front
  // end meanwhile (as a copy, of which no session hears), then selected
  // again.
  int other = connectedTo(*second);
  ASSERT_GE(other, 0) << msqlErrMsg;
  ASSERT_EQ(msqlCreateDB(other, "source"), 0) << msqlErrMsg;
  ASSERT_EQ(msqlSelectDB(other, "source"), 0) << msqlErrMsg;
  ASSERT_GE(msqlQuery(other, "create table t (renewed int)"), 0) << msqlErrMsg;
  ASSERT_EQ(msqlSelectDB(other, "urlDB"), 0) << msqlErrMsg;
  usleep(200000); // its notice reaches the reader's session
  ASSERT_EQ(msqlCreateDB(reader, "again"), 0) << msqlErrMsg;
  ASSERT_EQ(msqlSelectDB(reader, "again"), 0) << msqlErrMsg;
  ASSERT_GE(msqlQuery(reader, "create table t (old int)"), 0) << msqlErrMsg;
  EXPECT_EQ(msqlQuery(reader, "select old from t"), 0) << msqlErrMsg;
  ASSERT_EQ(msqlSelectDB(reader, "urlDB"), 0) << msqlErrMsg;
  ASSERT_EQ(msqlDropDB(other, "again"), 0) << msqlErrMsg;
  ASSERT_EQ(msqlCopyDB(other, "source", "again"), 0) << msqlErrMsg;
  msqlClose(other);
  ASSERT_EQ(msqlSelectDB(reader, "again"), 0) << msqlErrMsg;
  EXPECT_EQ(msqlQuery(reader, "select renewed from t"), 0) << msqlErrMsg;
  msqlClose(reader);
}

TEST(FrontEnd, AReadOnlyOneRefusesWritesOnThePrimaryToo) {
  testpg::Database db;
  if (!db.available()) GTEST_SKIP() << db.why();
  std::vector<std::string> readOnly = pgConfig(db);
  readOnly.push_back("pg_target_session = prefer-standby");
  // Before a front end that writes has made the server's schema, and with
  // a value that is none of the three, it does not start.
  struct Case {
    std::string setting, says;
  };
  const Case refusals[] = {
      {"pg_target_session = prefer-standby", "PostgreSQL has no databases of urlstatd yet"},
      {"pg_target_session = primary",
       "pg_target_session must be read-write, prefer-standby or standby, not 'primary'"},
  };
  for (const Case &c : refusals) {
    testsrv::ServerOptions o;
    o.initSample = false;
    o.extraConfig = pgConfig(db);
    o.extraConfig.push_back(c.setting);
    testsrv::TestServer refused(o);
    EXPECT_FALSE(refused.start()) << c.setting;
    EXPECT_NE(refused.log().find(c.says), std::string::npos) << refused.log();
  }
  testsrv::ServerOptions w;
  w.extraConfig = pgConfig(db);
  testsrv::TestServer writer(w);
  ASSERT_TRUE(writer.start()) << writer.log();
  // The cluster has no standby: prefer-standby takes the primary, and the
  // front end still refuses every write.
  testsrv::ServerOptions r;
  r.initSample = false;
  r.extraConfig = readOnly;
  testsrv::TestServer reader(r);
  ASSERT_TRUE(reader.start()) << reader.log();
  std::string sql = "select amount from url where url_name = '" + std::string(kUrl) + "'";
  EXPECT_EQ(scalar(reader, "urlDB", sql), "9");
  EXPECT_EQ(scalar(reader, "urlDB", "insert into url (url_name, amount) values ('x', 1)"),
            "error: Server is read-only: writing statements are refused");
  testsrv::useServer(reader);
  int admin = msqlConnect(nullptr);
  ASSERT_GE(admin, 0) << msqlErrMsg;
  if (getuid() == 0) {
    EXPECT_EQ(msqlCreateDB(admin, "more"), -1);
    EXPECT_EQ(std::string(msqlErrMsg), "Server is read-only: writing statements are refused");
  }
  msqlClose(admin);
  EXPECT_NE(reader.log().find("read-only front end on PostgreSQL"), std::string::npos)
      << reader.log();
}

TEST(FrontEnd, ThePasswordOfTheConnectionStringIsNeverLogged) {
  testpg::Database db;
  if (!db.available()) GTEST_SKIP() << db.why();
  // The cluster trusts local users, so the password is there only to be
  // kept out of the log.
  testsrv::ServerOptions o;
  o.extraConfig = {"[general]", "backend = postgresql",
                   "pg_conninfo = \"" + db.conninfo() + " password=Sesam-3x\""};
  testsrv::TestServer srv(o);
  ASSERT_TRUE(srv.start()) << srv.log();
  EXPECT_EQ(scalar(srv, "urlDB", "select amount from url where url_name = 'http://www.kb.dk/da/'"),
            "3");
  // Stopped before the log is searched, so that the search covers what the server writes while it
  // ends as well.
  srv.stop();
  EXPECT_EQ(srv.log().find("Sesam-3x"), std::string::npos) << srv.log();
  // The masked form must be there too: without this check a log that left out the connection
  // string altogether would pass.
  EXPECT_NE(srv.log().find("password=********"), std::string::npos) << srv.log();
  // A PostgreSQL that can't be reached stops the start with libpq's reason.
  o.extraConfig = {"[general]", "backend = postgresql",
                   "pg_conninfo = \"host=" + srv.dir() + " port=1 password=Sesam-3x\""};
  // libpq takes a host that begins with a slash as the folder of a Unix socket. No PostgreSQL
  // listens in this one, so the start fails, and the password must stay out of the error text too.
  testsrv::TestServer refused(o);
  EXPECT_FALSE(refused.start());
  EXPECT_NE(refused.log().find("Can't reach PostgreSQL"), std::string::npos) << refused.log();
  EXPECT_EQ(refused.log().find("Sesam-3x"), std::string::npos) << refused.log();
}

} // namespace
