// bench_failover - urlstatd front ends on PostgreSQL's replication, with
// fsync on:
//   failover    a primary and its synchronous standby (tests/pg/pg_pair.sh),
//               one front end naming both hosts, 4 clients counting visits;
//               the primary killed (SIGKILL, with its children) and the
//               standby promoted at once (pg_ctl promote -w).  The time from
//               the kill to the first visit acknowledged after it, over RUNS
//               runs (default 5): median and worst, beside the promotion's
//               own time; what is left is the front end finding the new
//               primary (its back-off) and the first commit there
//   front ends  one PostgreSQL (tests/pg/pg_cluster.sh), 16 clients counting
//               visits, each of a URL of the sample's of its own, for
//               SECONDS s (default 5) through 1, 2 and 4 front ends, spread
//               evenly: visits per second, the counts checked against the
//               acknowledged visits
// PostgreSQL is left out, with a line saying why, when its server programs
// are not installed.
//
// Run by hand: build/bin/bench_failover [RUNS [SECONDS]]
#include "bench_server.h"
#include "dbclient.h"

#include <libpq-fe.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

using benchsrv::connectTo;
using benchsrv::now;
using benchsrv::stateValue;

const char kUrl[] = "http://www.dr.dk/";

bool script(const char *path, const std::string &what, const std::string &state,
            const char *option = "") {
  std::string cmd = std::string(path) + " " + what + " " + state + " " + option + " >/dev/null";
  return system(cmd.c_str()) == 0;
}

std::vector<std::string> frontEnd(const std::string &conninfo) {
  return {"[general]", "backend = postgresql", "pg_conninfo = \"" + conninfo + "\"",
          "[system]", "query_timeout = 0"};
}

// The sum of the url table's counts through s, -1 when it can't be read.
long long visitsThrough(const benchsrv::Server &s) {
  int sock = connectTo(s);
  long long sum = -1;
  if (sock >= 0 && msqlQuery(sock, "select amount from url") >= 0) {
    ResultHandle *h = msqlStoreResult();
    sum = 0;
    while (Row row = h ? msqlFetchRow(h) : nullptr) sum += row[0] ? atoll(row[0]) : 0;
    if (h) msqlFreeResult(h);
  }
  if (sock >= 0) msqlClose(sock);
  return sum;
}

// The sample's URLs through s.
std::vector<std::string> urlsThrough(const benchsrv::Server &s) {
  std::vector<std::string> urls;
  int sock = connectTo(s);
  if (sock >= 0 && msqlQuery(sock, "select url_name from url") >= 0) {
    ResultHandle *h = msqlStoreResult();
    while (Row row = h ? msqlFetchRow(h) : nullptr)
      if (row[0] && !strchr(row[0], '\'')) urls.push_back(row[0]);
    if (h) msqlFreeResult(h);
  }
  if (sock >= 0) msqlClose(sock);
  return urls;
}

// Memory shared with the counting clients (processes).
struct Shared {
  std::atomic<bool> stop{false};
  std::atomic<double> killedAt{0}, firstAfter{0};
  std::atomic<long long> acknowledged[16];
};

Shared *sharedMemory() {
  void *mem = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                   -1, 0);
  if (mem == MAP_FAILED) return nullptr;
  Shared *s = new (mem) Shared();
  for (auto &a : s->acknowledged) a = 0;
  return s;
}

// Client c counting visits of url through srv until told to stop; each
// acknowledged one is counted, the first asked after a kill timed.
pid_t startCounting(const benchsrv::Server &srv, Shared *shared, int c, const std::string &url) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid != 0) return pid;
  std::string visit = "update url set amount = amount + 1 where url_name = '" + url + "'";
  int sock = connectTo(srv);
  if (sock < 0) _exit(2);
  while (!shared->stop) {
    // Only a visit asked after the kill can have been committed by the
    // new primary.
    double asked = now();
    if (msqlQuery(sock, visit.c_str()) != 1) continue;
    shared->acknowledged[c]++;
    double killed = shared->killedAt, none = 0;
    if (killed > 0 && asked > killed) shared->firstAfter.compare_exchange_strong(none, now());
  }
  msqlClose(sock);
  _exit(0);
}

void stopCounting(Shared *shared, const std::vector<pid_t> &children) {
  shared->stop = true;
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
}

// One failover: seconds from the kill to the first acknowledged visit
// (-1 when none came in 30 s), and the promotion's own seconds.
bool failover(double *toFirstWrite, double *promotion, std::string *why) {
  std::string state = "/tmp/urlstat-bench-pair-" + std::to_string(getpid()) + ".state";
  if (!script(PG_PAIR_SCRIPT, "start", state, "--durable") ||
      stateValue(state, "available") != "1") {
    *why = stateValue(state, "reason").empty() ? "the pair did not start"
                                               : stateValue(state, "reason");
    script(PG_PAIR_SCRIPT, "stop", state);
    return false;
  }
  bool ok = false;
  {
    benchsrv::Server srv;
    Shared *shared = sharedMemory();
    if (shared && srv.start(true, frontEnd(stateValue(state, "conninfo")))) {
      std::vector<pid_t> children;
      for (int c = 0; c < 4; c++) children.push_back(startCounting(srv, shared, c, kUrl));
      benchsrv::sleepMs(1000);
      // Dead once the script has killed it (a visit asked before may
      // still have been acknowledged by it).
      script(PG_PAIR_SCRIPT, "kill-primary", state);
      double t0 = now();
      shared->killedAt = t0;
      script(PG_PAIR_SCRIPT, "promote", state);
      *promotion = now() - t0;
      while (shared->firstAfter == 0 && now() - shared->killedAt < 30) benchsrv::sleepMs(1);
      *toFirstWrite = shared->firstAfter > 0 ? shared->firstAfter - shared->killedAt : -1;
      stopCounting(shared, children);
      ok = true;
    } else {
      *why = "urlstatd did not start";
    }
    if (shared) munmap(shared, sizeof(Shared));
  }
  script(PG_PAIR_SCRIPT, "stop", state);
  return ok;
}

// Visits per second of 16 clients, each counting a URL of the sample of
// its own, through n front ends on conninfo for seconds; *right when the
// counts grew by the acknowledged visits.
double throughFrontEnds(const std::string &conninfo, int n, int seconds, bool *right) {
  std::vector<std::unique_ptr<benchsrv::Server>> servers;
  for (int i = 0; i < n; i++) {
    servers.emplace_back(new benchsrv::Server());
    if (!servers.back()->start(i == 0, frontEnd(conninfo))) return -1;
  }
  Shared *shared = sharedMemory();
  if (!shared) return -1;
  long long before = visitsThrough(*servers[0]);
  std::vector<std::string> urls = urlsThrough(*servers[0]);
  if (urls.empty()) return -1;
  std::vector<pid_t> children;
  double t0 = now();
  for (int c = 0; c < 16; c++)
    children.push_back(startCounting(*servers[c % n], shared, c, urls[c % urls.size()]));
  benchsrv::sleepMs(seconds * 1000);
  stopCounting(shared, children);
  double elapsed = now() - t0;
  long long acknowledged = 0;
  for (auto &a : shared->acknowledged) acknowledged += a;
  munmap(shared, sizeof(Shared));
  *right = visitsThrough(*servers[n - 1]) - before == acknowledged;
  return acknowledged / elapsed;
}

} // namespace

int main(int argc, char **argv) {
  int runs = argc > 1 ? atoi(argv[1]) : 5;
  int seconds = argc > 2 ? atoi(argv[2]) : 5;
  std::vector<double> toWrite, promote;
  std::string why;
  for (int r = 0; r < runs; r++) {
    double w = -1, p = -1;
    if (!failover(&w, &p, &why)) {
      printf("failover   not run: %s\n", why.c_str());
      break;
    }
    if (w < 0) printf("failover   run %d: no write acknowledged within 30 s\n", r + 1);
    else toWrite.push_back(w);
    promote.push_back(p);
  }
  if (!toWrite.empty())
    printf("failover   %zu runs: kill to first acknowledged write median %.3f s, worst %.3f s; "
           "pg_ctl promote median %.3f s\n",
           toWrite.size(), benchsrv::median(toWrite), benchsrv::percentile(toWrite, 1.0),
           benchsrv::median(promote));
  fflush(stdout);

  std::string state = "/tmp/urlstat-bench-pg-" + std::to_string(getpid()) + ".state";
  if (!script(PG_CLUSTER_SCRIPT, "start", state, "--durable") ||
      stateValue(state, "available") != "1") {
    printf("front ends not run: %s\n", stateValue(state, "reason").empty()
                                           ? "the cluster did not start"
                                           : stateValue(state, "reason").c_str());
  } else {
    PGconn *c = PQconnectdb(stateValue(state, "conninfo").c_str());
    PQclear(PQexec(c, "CREATE DATABASE bench TEMPLATE template0 ENCODING 'SQL_ASCII' "
                      "LC_COLLATE 'C' LC_CTYPE 'C'"));
    PQfinish(c);
    std::string db = "host=" + stateValue(state, "socket") + " port=" +
                     stateValue(state, "port") + " user=" + stateValue(state, "user") +
                     " dbname=bench";
    printf("front ends 16 clients, %d s each, one PostgreSQL:\n", seconds);
    double one = 0;
    for (int n : {1, 2, 4}) {
      bool right = false;
      double v = throughFrontEnds(db, n, seconds, &right);
      if (n == 1) one = v;
      printf("  %d front end%s %10.0f visits/s  x%.2f  %s\n", n, n == 1 ? " " : "s", v,
             one > 0 ? v / one : 0, right ? "all counted" : "COUNT WRONG");
      fflush(stdout);
    }
  }
  script(PG_CLUSTER_SCRIPT, "stop", state);
  return 0;
}
