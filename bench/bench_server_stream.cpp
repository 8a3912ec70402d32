// bench_server_stream - how fast urlstatd streams a large select, and how
// much memory the server needs while it does.
//
// The benchmark makes a folder of its own (mkdtemp), writes a table of
// one million rows straight into a database file there with SQLite,
// starts urlstatd on that folder and selects the rows through the client
// library.  Counters:
//
//   rows_per_s       rows received by the client per second
//   server_VmHWM_kB  the server's peak resident size (VmHWM of
//                    /proc/PID/status) after the run
//   server_start_kB  the same, measured before the first select
//
// The server steps its statement as the client drains the socket, so its
// peak stays near its size at start-up whatever the number of rows.
//
// The server's own share, against its limit, in the same run:
//
//   BM_SqliteStep    SQLite alone: the same select on the same file,
//                    stepped in this process with every value read in
//                    the form SQLite keeps it (the limit)
//   BM_SqliteStepText  the same with every value read as text, SQLite
//                    writing the numbers' digits
//   BM_ServerStream  the same select out of urlstatd, read by a plain
//                    socket client that only frames the packets (no
//                    client library), with
//     server_cpu_ms    the server's CPU time per select (/proc/PID/stat)
//     vs_step          the select's time over BM_SqliteStep's
//     cpu_vs_step      the server's CPU time over BM_SqliteStep's
//
// Run by hand: build/bin/bench_server_stream [--benchmark_...]
#include "bench_server.h"
#include "dbclient.h"

#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <stdio.h>

#include <string>

namespace {

const int kRows = 1000000;

benchsrv::Server server;
int sock = -1;

bool makeTable(const std::string &path) {
  sqlite3 *db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  bool ok = sqlite3_exec(db,
                         "PRAGMA journal_mode=WAL;"
                         "CREATE TABLE rows (n int, name char(40), v real, "
                         "note char(20));"
                         "BEGIN;",
                         nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt *st = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "INSERT INTO rows VALUES (?1, ?2, ?3, ?4)",
                                -1, &st, nullptr) == SQLITE_OK;
  char name[64];
  for (int i = 0; ok && i < kRows; i++) {
    snprintf(name, sizeof name, "http://www.example%d.dk/page/%d", i % 977, i);
    sqlite3_bind_int(st, 1, i);
    sqlite3_bind_text(st, 2, name, -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(st, 3, i * 0.25);
    if (i % 10 == 0)
      sqlite3_bind_null(st, 4);
    else
      sqlite3_bind_text(st, 4, "visited", -1, SQLITE_STATIC);
    ok = sqlite3_step(st) == SQLITE_DONE;
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

bool setUp() {
  if (!server.prepare()) return false;
  fprintf(stderr, "preparing %d rows...\n", kRows);
  if (!makeTable(server.dbDir + "/bench.db") || !server.run(false)) return false;
  sock = msqlConnect(nullptr);
  return sock >= 0 && msqlSelectDB(sock, "bench") == 0;
}

// The server's folder goes when the program ends.
void tearDown() {
  if (sock >= 0) msqlClose(sock);
  server.stop();
}

long startKb = -1;
// Seconds of BM_SqliteStep's select of all rows, the last one run.
double stepSeconds = 0;

// Steps the select of every row straight on the database file, reading
// each value in the form SQLite keeps it (asText: each as text, which
// SQLite makes of a number itself).
double sqliteStep(bool asText) {
  sqlite3 *db = nullptr;
  std::string path = server.dbDir + "/bench.db";
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  // The server may be folding its log in as it lets the file go.
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt *st = nullptr;
  double t0 = benchsrv::now();
  sqlite3_prepare_v2(db, "SELECT n, name, v, note FROM rows", -1, &st, nullptr);
  size_t bytes = 0;
  while (sqlite3_step(st) == SQLITE_ROW)
    for (int i = 0; i < 4; i++) {
      int type = sqlite3_column_type(st, i);
      if (!asText && type == SQLITE_INTEGER) {
        bytes += (size_t)sqlite3_column_int64(st, i);
      } else if (!asText && type == SQLITE_FLOAT) {
        bytes += (size_t)sqlite3_column_double(st, i);
      } else {
        const unsigned char *t = sqlite3_column_text(st, i);
        bytes += (size_t)sqlite3_column_bytes(st, i) + (t ? 1 : 0);
      }
    }
  sqlite3_finalize(st);
  double s = benchsrv::now() - t0;
  benchmark::DoNotOptimize(bytes);
  sqlite3_close(db);
  return s;
}

void BM_SqliteStep(benchmark::State &state) {
  for (auto _ : state) {
    double s = sqliteStep(false);
    state.SetIterationTime(s);
    stepSeconds = s;
  }
}
BENCHMARK(BM_SqliteStep)->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_SqliteStepText(benchmark::State &state) {
  for (auto _ : state) state.SetIterationTime(sqliteStep(true));
}
BENCHMARK(BM_SqliteStepText)->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true);

// The select of every row out of the server, read as plain packets.
void BM_ServerStream(benchmark::State &state) {
  benchsrv::RawClient raw;
  if (!raw.connectTo(server.sockPath) || !raw.selectDb("bench")) {
    state.SkipWithError("can't connect");
    return;
  }
  double cpu = 0, wall = 0;
  long long iterations = 0;
  for (auto _ : state) {
    double c0 = server.cpuSeconds(), t0 = benchsrv::now();
    long rows = raw.statement("select n, name, v, note from rows");
    double t = benchsrv::now() - t0;
    cpu += server.cpuSeconds() - c0;
    wall += t;
    iterations++;
    state.SetIterationTime(t);
    if (rows != kRows) {
      state.SkipWithError("wrong row count");
      break;
    }
  }
  if (iterations == 0 || stepSeconds <= 0) return;
  state.counters["server_cpu_ms"] = cpu / (double)iterations * 1000;
  state.counters["vs_step"] = wall / (double)iterations / stepSeconds;
  state.counters["cpu_vs_step"] = cpu / (double)iterations / stepSeconds;
}
BENCHMARK(BM_ServerStream)->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true);

// Selects the first range(0) rows and stores them on the client side.
void BM_SelectRows(benchmark::State &state) {
  std::string sql = "select n, name, v, note from rows limit " +
                    std::to_string(state.range(0));
  long long rows = 0;
  for (auto _ : state) {
    int n = msqlQuery(sock, sql.c_str());
    if (n != state.range(0)) {
      state.SkipWithError(msqlErrMsg);
      break;
    }
    ResultHandle *h = msqlStoreResult();
    benchmark::DoNotOptimize(h);
    rows += n;
    state.PauseTiming();
    msqlFreeResult(h);
    state.ResumeTiming();
  }
  state.counters["rows_per_s"] =
      benchmark::Counter((double)rows, benchmark::Counter::kIsRate);
  state.counters["server_start_kB"] = (double)startKb;
  state.counters["server_VmHWM_kB"] = (double)server.peakKb();
}
BENCHMARK(BM_SelectRows)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(kRows)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!setUp()) {
    fprintf(stderr, "can't set up the server in %s: %s\n", server.dir.c_str(),
            msqlErrMsg);
    tearDown();
    return 1;
  }
  startKb = server.peakKb();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  tearDown();
  return 0;
}
