// bench_report_ranges - urlstat-report's top 10 over ranges of a day, a week, a
// month, a quarter, a year and the whole table of a year of per-day counts
// for 50,000 URLs, and the memory of --all --format csv.
//
// It makes a folder of its own (mkdtemp), starts urlstatd there with the
// sample urlDB, lets urlstat-import make its tables (one line of a log),
// stops the server and fills the tables straight with SQLite: a year of
// visits (about 100,000 a day, Zipf-like popularity, fewer on weekends,
// every 250th URL hot for ten days and quiet otherwise), each URL-day in
// url_day and the same sums in url_month, site_day and url.amount, as the
// importer keeps them.  Then, with the server started again, each range
// is reported by the built urlstat-report (the whole program: start,
// connect, query, write) and by the report's library in this process, and
// the top 10 is checked against the sums of every URL.
//
// Run by hand: build/bin/bench_report_ranges [URLS [DAYS]]   (default 50000 365)
#include "bench_server.h"
#include "dbclient.h"
#include "output.h"
#include "period.h"
#include "query.h"

#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using benchsrv::now;

// Runs one or several statements separated by semicolons. A failure is printed with its SQL and
// returns false, so that callers can chain calls with "ok && exec(...)" and skip the rest after
// the first failure. The message is SQLite's allocation and is freed with sqlite3_free.
bool exec(sqlite3 *db, const std::string &sql) {
  char *msg = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) == SQLITE_OK) return true;
  fprintf(stderr, "bench_report_ranges: %s: %s\n", sql.c_str(), msg ? msg : "?");
  sqlite3_free(msg);
  return false;
}

// Fills url, url_day, url_month and site_day of the database file with
// days of visits for urls URLs from first on; the indexes the importer
// made are dropped for the inserts and made again after.
bool fill(const std::string &path, size_t urls, int days, int64_t first, long *rows) {
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return false;
  std::vector<std::string> indexes;
  {
    sqlite3_stmt *st;
    sqlite3_prepare_v2(db,
                       "SELECT sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT "
                       "NULL AND tbl_name IN ('url_day', 'url_month', 'site_day')",
                       -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
      indexes.push_back((const char *)sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
  }
  bool ok = exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; BEGIN");
  for (const std::string &sql : indexes) {
    std::string name = sql.substr(sql.find("INDEX ") + 6);
    name = name.substr(0, name.find(" ON"));
    ok = ok && exec(db, "DROP INDEX " + name);
  }
  ok = ok && exec(db, "DELETE FROM url_day; DELETE FROM url_month; DELETE FROM site_day; "
                      "DELETE FROM url WHERE url_name LIKE 'http://www.example.net/%'");
  if (!ok) return false;

  const char *const sections[] = {"nyheder", "sport", "kultur", "viden",
                                  "debat",   "rejser", "mad",   "bolig"};
  std::vector<std::string> names(urls);
  double harmonic = 0;
  for (size_t i = 0; i < urls; i++) {
    char buf[128];
    snprintf(buf, sizeof buf, "http://www.example.net/%s/%zu/side-%zu.html", sections[i % 8],
             i / 100, i);
    names[i] = buf;
    harmonic += 1.0 / (double)(i + 1);
  }
  std::mt19937_64 rng(20261);
  std::vector<int64_t> amount(urls, 0), lastDay(urls, -1), month(urls, 0), monthLast(urls, -1);
  sqlite3_stmt *day, *mon, *site;
  sqlite3_prepare_v2(db, "INSERT INTO url_day (url_name, day, visits) VALUES (?, ?, ?)", -1,
                     &day, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO url_month (url_name, month, visits, last_day) VALUES "
                         "(?, ?, ?, ?)",
                     -1, &mon, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO site_day (day, visits) VALUES (?, ?)", -1, &site,
                     nullptr);
  auto flushMonth = [&](int64_t monthDay) {
    std::string m = urlstat::formatDay(urlstat::monthStart(monthDay));
    for (size_t i = 0; i < urls; i++) {
      if (!month[i]) continue;
      std::string last = urlstat::formatDay(monthLast[i]);
      sqlite3_bind_text(mon, 1, names[i].c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(mon, 2, m.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(mon, 3, month[i]);
      sqlite3_bind_text(mon, 4, last.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(mon);
      sqlite3_reset(mon);
      month[i] = 0;
    }
  };
  *rows = 0;
  for (int d = 0; d < days; d++) {
    int64_t today = first + d;
    if (d > 0 && urlstat::monthStart(today) == today) flushMonth(today - 1);
    std::string dayText = urlstat::formatDay(today);
    double weekday = ((today + 4) % 7 >= 5) ? 0.7 : 1.0;  // 1970-01-01 was a Thursday
    int64_t total = 0;
    for (size_t i = 0; i < urls; i++) {
      double rate = 100000.0 / (harmonic * (double)(i + 1)) * weekday;
      if (i % 250 == 17) {
        int start = (int)((i * 7919) % (size_t)days);
        rate *= d >= start && d < start + 10 ? 200.0 : 0.2;
      }
      int64_t v;
      if (rate > 50) {
        std::normal_distribution<double> n(rate, std::sqrt(rate));
        v = std::max<int64_t>(0, std::llround(n(rng)));
      } else {
        std::poisson_distribution<int64_t> p(rate);
        v = p(rng);
      }
      if (v == 0) continue;
      sqlite3_bind_text(day, 1, names[i].c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(day, 2, dayText.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(day, 3, v);
      sqlite3_step(day);
      sqlite3_reset(day);
      (*rows)++;
      amount[i] += v;
      lastDay[i] = today;
      month[i] += v;
      monthLast[i] = today;
      total += v;
    }
    sqlite3_bind_text(site, 1, dayText.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(site, 2, total);
    sqlite3_step(site);
    sqlite3_reset(site);
  }
  flushMonth(first + days - 1);
  sqlite3_stmt *url;
  sqlite3_prepare_v2(db, "INSERT INTO url (url_name, amount, cache, f_id, url_time, "
                         "url_expires, control_number) VALUES (?, ?, 0, 0, ?, ?, 0)",
                     -1, &url, nullptr);
  for (size_t i = 0; i < urls; i++) {
    if (amount[i] == 0) continue;
    std::string last = urlstat::formatDay(lastDay[i]) + " 12:00:00";
    std::string expires = urlstat::formatDay(lastDay[i] + 30) + " 12:00:00";
    sqlite3_bind_text(url, 1, names[i].c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(url, 2, amount[i]);
    sqlite3_bind_text(url, 3, last.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(url, 4, expires.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(url);
    sqlite3_reset(url);
  }
  sqlite3_finalize(day);
  sqlite3_finalize(mon);
  sqlite3_finalize(site);
  sqlite3_finalize(url);
  for (const std::string &sql : indexes) ok = ok && exec(db, sql);
  ok = ok && exec(db, "COMMIT");
  sqlite3_close(db);
  return ok;
}

// One period in two forms: args for the program, first and last (both inclusive) for the library.
// They must name the same days, or the two timings measure different work. Without ranged the days
// are unused.
struct Range {
  const char *name;
  std::vector<std::string> args;  // urlstat-report's
  bool ranged;
  int64_t first, last;
};

} // namespace

int main(int argc, char **argv) {
  size_t urls = argc > 1 ? strtoul(argv[1], nullptr, 10) : 50000;
  int days = argc > 2 ? atoi(argv[2]) : 365;
  if (urls < 100 || days < 31) {
    fprintf(stderr, "usage: bench_report [URLS [DAYS]]  (at least 100 URLs, 31 days)\n");
    return 2;
  }
  benchsrv::Server server;
  if (!server.prepare()) return 1;
  // The importer's visitor key in the benchmark's folder, not in $HOME.
  setenv("XDG_STATE_HOME", server.dir.c_str(), 1);
  int64_t first = urlstat::daysFromCivil(2026, 1, 1);
  int status = 1;
  do {
    if (!server.run()) {
      fprintf(stderr, "bench_report_ranges: urlstatd did not start\n");
      break;
    }
    // The importer makes its tables and indexes.
    std::string log = server.dir + "/one.log";
    std::ofstream(log) << "127.0.0.1 - - [01/Jan/2026:10:00:00 +0000] \"GET / HTTP/1.1\" 200 "
                          "10 \"-\" \"bench\"\n";
    benchsrv::Run imp = benchsrv::runProgram(URLSTAT_IMPORT_PATH,
                                             {"-q", "--site", "http://www.example.net", log});
    server.stop();
    if (imp.status != 0) {
      fprintf(stderr, "bench_report_ranges: urlstat-import failed\n");
      break;
    }
    fprintf(stderr, "writing %d days of visits for %zu URLs...\n", days, urls);
    double t0 = now();
    long rows = 0;
    if (!fill(server.dbDir + "/urlDB.db", urls, days, first, &rows)) break;
    printf("%zu URLs, %d days from %s: %ld rows of url_day (written in %.0f s)\n", urls,
           days, urlstat::formatDay(first).c_str(), rows, now() - t0);
    if (!server.run()) break;

    int64_t mid = first + days / 2;
    int64_t q = urlstat::monthStart(mid);
    int64_t third = urlstat::monthEnd(urlstat::monthEnd(q) + 1) + 1;  // q's third month
    std::vector<Range> ranges = {
        {"a day", {"--during", urlstat::formatDay(mid)}, true, mid, mid},
        {"a week", {"--last", "7d", "--today", urlstat::formatDay(mid)}, true, mid - 6, mid},
        {"two days across months",
         {"--since", urlstat::formatDay(q - 1), "--until", urlstat::formatDay(q)}, true, q - 1, q},
        {"a month", {"--during", urlstat::formatDay(q).substr(0, 7)}, true, q,
         urlstat::monthEnd(q)},
        {"a quarter",
         {"--since", urlstat::formatDay(q).substr(0, 7), "--until",
          urlstat::formatDay(third).substr(0, 7)},
         true, q, urlstat::monthEnd(third)},
        {"a year", {"--since", urlstat::formatDay(first), "--until",
                    urlstat::formatDay(first + days - 1)},
         true, first, first + days - 1},
        {"the whole table", {}, false, 0, 0},
    };

    report::Database db;
    std::string error;
    if (!db.connect("", "urlDB", &error)) {
      fprintf(stderr, "bench_report_ranges: %s\n", error.c_str());
      break;
    }
    FILE *devnull = fopen("/dev/null", "w");
    printf("\n%-24s %24s %12s %12s  %-9s %10s %10s  %s\n", "top 10 of", "days",
           "program p50", "program max", "method", "candidates", "statements",
           "equals the sums of all URLs");
    bool allOk = true;
    for (const Range &r : ranges) {
      std::vector<double> program, library;
      std::vector<std::string> args = r.args;
      args.push_back("--top");
      args.push_back("10");
      for (int i = 0; i < 7; i++) {
        benchsrv::Run run = benchsrv::runProgram(URLSTAT_REPORT_PATH, args);
        if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) allOk = false;
        program.push_back(run.seconds * 1000);
      }
      report::Query query;
      query.top = 10;
      query.ranged = r.ranged;
      query.period.first = r.first;
      query.period.last = r.last;
      std::vector<report::Entry> top, all;
      int64_t total = 0;
      for (int i = 0; i < 7; i++) {
        double t = now();
        if (!db.run(query, &top, &total, &error)) {
          fprintf(stderr, "bench_report_ranges: %s\n", error.c_str());
          return 1;
        }
        report::Heading h;
        report::writeReport(devnull, report::Format::Text, h, top, 0);
        library.push_back((now() - t) * 1000);
      }
      report::Plan plan = db.plan();
      std::vector<std::pair<std::string, int64_t>> got;
      for (const report::Entry &e : top) got.push_back({e.url, e.visits});
      query.top = 0;
      if (!db.run(query, &all, &total, &error)) break;
      std::vector<std::pair<std::string, int64_t>> want;
      for (size_t i = 0; i < all.size() && i < 10; i++) want.push_back({all[i].url, all[i].visits});
      bool same = got == want && got.size() == 10;
      allOk = allOk && same;
      std::string span = r.ranged ? urlstat::formatDay(r.first) + ".." + urlstat::formatDay(r.last)
                                  : "(url.amount)";
      printf("%-24s %24s %9.1f ms %9.1f ms  %-9s %10zu %10zu  %s (library p50 %.1f ms)\n",
             r.name, span.c_str(), benchsrv::median(program),
             *std::max_element(program.begin(), program.end()), plan.method.c_str(),
             plan.candidates, plan.statements, same ? "yes" : "NO", benchsrv::median(library));
    }
    fclose(devnull);

    // Every URL of the year as CSV: the program's peak against that of a
    // top 10, and the size of what it wrote.
    std::vector<std::string> year = {"--since", urlstat::formatDay(first), "--until",
                                     urlstat::formatDay(first + days - 1)};
    std::vector<std::string> small = year, every = year, everyAllTime = {"--all", "-f", "csv"};
    small.insert(small.end(), {"--top", "10", "-f", "csv"});
    every.insert(every.end(), {"--all", "-f", "csv"});
    benchsrv::Run base = benchsrv::runProgram(URLSTAT_REPORT_PATH, small, 1);
    benchsrv::Run big = benchsrv::runProgram(URLSTAT_REPORT_PATH, every, 1);
    benchsrv::Run whole = benchsrv::runProgram(URLSTAT_REPORT_PATH, everyAllTime, 1);
    printf("\n--all --format csv, a year:       %6.2f s, peak %6.1f MiB (a top 10: %.1f MiB)\n",
           big.seconds, (double)big.peakKb / 1024, (double)base.peakKb / 1024);
    printf("--all --format csv, whole table: %6.2f s, peak %6.1f MiB\n", whole.seconds,
           (double)whole.peakKb / 1024);
    allOk = allOk && big.status == 0 && whole.status == 0;
    status = allOk ? 0 : 1;
  } while (false);
  return status;
}
