// urlsql admin: the administration requests as subcommands, against a
// private urlstatd, for its admin user and for anyone else.
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "monitor_helpers.h"
#include "test_server.h"

using monitortest::Result;
using monitortest::urlsql;
using monitortest::withoutTimes;

namespace {

// Runs the admin subcommands of urlsql as child processes and checks their output, their exit
// status and what they do to the server's databases. SetUp starts a server for each test, so what
// one test creates, drops or shuts down does not reach the next. The effect of a subcommand is
// read back by databases(), which runs urlsql once more and lists the databases with \l, so a
// message that claims success is not taken at its word.
class Admin : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(srv.start()) << srv.log(); }
  Result run(const std::vector<std::string> &args, const std::string &input = "") {
    return urlsql(args, input, srv.configPath());
  }
  std::string databases() { return run({"--csv", "-e", "\\l"}).out; }
  testsrv::TestServer srv;
};

TEST_F(Admin, CreateCopyMoveDrop) {
  struct Step {
    std::vector<std::string> args;
    std::string out;
    std::string databases;  // \l afterwards, as CSV
  } steps[] = {
      {{"admin", "create", "zoo"}, "created database zoo\n", "Database\nurlDB\nzoo\n"},
      {{"admin", "copy", "urlDB", "backup"}, "copied database urlDB to backup\n",
       "Database\nbackup\nurlDB\nzoo\n"},
      {{"admin", "move", "zoo", "park"}, "moved database zoo to park\n",
       "Database\nbackup\npark\nurlDB\n"},
      {{"admin", "drop", "park"}, "dropped database park\n", "Database\nbackup\nurlDB\n"},
  };
  // The steps share one server and build on each other: move needs the zoo that create made, and
  // drop needs the park that move left. Their order can't be changed without changing the expected
  // lists.
  for (const Step &s : steps) {
    SCOPED_TRACE(s.args[1]);
    Result r = run(s.args);
    EXPECT_EQ(r.out, s.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit(), 0);
    EXPECT_EQ(databases(), s.databases);
  }
  // The copy holds the rows of the original.
  Result r = run({"-d", "backup", "--csv", "-e", "select url_name from url where amount = 9 order by url_name"});
  EXPECT_EQ(r.out, "url_name\nhttp://www.dr.dk/\nhttp://www.google.com/\n");
}

TEST_F(Admin, RefusalsGiveTheServersReason) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"admin", "create", "urlDB"}, "urlsql: "},
      {{"admin", "drop", "nosuch"}, "urlsql: Unknown database 'nosuch'\n"},
      {{"admin", "copy", "nosuch", "other"}, "urlsql: "},
      {{"admin", "move", "nosuch", "other"}, "urlsql: "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    Result r = run(c.args);
    EXPECT_EQ(r.exit(), 1);
    EXPECT_EQ(r.out, "");
    // A bare "urlsql: " marks a case whose reason is not spelled out. The prefix has 8 characters,
    // and a size above 9 rules out a message that is only the prefix and a line end.
    if (c.err == "urlsql: ")
      EXPECT_TRUE(r.err.rfind("urlsql: ", 0) == 0 && r.err.size() > 9) << r.err;
    else
      EXPECT_EQ(r.err, c.err);
  }
  // Neither the refused copy nor the refused move may leave a database named other behind.
  EXPECT_EQ(databases(), "Database\nurlDB\n");
}

TEST_F(Admin, StatsReloadAndShutdown) {
  Result r = run({"admin", "stats"});
  EXPECT_EQ(r.exit(), 0);
  EXPECT_NE(r.out.find("Database urlDB: "), std::string::npos) << r.out;

  r = run({"admin", "reload"});
  EXPECT_EQ(r.out, "the server has read its access rules again\n");
  EXPECT_EQ(r.exit(), 0);

  // Shutdown comes last, since the requests before it need a running server.
  r = run({"admin", "shutdown"});
  EXPECT_EQ(r.out, "the server is shutting down\n");
  EXPECT_EQ(r.exit(), 0);
  int status = srv.waitExit();
  EXPECT_TRUE(WIFEXITED(status)) << status;
}

// Only the admin user of the server's configuration may administer.
TEST_F(Admin, OthersAreRefused) {
  srv.setExtraConfig({"[general]", "admin_user = someone_else"});
  ASSERT_TRUE(srv.restart()) << srv.log();
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"admin", "create", "zoo"}, {"admin", "shutdown"}, {"admin", "reload"}}) {
    SCOPED_TRACE(args[1]);
    Result r = run(args);
    EXPECT_EQ(r.exit(), 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("urlsql: ", 0), 0u) << r.err;
  }
  // The shutdown was refused, so the server must still run. Listing the databases stays open to a
  // user who is not the admin, and shows that zoo was not created.
  EXPECT_TRUE(srv.running());
  EXPECT_EQ(databases(), "Database\nurlDB\n");
}

}  // namespace
