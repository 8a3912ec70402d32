// urlstatd front ends over a PostgreSQL primary and its synchronous
// standby (pg_pair.h): the primary killed and the standby promoted while
// sixteen clients count visits through two front ends loses no visit
// that a client was told of, and counting goes on; until a host takes
// writes, a request is answered that none can be reached; a front end on the
// standby reads what the primary has, refuses writes, and shows its lag;
// a commit that waited for a standby when its connection went is
// answered "outcome unknown", never as success or as a plain failure.
#include "dbclient.h"
#include "pg_pair.h"
#include "pg_test_db.h"
#include "run_program.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kUrl[] = "http://www.dr.dk/";
const int kClients = 16;

std::string visitSql() {
  return "update url set amount = amount + 1 where url_name = '" + std::string(kUrl) + "'";
}

std::string amountSql() {
  return "select amount from url where url_name = '" + std::string(kUrl) + "'";
}

std::vector<std::string> frontEndConfig(const testpg::Pair &pair, const char *target) {
  return {"[general]", "backend = postgresql",
          "pg_conninfo = \"" + pair.conninfo() + "\"",
          std::string("pg_target_session = ") + target};
}

// The rows of a select through srv, one line each (values joined by
// '|'), or the failure.
std::string rowsOf(const testsrv::TestServer &srv, const std::string &sql) {
  testsrv::useServer(srv);
  int sock = msqlConnect(nullptr);
  if (sock < 0) return std::string("connect: ") + msqlErrMsg;
  std::string out;
  if (msqlSelectDB(sock, "urlDB") < 0 || msqlQuery(sock, sql.c_str()) < 0) {
    out = std::string("error: ") + msqlErrMsg;
  } else {
    ResultHandle *h = msqlStoreResult();
    int n = 0;
    while (h && msqlFetchField(h)) n++;
    while (Row row = h ? msqlFetchRow(h) : nullptr) {
      for (int i = 0; i < n; i++) out += std::string(i ? "|" : "") + (row[i] ? row[i] : "NULL");
      out += "\n";
    }
    if (h) msqlFreeResult(h);
  }
  msqlClose(sock);
  return out;
}

// The statistics' lines through srv.
std::string statsOf(const testsrv::TestServer &srv) {
  testsrv::useServer(srv);
  int sock = msqlConnect(nullptr);
  if (sock < 0) return std::string("connect: ") + msqlErrMsg;
  testing::internal::CaptureStdout();
  int rc = msqlGetServerStats(sock);
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  msqlClose(sock);
  return rc == 0 ? out : std::string("stats: ") + msqlErrMsg;
}

// Asks until want() holds, for up to ms; whether it did.
bool eventually(const std::function<bool()> &want, int ms = 10000) {
  for (int waited = 0; waited < ms; waited += 50) {
    if (want()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return want();
}

// What each counting client was told, in memory shared with the test.
struct Tally {
  std::atomic<long> acknowledged{0}, notDone{0}, unknown{0}, other{0};
  std::atomic<long> acknowledgedAfterPromotion{0};
  char lastOther[256] = {0};
};

struct Counting {
  std::atomic<bool> stop{false}, promoted{false};
  Tally clients[kClients];
};

// A client that counts visits through srv until told to stop, keeping
// every answer in t.
void countVisits(const testsrv::TestServer &srv, Counting *shared, Tally *t) {
  testsrv::useServer(srv);
  int sock = msqlConnect(nullptr);
  if (sock < 0 || msqlSelectDB(sock, "urlDB") < 0) _exit(2);
  std::string visit = visitSql();
  while (!shared->stop) {
    int rc = msqlQuery(sock, visit.c_str());
    if (rc == 1) {
      t->acknowledged++;
      if (shared->promoted) t->acknowledgedAfterPromotion++;
      continue;
    }
    std::string why = rc < 0 ? msqlErrMsg : "changed " + std::to_string(rc) + " rows";
    if (why.rfind("Not done: ", 0) == 0 || why.rfind("Can't reach PostgreSQL", 0) == 0) {
      t->notDone++;
    } else if (why.rfind("Outcome unknown: ", 0) == 0) {
      t->unknown++;
    } else {
      t->other++;
      snprintf(t->lastOther, sizeof t->lastOther, "%s", why.c_str());
    }
  }
  msqlClose(sock);
  _exit(0);
}

TEST(Failover, EveryAcknowledgedVisitSurvivesThePromotionAndCountingGoesOn) {
  testpg::Pair pair;
  if (!pair.available()) GTEST_SKIP() << pair.why();
  testsrv::ServerOptions a;
  a.extraConfig = frontEndConfig(pair, "read-write");
  testsrv::ServerOptions b = a;
  b.initSample = false;
  testsrv::TestServer first(a), second(b);
  ASSERT_TRUE(first.start()) << first.log();
  ASSERT_TRUE(second.start()) << second.log();
  ASSERT_EQ(rowsOf(first, amountSql()), "9\n");

  void *mem = mmap(nullptr, sizeof(Counting), PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  Counting *shared = new (mem) Counting();
  std::vector<pid_t> children;
  for (int i = 0; i < kClients; i++) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) countVisits(i % 2 ? second : first, shared, &shared->clients[i]);
    children.push_back(pid);
  }
  auto everyClient = [&](const std::function<bool(const Tally &)> &f) {
    for (const Tally &t : shared->clients)
      if (!f(t)) return false;
    return true;
  };
  EXPECT_TRUE(eventually([&] {
    return everyClient([](const Tally &t) { return t.acknowledged >= 5; });
  }));
  ASSERT_TRUE(pair.killPrimary());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(pair.promote());
  shared->promoted = true;
  EXPECT_TRUE(eventually([&] {
    return everyClient([](const Tally &t) { return t.acknowledgedAfterPromotion >= 20; });
  }, 30000)) << "counting did not go on after the promotion";
  shared->stop = true;
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  long acknowledged = 0, unknown = 0, notDone = 0;
  for (const Tally &t : shared->clients) {
    acknowledged += t.acknowledged;
    unknown += t.unknown;
    notDone += t.notDone;
    EXPECT_EQ(t.other, 0) << t.lastOther;
  }
  // Every acknowledged visit is there; besides them at most those whose
  // outcome the clients were told is unknown.
  std::string total = rowsOf(first, amountSql());
  long counted = atol(total.c_str()) - 9;
  EXPECT_GE(counted, acknowledged) << total << " unknown " << unknown << " not done " << notDone;
  EXPECT_LE(counted, acknowledged + unknown) << total << " not done " << notDone;
  EXPECT_EQ(rowsOf(second, amountSql()), total);
  munmap(mem, sizeof(Counting));
}

TEST(Failover, UntilAHostTakesWritesARequestIsAnsweredThatNoneCanBeReached) {
  testpg::Pair pair;
  if (!pair.available()) GTEST_SKIP() << pair.why();
  testsrv::ServerOptions o;
  o.extraConfig = frontEndConfig(pair, "read-write");
  o.extraConfig.push_back("pg_reconnect_wait = 1");
  testsrv::TestServer srv(o);
  ASSERT_TRUE(srv.start()) << srv.log();
  testsrv::useServer(srv);
  int sock = msqlConnect(nullptr);
  ASSERT_GE(sock, 0) << msqlErrMsg;
  ASSERT_EQ(msqlSelectDB(sock, "urlDB"), 0) << msqlErrMsg;
  ASSERT_EQ(msqlQuery(sock, visitSql().c_str()), 1) << msqlErrMsg;
  ASSERT_TRUE(pair.killPrimary());
  // The standby is there but takes no writes: after its tries the
  // request is answered, and the connection to the front end stays.  The
  // first one finds the connection lost on its way, or (noticed before
  // it was sent) no host to send it to.
  int rc = msqlQuery(sock, visitSql().c_str());
  std::string why = msqlErrMsg;
  EXPECT_EQ(rc, -1);
  EXPECT_TRUE(why.rfind("Not done: ", 0) == 0 || why.rfind("Outcome unknown: ", 0) == 0 ||
              why.rfind("Can't reach PostgreSQL: ", 0) == 0)
      << why;
  // The reason names each host's refusal, the standby's among them.
  EXPECT_EQ(msqlQuery(sock, visitSql().c_str()), -1);
  why = msqlErrMsg;
  EXPECT_EQ(why.rfind("Can't reach PostgreSQL: ", 0), 0u) << why;
  EXPECT_NE(why.find("read-only"), std::string::npos) << why;
  ASSERT_TRUE(pair.promote());
  EXPECT_EQ(msqlQuery(sock, visitSql().c_str()), 1) << msqlErrMsg;
  msqlClose(sock);
  std::string total = rowsOf(srv, amountSql());
  EXPECT_TRUE(total == "11\n" || (why.rfind("Outcome unknown: ", 0) == 0 && total == "12\n"))
      << total << " after " << why;
}

class StandbyFrontEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pair.available()) GTEST_SKIP() << pair.why();
    testsrv::ServerOptions p;
    p.extraConfig = frontEndConfig(pair, "read-write");
    testsrv::ServerOptions s;
    s.initSample = false;
    s.extraConfig = frontEndConfig(pair, "standby");
    primary.reset(new testsrv::TestServer(p));
    ASSERT_TRUE(primary->start()) << primary->log();
    standby.reset(new testsrv::TestServer(s));
    ASSERT_TRUE(standby->start()) << standby->log();
  }
  // True once the standby's front end reads what the primary's does.
  bool readsMatch(const std::string &sql) {
    return eventually([&] { return rowsOf(*standby, sql) == rowsOf(*primary, sql); });
  }
  testpg::Pair pair;
  std::unique_ptr<testsrv::TestServer> primary, standby;
};

TEST_F(StandbyFrontEnd, ReadsWhatThePrimaryHasAndRefusesWrites) {
  const std::string all = "select url_name, amount, cache from url order by url_name";
  EXPECT_TRUE(readsMatch(all)) << rowsOf(*standby, all);
  EXPECT_NE(rowsOf(*standby, all).find("http://www.dr.dk/|9|"), std::string::npos)
      << rowsOf(*standby, all);
  testsrv::useServer(*primary);
  int sock = msqlConnect(nullptr);
  ASSERT_GE(sock, 0) << msqlErrMsg;
  ASSERT_EQ(msqlSelectDB(sock, "urlDB"), 0) << msqlErrMsg;
  ASSERT_EQ(msqlQuery(sock, "insert into url (url_name, amount) values ('http://new/', 4)"), 1)
      << msqlErrMsg;
  msqlClose(sock);
  EXPECT_TRUE(readsMatch(all)) << rowsOf(*standby, all);

  // Writes of every kind are refused with the reason, and nothing changes.
  testsrv::useServer(*standby);
  sock = msqlConnect(nullptr);
  ASSERT_GE(sock, 0) << msqlErrMsg;
  ASSERT_EQ(msqlSelectDB(sock, "urlDB"), 0) << msqlErrMsg;
  const std::string readOnly = "Server is read-only: writing statements are refused";
  for (const char *write : {"insert into url (url_name, amount) values ('http://no/', 1)",
                            "update url set amount = 0", "create table t (k int)"}) {
    EXPECT_EQ(msqlQuery(sock, write), -1) << write;
    EXPECT_EQ(std::string(msqlErrMsg).substr(0, readOnly.size()), readOnly) << write;
  }
  EXPECT_EQ(msqlCreateDB(sock, "other"), -1);
  EXPECT_NE(std::string(msqlErrMsg).find("read-only"), std::string::npos) << msqlErrMsg;
  ResultHandle *tables = msqlListTables(sock);
  ASSERT_NE(tables, nullptr) << msqlErrMsg;
  Row row = msqlFetchRow(tables);
  EXPECT_TRUE(row && row[0] && std::string(row[0]) == "url");
  msqlFreeResult(tables);
  msqlClose(sock);
  EXPECT_EQ(rowsOf(*primary, all), rowsOf(*standby, all));

  // The console's report reads through either front end alike.
  auto console = [](const testsrv::TestServer &srv) {
    return testrun::runProgram(URLSTAT_PATH, {"urlstat"}, "1\n3\n", "replication-console",
                               [&] { setenv("MSQL_CONF_FILE", srv.configPath().c_str(), 1); });
  };
  testrun::ProgramRun onPrimary = console(*primary), onStandby = console(*standby);
  EXPECT_EQ(onStandby.status, 0) << onStandby.err;
  EXPECT_NE(onStandby.out.find("http://new/"), std::string::npos) << onStandby.out;
  EXPECT_EQ(onStandby.out, onPrimary.out);

#ifdef URLSTAT_REPORT_PATH
  // So does urlstat-report.
  auto report = [](const testsrv::TestServer &srv) {
    return testrun::runProgram(URLSTAT_REPORT_PATH,
                               {"urlstat-report", "--config", srv.configPath(), "--all",
                                "--format", "csv"},
                               "", "replication-report");
  };
  testrun::ProgramRun fromPrimary = report(*primary), fromStandby = report(*standby);
  EXPECT_EQ(fromStandby.status, 0) << fromStandby.err;
  EXPECT_NE(fromStandby.out.find("http://new/"), std::string::npos) << fromStandby.out;
  EXPECT_EQ(fromStandby.out, fromPrimary.out);
#endif
}

// The bytes of the first "replay lag N bytes" in text, -1 when none.
long replayLag(const std::string &text, const std::string &line) {
  std::smatch m;
  std::regex re(line + ", replay lag ([0-9]+) bytes");
  return std::regex_search(text, m, re) ? atol(m[1].str().c_str()) : -1;
}

TEST_F(StandbyFrontEnd, AStandbyThatFallsBehindShowsItsLagInTheStatistics) {
  EXPECT_GE(replayLag(statsOf(*standby), "Replication: this PostgreSQL is a standby \\(streaming\\)"), 0)
      << statsOf(*standby);
  ASSERT_EQ(testpg::execOn(pair.standby(), "SELECT pg_wal_replay_pause()"), "");
  ASSERT_TRUE(eventually([&] {
    std::string state;
    testpg::execOn(pair.standby(), "SELECT pg_get_wal_replay_pause_state()", &state);
    return state == "paused";
  }));
  testsrv::useServer(*primary);
  int sock = msqlConnect(nullptr);
  ASSERT_GE(sock, 0) << msqlErrMsg;
  ASSERT_EQ(msqlSelectDB(sock, "urlDB"), 0) << msqlErrMsg;
  for (int i = 0; i < 50; i++) ASSERT_EQ(msqlQuery(sock, visitSql().c_str()), 1) << msqlErrMsg;
  msqlClose(sock);
  // Received (the commits waited for it) but not replayed.
  std::string seen = statsOf(*standby);
  EXPECT_GT(replayLag(seen, "Replication: this PostgreSQL is a standby \\(streaming\\)"), 0) << seen;
  EXPECT_NE(seen.find(", replay paused"), std::string::npos) << seen;
  EXPECT_EQ(rowsOf(*standby, amountSql()), "9\n");
  // The primary sees the same lag as the standby reports it.
  EXPECT_TRUE(eventually([&] {
    seen = statsOf(*primary);
    return replayLag(seen, "Replication: standby standby1 streaming \\(sync\\)") > 0;
  })) << seen;
  EXPECT_NE(seen.find("Replication: this PostgreSQL is the primary, 1 standby\n"),
            std::string::npos) << seen;
  ASSERT_EQ(testpg::execOn(pair.standby(), "SELECT pg_wal_replay_resume()"), "");
  EXPECT_TRUE(readsMatch(amountSql())) << rowsOf(*standby, amountSql());
  EXPECT_EQ(rowsOf(*standby, amountSql()), "59\n");
}

TEST(SynchronousCommit, AWriteLostWhileItWaitsForTheStandbyIsOfUnknownOutcome) {
  testpg::Pair pair;
  if (!pair.available()) GTEST_SKIP() << pair.why();
  testsrv::ServerOptions o;
  o.extraConfig = frontEndConfig(pair, "read-write");
  testsrv::TestServer srv(o);
  ASSERT_TRUE(srv.start()) << srv.log();
  ASSERT_TRUE(pair.stopStandby());
  // The write commits on the primary and waits there for the standby
  // until its connection is ended.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    close(fds[0]);
    testsrv::useServer(srv);
    int sock = msqlConnect(nullptr);
    std::string reply = "connect failed";
    if (sock >= 0 && msqlSelectDB(sock, "urlDB") == 0)
      reply = msqlQuery(sock, visitSql().c_str()) == 1 ? "acknowledged" : msqlErrMsg;
    ssize_t n = write(fds[1], reply.data(), reply.size());
    _exit(n == (ssize_t)reply.size() ? 0 : 1);
  }
  close(fds[1]);
  std::string ended;
  EXPECT_TRUE(eventually([&] {
    testpg::execOn(pair.primary(),
                   "SELECT count(pg_terminate_backend(pid, 5000)) FROM pg_stat_activity "
                   "WHERE application_name = 'urlstatd' AND wait_event = 'SyncRep'",
                   &ended);
    return ended == "1";
  }));
  std::string reply;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) reply.append(buf, (size_t)n);
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_EQ(reply.rfind("Outcome unknown: lost the PostgreSQL server (", 0), 0u) << reply;
  // It was committed on the primary, though no client was told so.
  std::string schema, amount;
  ASSERT_EQ(testpg::execOn(pair.primary(),
                           "SELECT schema_name FROM urlstatd.databases WHERE name = 'urlDB'",
                           &schema),
            "");
  ASSERT_EQ(testpg::execOn(pair.primary(), "SELECT amount FROM \"" + schema +
                                               "\".url WHERE url_name = 'http://www.dr.dk/'",
                           &amount),
            "");
  EXPECT_EQ(amount, "10");
}

} // namespace
