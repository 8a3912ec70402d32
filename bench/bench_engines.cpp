// bench_engines - the same work on each storage engine of urlstatd: SQLite
// (one file on this machine) and PostgreSQL (a private cluster started for
// the run, with fsync on, on its UNIX socket).
//
// For each engine it starts urlstatd on a folder of its own and, through
// the client library as the console and the importer use it:
//   load       a url table of ROWS rows (default 1000000), 500 to an insert,
//              with a unique index on url_name
//   report     the statistics report over them: every URL and its count,
//              most visited first (order by amount desc), stored whole on
//              the client side
//   visits     16 clients (processes) counting VISITS visits each (default
//              2000) on 100 URLs with "amount = amount + 1"; afterwards the
//              counts are checked: none may be lost
// and prints one line per engine.  PostgreSQL is left out, with a line
// saying why, when its server programs are not installed.
//
// Run by hand: build/bin/bench_engines [ROWS [VISITS]]
#include "bench_server.h"
#include "dbclient.h"

#include <libpq-fe.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

const int kClients = 16;
const int kHotUrls = 100;

using benchsrv::connectTo;
using benchsrv::now;
using benchsrv::stateValue;

// A urlstatd of its own with the sample urlDB and no time limit on a
// statement; lines of extra are added to its configuration.
bool startServer(benchsrv::Server &srv, const std::vector<std::string> &extra) {
  std::vector<std::string> lines = {"[system]", "query_timeout = 0"};
  lines.insert(lines.end(), extra.begin(), extra.end());
  return srv.start(true, lines);
}

std::string urlOf(int i) {
  return "http://www.example" + std::to_string(i % 977) + ".dk/page/" + std::to_string(i);
}

struct Figures {
  double loadRowsPerS = 0, reportS = 0, reportRowsPerS = 0, visitsPerS = 0;
  bool countsRight = false;
  std::string error;
};

Figures run(const benchsrv::Server &srv, int rows, int visits) {
  Figures f;
  int sock = connectTo(srv);
  if (sock < 0) {
    f.error = std::string("connect: ") + msqlErrMsg;
    return f;
  }
  // The URLs found by their index, as the importer's tables have one.
  if (msqlQuery(sock, "create unique index url_key on url (url_name)") < 0) {
    f.error = std::string("index: ") + msqlErrMsg;
    return f;
  }
  double t0 = now();
  for (int at = 0; at < rows && f.error.empty(); at += 500) {
    std::string sql = "insert into url (url_name, amount, cache, f_id) values ";
    for (int i = at; i < at + 500 && i < rows; i++) {
      if (i > at) sql += ", ";
      sql += "('" + urlOf(i) + "', " + std::to_string(i % 5000) + ", 0, 0)";
    }
    if (msqlQuery(sock, sql.c_str()) < 0) f.error = std::string("load: ") + msqlErrMsg;
  }
  f.loadRowsPerS = rows / (now() - t0);
  if (!f.error.empty()) return f;

  t0 = now();
  int n = msqlQuery(sock, "select url_name, amount from url order by amount desc");
  ResultHandle *h = n >= 0 ? msqlStoreResult() : nullptr;
  f.reportS = now() - t0;
  if (!h || n < rows) {
    f.error = std::string("report: ") + msqlErrMsg;
    return f;
  }
  f.reportRowsPerS = n / f.reportS;
  msqlFreeResult(h);

  auto total = [&]() {
    long long sum = -1;
    if (msqlQuery(sock, "select amount from url where f_id = 0 and cache = 0") >= 0) {
      ResultHandle *r = msqlStoreResult();
      sum = 0;
      Row row;
      while (r && (row = msqlFetchRow(r)) != nullptr) sum += row[0] ? atoll(row[0]) : 0;
      if (r) msqlFreeResult(r);
    }
    return sum;
  };
  long long before = total();
  msqlClose(sock);
  t0 = now();
  std::vector<pid_t> children;
  for (int c = 0; c < kClients; c++) {
    pid_t pid = fork();
    if (pid == 0) {
      int s = connectTo(srv);
      if (s < 0) _exit(2);
      for (int v = 0; v < visits; v++) {
        std::string sql = "update url set amount = amount + 1 where url_name = '" +
                          urlOf((c * 7 + v) % kHotUrls) + "'";
        // A visit that found the database busy is counted again, as the
        // console would.
        int changed, tries = 0;
        while ((changed = msqlQuery(s, sql.c_str())) < 0 && strstr(msqlErrMsg, "busy") &&
               ++tries < 100) {
        }
        if (changed != 1) {
          fprintf(stderr, "client %d: %s\n", c, msqlErrMsg);
          _exit(3);
        }
      }
      msqlClose(s);
      _exit(0);
    }
    children.push_back(pid);
  }
  bool allOk = benchsrv::waitForAll(children);
  f.visitsPerS = (double)kClients * visits / (now() - t0);
  sock = connectTo(srv);
  long long after = sock >= 0 ? total() : -1;
  if (sock >= 0) msqlClose(sock);
  f.countsRight = allOk && after - before == (long long)kClients * visits;
  if (!allOk) f.error = "a counting client failed";
  return f;
}

void print(const char *engine, const Figures &f) {
  if (!f.error.empty()) {
    printf("%-11s failed: %s\n", engine, f.error.c_str());
    return;
  }
  printf("%-11s %12.0f %10.2f %14.0f %16.0f   %s\n", engine, f.loadRowsPerS, f.reportS,
         f.reportRowsPerS, f.visitsPerS, f.countsRight ? "all counted" : "VISITS LOST");
  fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
  int rows = argc > 1 ? atoi(argv[1]) : 1000000;
  int visits = argc > 2 ? atoi(argv[2]) : 2000;
  printf("%d rows, %d clients x %d visits\n", rows, kClients, visits);
  printf("%-11s %12s %10s %14s %16s\n", "engine", "load rows/s", "report s", "report rows/s",
         "visits/s");
  {
    benchsrv::Server sqlite;
    if (!startServer(sqlite, {})) return 1;
    print("sqlite", run(sqlite, rows, visits));
  }
  std::string state = "/tmp/urlstat-bench-pg-" + std::to_string(getpid()) + ".state";
  std::string start = std::string(PG_CLUSTER_SCRIPT) + " start " + state + " --durable >/dev/null";
  if (system(start.c_str()) != 0 || stateValue(state, "available") != "1") {
    printf("%-11s not run: %s\n", "postgresql",
           stateValue(state, "reason").empty() ? "the cluster did not start"
                                               : stateValue(state, "reason").c_str());
  } else {
    std::string conninfo = stateValue(state, "conninfo");
    PGconn *c = PQconnectdb(conninfo.c_str());
    PQclear(PQexec(c, "CREATE DATABASE bench TEMPLATE template0 ENCODING 'SQL_ASCII' "
                      "LC_COLLATE 'C' LC_CTYPE 'C'"));
    PQfinish(c);
    std::string db = "host=" + stateValue(state, "socket") + " port=" +
                     stateValue(state, "port") + " user=" + stateValue(state, "user") +
                     " dbname=bench";
    {
      benchsrv::Server pg;
      if (startServer(pg, {"[general]", "backend = postgresql", "pg_conninfo = \"" + db + "\""}))
        print("postgresql", run(pg, rows, visits));
      else
        printf("%-11s failed: urlstatd did not start\n", "postgresql");
    }
  }
  std::string stop = std::string(PG_CLUSTER_SCRIPT) + " stop " + state;
  if (system(stop.c_str()) != 0) fprintf(stderr, "the PostgreSQL cluster did not stop\n");
  return 0;
}
