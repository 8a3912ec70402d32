// The client library against a real urlstatd, as a program would use it.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dbclient.h"
#include "internal.h"
#include "test_server.h"

namespace {

class ClientE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(srv.start()) << srv.log();
    testsrv::useServer(srv);
    sock = msqlConnect(nullptr);
    ASSERT_GE(sock, 0) << msqlErrMsg << srv.log();
    ASSERT_EQ(msqlSelectDB(sock, "urlDB"), 0) << msqlErrMsg;
  }
  void TearDown() override {
    if (sock >= 0) msqlClose(sock);
  }

  // The single value of a one-row select, or the failure text.
  std::string scalar(const std::string &sql) {
    if (msqlQuery(sock, sql.c_str()) < 0) return std::string("error: ") + msqlErrMsg;
    ResultHandle *h = msqlStoreResult();
    if (!h) return "no result";
    Row row = msqlFetchRow(h);
    std::string out = !row ? "no row" : row[0] ? row[0] : "NULL";
    msqlFreeResult(h);
    return out;
  }

  testsrv::TestServer srv;
  int sock = -1;
};

// A delete whose where clause lies beyond the packet's limit is refused
// whole; cut at the limit it would have deleted every row.
TEST_F(ClientE2E, StatementTooLongForAPacketRunsNothing) {
  ASSERT_EQ(msqlQuery(sock, "create table t (n int)"), 0) << msqlErrMsg;
  for (int n = 1; n <= 3; n++)
    ASSERT_GE(msqlQuery(sock, ("insert into t (n) values (" + std::to_string(n) + ")").c_str()),
              0)
        << msqlErrMsg;
  std::string del = "delete from t" + std::string(131100, ' ') + "where n = 1";
  EXPECT_EQ(msqlQuery(sock, del.c_str()), -1);
  EXPECT_STREQ(msqlErrMsg,
               "Request too long: 131127 characters, at most 131071 fit in a request line");
  // Nothing was deleted, and the connection goes on.
  EXPECT_EQ(msqlQuery(sock, "select n from t"), 3) << msqlErrMsg;
  EXPECT_GE(msqlQuery(sock, "delete from t where n = 1"), 0) << msqlErrMsg;
  EXPECT_EQ(scalar("select n from t where n = 1"), "no row");
  EXPECT_EQ(scalar("select n from t where n = 2"), "2");
}

// urlstatd reads its security settings with the client's reader: a long
// comment is a comment, and a last line without a line end applies.
TEST(ServerReadsItsConfiguration, EveryLineWhole) {
  struct Case {
    const char *what;
    std::string lastLine;
    bool cutLineEnd;
    bool readOnly;
  } cases[] = {
      {"comment that once was cut", "# " + std::string(157, 'c') + "read_only = 1", false, false},
      {"last line without line end", "read_only = 1", true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    testsrv::ServerOptions o;
    o.extraConfig = {"[system]", c.lastLine};
    testsrv::TestServer srv(o);
    if (c.cutLineEnd) {
      std::ifstream in(srv.configPath());
      std::stringstream text;
      text << in.rdbuf();
      std::string conf = text.str();
      ASSERT_EQ(conf.back(), '\n');
      conf.pop_back();
      std::ofstream(srv.configPath(), std::ios::trunc) << conf;
    }
    ASSERT_TRUE(srv.start()) << srv.log();
    testsrv::useServer(srv);
    int sock = msqlConnect(nullptr);
    ASSERT_GE(sock, 0) << msqlErrMsg;
    ASSERT_EQ(msqlSelectDB(sock, "urlDB"), 0) << msqlErrMsg;
    int rc = msqlQuery(sock, "insert into url (url_name, amount) values ('x', 1)");
    if (c.readOnly) {
      EXPECT_EQ(rc, -1);
      EXPECT_NE(std::string(msqlErrMsg).find("read-only"), std::string::npos) << msqlErrMsg;
    } else {
      EXPECT_GE(rc, 0) << msqlErrMsg;
    }
    msqlClose(sock);
  }
}

// A SIGPIPE that no write to the server raised (here a write of the
// program's own to a pipe without a reader) leaves the connection alone.
TEST_F(ClientE2E, PipeSignalFromElsewhereKeepsTheConnection) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  EXPECT_EQ(write(fds[1], "x", 1), -1);  // raises SIGPIPE: pipeHandler runs
  close(fds[1]);
  EXPECT_EQ(msqlQuery(sock, "select url_name from url"), 25) << msqlErrMsg;
  msqlFreeResult(msqlStoreResult());
}

// The child's work: a session with every trace level on.  Returns 0 when
// every request succeeded, else the number of the step that failed.
int tracedSession(const testsrv::TestServer &srv) {
  setenv("MSQL_DEBUG", "msql_api:msql_query:msql_malloc", 1);
  debugInit = debugLevel = 0;  // read MSQL_DEBUG afresh at the connect
  testsrv::useServer(srv);
  int sock = msqlConnect(nullptr);
  if (sock < 0) return 1;
  if (msqlSelectDB(sock, "urlDB") < 0) return 2;
  for (int i = 0; i < 20; i++) {
    if (msqlQuery(sock, "select url_name, amount from url") != 25) return 3;
    ResultHandle *h = msqlStoreResult();
    if (!h) return 4;
    int rows = 0;
    while (msqlFetchRow(h)) rows++;
    msqlDataSeek(h, 0);
    msqlFreeResult(h);
    if (rows != 25) return 5;
    ResultHandle *tables = msqlListTables(sock);
    if (!tables) return 6;
    msqlFreeResult(tables);
  }
  msqlClose(sock);
  return 0;
}

// Tracing into a pipe that nobody reads (as in "prog 2>&1 | head -3" once
// head has left) loses the trace lines and nothing else: the session
// finishes promptly and succeeds.
TEST(TraceIntoClosedPipe, SessionFinishesAndSucceeds) {
  testsrv::TestServer srv;
  ASSERT_TRUE(srv.start()) << srv.log();
  for (int linesRead : {0, 3}) {
    SCOPED_TRACE("reader takes " + std::to_string(linesRead) + " lines");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // With no line to read the pipe has no reader from the start.
    if (linesRead == 0) close(fds[0]);
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (linesRead) close(fds[0]);
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      close(fds[1]);
      _exit(tracedSession(srv));
    }
    close(fds[1]);
    if (linesRead) {
      int lines = 0;
      char c;
      while (lines < linesRead && read(fds[0], &c, 1) == 1)
        if (c == '\n') lines++;
      close(fds[0]);
    }
    // Bounded: a client that spins would never end.
    int status = 0;
    pid_t done = 0;
    for (int waited = 0; waited < 20000 && done == 0; waited += 10) {
      done = waitpid(child, &status, WNOHANG);
      if (done == 0) {
        struct timespec ts = {0, 10 * 1000 * 1000};
        nanosleep(&ts, nullptr);
      }
    }
    if (done == 0) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << "the traced session did not finish";
      continue;
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace
