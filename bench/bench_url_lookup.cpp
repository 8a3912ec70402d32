// bench_url_lookup - the console's per-URL statements on a url table of a
// million rows, through the client library and urlstatd, against SQLite's
// own lookup of the same rows in the same run.
//
// The benchmark starts urlstatd in a folder of its own (mkdtemp), makes
// database `big` with the console's url table of ROWS rows and the
// case-blind unique index url_name_key, as the importer and the sample
// have it, and then runs for LOOKUPS URLs picked at random:
//
//   select   select url_name from url where url_name clike '<URL>'
//   amount   select amount from url where url_name clike '<URL>'
//   update   update url set amount = amount + 1 where url_name clike '<URL>'
//            (each a durable commit)
//   sqlite   SQLite alone on the same file: SELECT amount FROM url WHERE
//            url_name = ?1 COLLATE NOCASE, prepared once (the limit)
//
// The URLs are named as the console names them (escaped, in another letter
// case than stored), so each statement must find its row case-blind.
// Printed: the median and 99th percentile in µs.  The goal is <= 100 µs.
//
// Run by hand: build/bin/bench_url_lookup [ROWS [LOOKUPS]]
//              (default 1000000 and 5000)
#include "bench_server.h"

#include <ctype.h>

namespace {

using benchsrv::now;

std::string upper(std::string s) {
  for (char &c : s) c = (char)toupper((unsigned char)c);
  return s;
}

void report(const char *what, const std::vector<double> &us) {
  printf("  %-7s p50 %8.1f us  p99 %8.1f us\n", what, benchsrv::median(us),
         benchsrv::percentile(us, 0.99));
}

} // namespace

int main(int argc, char **argv) {
  int rows = argc > 1 ? atoi(argv[1]) : 1000000;
  int lookups = argc > 2 ? atoi(argv[2]) : 5000;
  benchsrv::Server srv;
  if (!srv.start(false)) {
    fprintf(stderr, "bench_url_lookup: urlstatd did not start\n");
    return 1;
  }
  fprintf(stderr, "preparing %d rows...\n", rows);
  if (!benchsrv::makeUrlTable(srv, "big", rows)) return 1;
  int sock = msqlConnect(nullptr);
  if (sock < 0 || msqlSelectDB(sock, "big") < 0) return 1;
  unsigned long long x = 2463534242ULL;
  std::vector<int> picks;
  for (int i = 0; i < lookups; i++) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    picks.push_back((int)(x % (unsigned long long)rows));
  }
  std::vector<double> select, amount, update, sqlite;
  for (int i : picks) {
    std::string match = benchsrv::urlMatch(upper(benchsrv::urlOf(i)));
    double t0 = now();
    if (msqlQuery(sock, ("select url_name from url where " + match).c_str()) != 1) {
      fprintf(stderr, "row %d not found: %s\n", i, msqlErrMsg);
      return 1;
    }
    msqlFreeResult(msqlStoreResult());
    double t1 = now();
    if (msqlQuery(sock, ("select amount from url where " + match).c_str()) != 1) return 1;
    msqlFreeResult(msqlStoreResult());
    double t2 = now();
    if (msqlQuery(sock, ("update url set amount = amount + 1 where " + match).c_str()) != 1)
      return 1;
    double t3 = now();
    select.push_back((t1 - t0) * 1e6);
    amount.push_back((t2 - t1) * 1e6);
    update.push_back((t3 - t2) * 1e6);
  }
  msqlClose(sock);
  sqlite3 *db = nullptr;
  sqlite3_open_v2((srv.dbDir + "/big.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  // The server may be folding its log in as it lets the file go.
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt *st = nullptr;
  sqlite3_prepare_v2(db, "SELECT amount FROM url WHERE url_name = ?1 COLLATE NOCASE", -1,
                     &st, nullptr);
  for (int i : picks) {
    std::string url = upper(benchsrv::urlOf(i));
    double t0 = now();
    sqlite3_bind_text(st, 1, url.data(), (int)url.size(), SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_ROW) return 1;
    sqlite3_reset(st);
    sqlite.push_back((now() - t0) * 1e6);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  printf("per-URL statements on %d rows, %d URLs (goal: <= 100 us each)\n", rows, lookups);
  report("select", select);
  report("amount", amount);
  report("update", update);
  report("sqlite", sqlite);
  return 0;
}
