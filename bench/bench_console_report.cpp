// bench_console_report - the console's statistics report (menu choice 1)
// of a url table of a million rows, end to end: urlstat through the client
// library and urlstatd, its output to /dev/null, against the sqlite3 shell
// and against SQLite's own select of the same sorted rows written in the
// same lines to /dev/null by this program, linked with SQLite, in the same
// run.
//
// The benchmark starts urlstatd in a folder of its own (mkdtemp) with
// urlDB holding the console's url table of ROWS rows (bench_server.h),
// then RUNS times each, alternately:
//
//   sqlite   SELECT url_name, amount, cache, f_id, url_time, url_expires
//            FROM url ORDER BY amount DESC on the database file, each row
//            written as the report writes it (each value on a line after
//            its field's name), through one large buffer: the limit
//   shell    the sqlite3 shell (Debian's sqlite3, when installed) running
//            the same select on the file in its line mode (each value on
//            a line after its column's name), to /dev/null
//   server   the report's select out of urlstatd, read by a plain socket
//            client that only frames the packets: the server's share
//   urlstat  the console, answering "1" and then "3" on its standard
//            input, standard output to /dev/null; its peak resident size
//            too (VmHWM of /proc/PID/status, which starts anew at exec,
//            read every few milliseconds until it ends)
//   before   with --before PROGRAM: urlstat and the raw select again,
//            against that urlstatd (another build) on the same files, the
//            console being the urlstat beside PROGRAM when there is one
//            (so that a change to the client library or the console shows
//            too), this build's otherwise; the two servers take turns,
//            each started anew for its turn, and the one that goes first
//            changes from run to run (a console that stores its result on
//            huge pages runs faster second, as it finds the pages the
//            first gave back at hand), so an even RUNS gives each as many
//            first places
//
// Once first, both write to files, and the report's rows must be the same
// bytes as the limit's.  Printed: each run's seconds, the medians and
// their ratios to the limit and to the shell (goal <= 1.0 to the shell),
// and urlstat's peak (goal <= 170 MiB); then the medians as a Markdown
// table row.
//
// Run by hand: build/bin/bench_console_report [ROWS [RUNS]] [--before PATH]
//              (default 1000000 and 6)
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

const char kShell[] = "/usr/bin/sqlite3";

// The sqlite3 shell's run of the report's select on db in line mode, its
// output to /dev/null; seconds, or -1 when it failed.
double shellReport(const std::string &db) {
  benchsrv::Run r = benchsrv::runProgram(kShell, {"-readonly", "-line", db, kSelect});
  return WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0 ? r.seconds : -1;
}

// Runs the console program, with the client configuration conf, with "1"
// and "3" as its input and its output to path; seconds, and its peak
// resident size in KiB in *peakKb.
double consoleReport(const std::string &program, const std::string &conf,
                     const std::string &path, long *peakKb) {
  int in[2];
  if (pipe(in) != 0) return -1;
  double t0 = now();
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    setenv("MSQL_CONF_FILE", conf.c_str(), 1);
    dup2(in[0], 0);
    close(in[1]);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    execl(program.c_str(), program.c_str(), (char *)nullptr);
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

// The report's select out of srv's urlDB on a connection of its own (as
// the console's: none stays open between the runs), read raw; seconds.
double rawSelect(const benchsrv::Server &srv, int rows) {
  benchsrv::RawClient raw;
  if (!raw.connectTo(srv.sockPath) || !raw.selectDb("urlDB")) return -1;
  double t0 = now();
  if (raw.statement("select url_name, amount, cache, f_id, url_time, url_expires from "
                    "url order by amount desc") != rows)
    return -1;
  return now() - t0;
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
  int rows = 1000000, runs = 6, positional = 0;
  std::string before;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--before") == 0 && i + 1 < argc) before = argv[++i];
    else if (positional++ == 0) rows = atoi(argv[i]);
    else runs = atoi(argv[i]);
  }
  benchsrv::Server srv;
  if (!srv.start(false)) {
    fprintf(stderr, "bench_console_report: urlstatd did not start\n");
    return 1;
  }
  fprintf(stderr, "preparing %d rows...\n", rows);
  if (!benchsrv::makeUrlTable(srv, "urlDB", rows)) return 1;
  bool shell = access(kShell, X_OK) == 0;
  std::string beforeConsole = URLSTAT_PATH;
  if (!before.empty()) {
    size_t slash = before.rfind('/');
    std::string beside = (slash == std::string::npos ? "" : before.substr(0, slash + 1)) + "urlstat";
    if (access(beside.c_str(), X_OK) == 0) beforeConsole = beside;
    fprintf(stderr, "before: %s with %s\n", before.c_str(), beforeConsole.c_str());
  }
  std::string db = srv.dbDir + "/urlDB.db";
  long peak = 0, maxPeak = 0;
  // The bytes first.
  std::string mine = srv.dir + "/sqlite.txt", theirs = srv.dir + "/urlstat.txt";
  sqliteReport(db, mine);
  if (consoleReport(URLSTAT_PATH, srv.conf, theirs, &peak) < 0) {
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
  std::vector<double> limit, shells, console, server, earlierConsole, earlierServer;
  for (int r = 0; r < runs; r++) {
    limit.push_back(sqliteReport(db, "/dev/null"));
    printf("  run %d: sqlite %.3f s", r + 1, limit.back());
    if (shell) {
      double s = shellReport(db);
      if (s < 0) return 1;
      shells.push_back(s);
      printf("  shell %.3f s", s);
    }
    // This server and the one before in turns, each on the same files,
    // so that neither always runs first.
    for (int turn = 0; turn < 2; turn++) {
      bool mineNow = (turn + r) % 2 == 0;
      if (!mineNow && before.empty()) continue;
      if (!before.empty()) {
        srv.stop();
        srv.program = mineNow ? URLSTATD_PATH : before;
        if (!srv.run(false)) return 1;
      }
      long kb = 0;
      double s = consoleReport(mineNow ? URLSTAT_PATH : beforeConsole, srv.conf, "/dev/null", &kb);
      double raw = s < 0 ? -1 : rawSelect(srv, rows);
      if (raw < 0) return 1;
      (mineNow ? console : earlierConsole).push_back(s);
      (mineNow ? server : earlierServer).push_back(raw);
      if (mineNow) maxPeak = std::max(maxPeak, kb);
      printf("  %s %.3f s, its server %.3f s", mineNow ? "urlstat" : "before", s, raw);
      if (mineNow) printf(" (peak %.1f MiB)", (double)kb / 1024);
    }
    printf("\n");
  }
  double l = benchsrv::median(limit), c = benchsrv::median(console);
  double sh = shell ? benchsrv::median(shells) : 0;
  auto toShell = [&](double v) {
    return shell ? " " + std::to_string(v / sh).substr(0, 4) + " x shell" : std::string();
  };
  printf("statistics report of %d rows (%zu bytes of rows) to /dev/null, medians of %d:\n",
         rows, bytes, runs);
  printf("  sqlite   %.3f s\n", l);
  if (shell) printf("  shell    %.3f s  %.2f x sqlite\n", sh, sh / l);
  printf("  server   %.3f s  %.2f x sqlite (the select alone, read raw)\n",
         benchsrv::median(server), benchsrv::median(server) / l);
  printf("  urlstat  %.3f s  %.2f x sqlite%s (goal <= 1.0 x shell)  peak %.1f MiB (goal <= 170)\n",
         c, c / l, toShell(c).c_str(), (double)maxPeak / 1024);
  if (!before.empty())
    printf("  before's server %.3f s  %.2f x sqlite\n", benchsrv::median(earlierServer),
           benchsrv::median(earlierServer) / l);
  if (!before.empty())
    printf("  before   %.3f s  %.2f x sqlite%s\n", benchsrv::median(earlierConsole),
           benchsrv::median(earlierConsole) / l, toShell(benchsrv::median(earlierConsole)).c_str());
  printf("  the report's rows are the same bytes: %s\n", same ? "yes" : "NO");
  printf("\n| rows | sqlite3 shell s | urlstat s | to the shell |%s\n|---:|---:|---:|---:|%s\n",
         before.empty() ? "" : " before s | before to the shell |",
         before.empty() ? "" : "---:|---:|");
  printf("| %d | %.2f | %.2f | %.2f× |", rows, sh, c, shell ? c / sh : 0);
  if (!before.empty())
    printf(" %.2f | %.2f× |", benchsrv::median(earlierConsole),
           shell ? benchsrv::median(earlierConsole) / sh : 0);
  printf("\n");
  return same ? 0 : 1;
}
