// bench_console_report - the console's statistics report (menu choice 1)
// of a url table of a million rows, end to end: urlstat through the client
// library and urlstatd, its output to /dev/null, against SQLite's own
// select of the same sorted rows written in the same lines to /dev/null
// by this program, linked with SQLite, in the same run.
//
// The benchmark starts urlstatd in a folder of its own (mkdtemp) with
// urlDB holding the console's url table of ROWS rows (bench_server.h),
// then RUNS times each, alternately:
//
//   sqlite   SELECT url_name, amount, cache, f_id, url_time, url_expires
//            FROM url ORDER BY amount DESC on the database file, each row
//            written as the report writes it (each value on a line after
//            its field's name), through one large buffer: the limit
//   server   the report's select out of urlstatd, read by a plain socket
//            client that only frames the packets: the server's share
//   urlstat  the console, answering "1" and then "3" on its standard
//            input, standard output to /dev/null; its peak resident size
//            too (VmHWM of /proc/PID/status, which starts anew at exec,
//            read every few milliseconds until it ends)
//
// Once first, both write to files, and the report's rows must be the same
// bytes as the limit's.  Printed: each run's seconds, the medians and
// their ratio (goal <= 1.25), and urlstat's peak (goal <= 170 MiB).
//
// Run by hand: build/bin/bench_console_report [ROWS [RUNS]]
//              (default 1000000 and 5)
#include "bench_server.h"

namespace {

using benchsrv::now;

const char kSelect[] =
    "SELECT url_name, amount, cache, f_id, url_time, url_expires FROM url "
    "ORDER BY amount DESC";

// Writes the rows of the report to path as the console lays them out:
// the field's name left-adjusted in 15, " - " and three blanks, the value
// left-adjusted in 20, a blank line after each row.
double sqliteReport(const std::string &db, const std::string &path) {
  double t0 = now();
  sqlite3 *h = nullptr;
  sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
  // The server may be folding its log in as it lets the file go.
  sqlite3_busy_timeout(h, 10000);
  sqlite3_stmt *st = nullptr;
  sqlite3_prepare_v2(h, kSelect, -1, &st, nullptr);
  FILE *out = fopen(path.c_str(), "w");
  std::vector<char> buf(1 << 20);
  size_t used = 0;
  auto put = [&](const char *p, size_t n) {
    if (used + n > buf.size()) {
      fwrite(buf.data(), 1, used, out);
      used = 0;
    }
    if (n > buf.size()) {
      fwrite(p, 1, n, out);
      return;
    }
    memcpy(buf.data() + used, p, n);
    used += n;
  };
  int n = sqlite3_column_count(st);
  std::vector<std::string> heads;
  for (int i = 0; i < n; i++) {
    std::string head = sqlite3_column_name(st, i);
    if (head.size() < 15) head.append(15 - head.size(), ' ');
    heads.push_back(head + " -    ");
  }
  static const char blanks[21] = "                    ";
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    for (int i = 0; i < n; i++) {
      put(heads[(size_t)i].data(), heads[(size_t)i].size());
      const char *v = (const char *)sqlite3_column_text(st, i);
      size_t len = v ? (size_t)sqlite3_column_bytes(st, i) : 4;
      put(v ? v : "NULL", len);
      if (len < 20) put(blanks, 20 - len);
      put("\n", 1);
    }
    put("\n", 1);
  }
  fwrite(buf.data(), 1, used, out);
  fclose(out);
  if (rc != SQLITE_DONE) fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(h));
  sqlite3_finalize(st);
  sqlite3_close(h);
  return now() - t0;
}

// Runs urlstat with "1" and "3" as its input and its output to path;
// seconds, and its peak resident size in KiB in *peakKb.
double consoleReport(const std::string &path, long *peakKb) {
  int in[2];
  if (pipe(in) != 0) return -1;
  double t0 = now();
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[1]);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    execl(URLSTAT_PATH, URLSTAT_PATH, (char *)nullptr);
    _exit(127);
  }
  close(in[0]);
  if (write(in[1], "1\n3\n", 4) != 4) return -1;
  close(in[1]);
  int status = 0;
  *peakKb = 0;
  for (;;) {
    long kb = benchsrv::procStatusKb(pid, "VmHWM");
    if (kb > *peakKb) *peakKb = kb;
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    benchsrv::sleepMs(2);
  }
  double s = now() - t0;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The rows of the report: what stands between its heading and its closing
// line.
std::string rowsOf(const std::string &report) {
  const std::string heading = "*-*-*-*-*-*-*-*-*- URL STATISTICS *-*-*-*-*-*-*-*-*\n";
  size_t from = report.find(heading);
  size_t to = report.find("*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*\n");
  if (from == std::string::npos || to == std::string::npos) return "";
  from += heading.size();
  return report.substr(from, to - from);
}

} // namespace

int main(int argc, char **argv) {
  int rows = argc > 1 ? atoi(argv[1]) : 1000000;
  int runs = argc > 2 ? atoi(argv[2]) : 5;
  benchsrv::Server srv;
  if (!srv.start(false)) {
    fprintf(stderr, "bench_console_report: urlstatd did not start\n");
    return 1;
  }
  fprintf(stderr, "preparing %d rows...\n", rows);
  if (!benchsrv::makeUrlTable(srv, "urlDB", rows)) return 1;
  std::string db = srv.dbDir + "/urlDB.db";
  long peak = 0, maxPeak = 0;
  // The bytes first.
  std::string mine = srv.dir + "/sqlite.txt", theirs = srv.dir + "/urlstat.txt";
  sqliteReport(db, mine);
  if (consoleReport(theirs, &peak) < 0) {
    fprintf(stderr, "bench_console_report: urlstat failed\n");
    return 1;
  }
  std::string want = readFile(mine), got = rowsOf(readFile(theirs));
  bool same = want == got;
  size_t bytes = want.size();
  std::string().swap(want);
  std::string().swap(got);
  remove(mine.c_str());
  remove(theirs.c_str());
  std::vector<double> limit, console, server;
  benchsrv::RawClient raw;
  if (!raw.connectTo(srv.sockPath) || !raw.selectDb("urlDB")) return 1;
  for (int r = 0; r < runs; r++) {
    limit.push_back(sqliteReport(db, "/dev/null"));
    double t0 = now();
    if (raw.statement("select url_name, amount, cache, f_id, url_time, url_expires from "
                      "url order by amount desc") != rows)
      return 1;
    server.push_back(now() - t0);
    double s = consoleReport("/dev/null", &peak);
    if (s < 0) return 1;
    console.push_back(s);
    maxPeak = std::max(maxPeak, peak);
    printf("  run %d: sqlite %.3f s  server %.3f s  urlstat %.3f s  (peak %.1f MiB)\n", r + 1,
           limit.back(), server.back(), s, (double)peak / 1024);
  }
  double l = benchsrv::median(limit), c = benchsrv::median(console);
  printf("statistics report of %d rows (%zu bytes of rows) to /dev/null, medians of %d:\n",
         rows, bytes, runs);
  printf("  sqlite   %.3f s\n", l);
  printf("  server   %.3f s  %.2f x sqlite (the select alone, read raw)\n",
         benchsrv::median(server), benchsrv::median(server) / l);
  printf("  urlstat  %.3f s  %.2f x sqlite (goal <= 1.25)  peak %.1f MiB (goal <= 170)\n", c,
         c / l, (double)maxPeak / 1024);
  printf("  the report's rows are the same bytes: %s\n", same ? "yes" : "NO");
  return same ? 0 : 1;
}
