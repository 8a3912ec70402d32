// bench_panels - the panels' two goals.
//
// 1. The import with every panel against Webalizer and GoAccess on the
//    same generated Combined log in the same run (LINES lines, 1,000,000
//    by default; give 10000000 for the larger log), RUNS times in turns
//    (with --before, an earlier urlstat-import too, each import into a
//    fresh copy of the sample database), the medians; the importer's peak
//    memory against 100 MiB, and the site's unique visitors of the report
//    against their exact count in the log (the sketch within 2%).
// 2. Each panel over a year of a site of 1,000,000 requests a day: the
//    tables filled straight with SQLite (what a year of imports leaves,
//    see below), then each panel computed by the report's functions seven
//    times over the year 2026, over eleven months that begin and end in
//    the middle of a month, and over a week, p50 and max against 50 ms;
//    and the whole program for --panels all over the year.
//
// The year: per day 12 statuses, 6 methods, 400 referring sites, 3,000
// referring URLs, 60 browsers, 25 systems, 300 devices, 80 crawlers and
// both hours' 48 rows (about 3,900 rows a day in panel_day), each panel's
// requests Zipf-like over its items; 20,000 URLs a
// day in url_traffic_day and url_day with Zipf-like requests, every 7th of
// them with 404s, every 13th with 5xx; each day's and month's visitors a
// full sketch; each URL's month sketch dense for the most requested 2,000
// and sparse (1,000 to 10 entries) below.
//
// Run by hand: build/bin/bench_panels [--runs N] [--before URLSTAT-IMPORT] [LINES]
// (skip the import: LINES 0)
#include "agents.h"
#include "bench_server.h"
#include "dbclient.h"
#include "loggen.h"
#include "panels.h"
#include "period.h"
#include "query.h"
#include "sketch.h"

#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using benchsrv::now;

bool exec(sqlite3 *db, const std::string &sql) {
  char *msg = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) == SQLITE_OK) return true;
  fprintf(stderr, "bench_panels: %s: %s\n", sql.substr(0, 200).c_str(), msg ? msg : "?");
  sqlite3_free(msg);
  return false;
}

// The exact number of distinct address and agent pairs among the visits
// of the log that are no crawler's, as the importer counts visitors.
size_t exactVisitors(const std::string &path, panels::Classifier *agents) {
  std::ifstream in(path);
  // 64-bit hashes rather than the pairs: ten million lines fit.
  std::unordered_set<uint64_t> seen;
  std::hash<std::string> hash;
  for (std::string line; std::getline(in, line);) {
    size_t sp = line.find(' '), q1 = line.find('"'), q2 = line.find('"', q1 + 1);
    if (sp == std::string::npos || q2 == std::string::npos) continue;
    std::string request = line.substr(q1 + 1, q2 - q1 - 1);
    int status = atoi(line.c_str() + q2 + 2);
    bool method = request.rfind("GET ", 0) == 0 || request.rfind("HEAD ", 0) == 0;
    if (!method || !(status / 100 == 2 || status == 304)) continue;
    size_t end = line.rfind('"'), start = line.rfind('"', end - 1);
    std::string agent = line.substr(start + 1, end - start - 1);
    if (agents->classify(agent).crawler) continue;
    seen.insert(hash(line.substr(0, sp) + '\0' + agent));
  }
  return seen.size();
}

// What the import is measured against: the programs and their runs.
struct Contestant {
  Contestant(std::string n, std::string p) : name(std::move(n)), program(std::move(p)) {}
  std::string name, program;
  std::vector<double> seconds, peakMib;
  bool failed = false;
};

// One run of an importer into a fresh copy db of the sample database.
benchsrv::Run importInto(const std::string &program, const std::string &log,
                         const std::string &db) {
  int s = msqlConnect(nullptr);
  msqlDropDB(s, db.c_str());
  msqlCopyDB(s, "urlDB", db.c_str());
  msqlClose(s);
  return benchsrv::runProgram(program.c_str(),
                              {"--no-progress", "-q", "--database", db, "--site",
                               loggen::LogGenerator::kSite, log},
                              2);
}

int importAgainstAnalyzers(benchsrv::Server &server, uint64_t lines, int runs,
                           const std::string &before) {
  std::string log = server.dir + "/access.log";
  loggen::Options o;
  o.lines = lines;
  loggen::LogGenerator gen(o);
  fprintf(stderr, "writing %llu lines...\n", (unsigned long long)lines);
  {
    FILE *f = fopen(log.c_str(), "w");
    std::string line;
    for (uint64_t i = 0; i < lines; i++) {
      gen.next(&line);
      fwrite(line.data(), 1, line.size(), f);
    }
    fclose(f);
  }
  const char kWebalizer[] = "/usr/bin/webalizer", kGoAccess[] = "/usr/bin/goaccess";
  std::vector<Contestant> all = {{"urlstat-import, every panel", URLSTAT_IMPORT_PATH}};
  if (!before.empty()) all.push_back({"before", before});
  bool haveWebalizer = access(kWebalizer, X_OK) == 0, haveGoAccess = access(kGoAccess, X_OK) == 0;
  if (haveWebalizer) all.push_back({"webalizer", kWebalizer});
  if (haveGoAccess) all.push_back({"goaccess", kGoAccess});
  std::string out = server.dir + "/analyzer", conf = server.dir + "/webalizer.conf";
  mkdir(out.c_str(), 0700);
  std::ofstream(conf) << "";  // its defaults, no system configuration
  const std::string mine = "panels_mine";
  for (int r = 0; r < runs; r++) {
    fprintf(stderr, "  run %d:", r + 1);
    for (Contestant &c : all) {
      benchsrv::Run run;
      if (c.name == "webalizer")
        run = benchsrv::runProgram(
            kWebalizer, {"-c", conf, "-Q", "-N", "0", "-o", out, "-n", "www.example.net", log}, 2);
      else if (c.name == "goaccess")
        run = benchsrv::runProgram(kGoAccess,
                                   {log, "--log-format=COMBINED", "--no-global-config",
                                    "--no-progress", "-o", out + "/report.html"},
                                   2);
      else
        run = importInto(c.program, log, c.name == "before" ? "panels_before" : mine);
      if (run.status != 0) c.failed = true;
      c.seconds.push_back(run.seconds);
      c.peakMib.push_back((double)run.peakKb / 1024.0);
      fprintf(stderr, "  %s %.2f s", c.name.c_str(), run.seconds);
    }
    fprintf(stderr, "\n");
  }
  int status = 0;
  double anchor = 0;
  for (const Contestant &c : all)
    if (c.name == "webalizer") anchor = benchsrv::median(c.seconds);
  printf("%llu Combined lines, medians of %d runs\n\n", (unsigned long long)lines, runs);
  printf("| contestant | seconds | lines/s | peak MiB | time to Webalizer's |\n"
         "|---|---:|---:|---:|---:|\n");
  for (const Contestant &c : all) {
    double s = benchsrv::median(c.seconds);
    printf("| %s | %.2f | %.0f | %.1f | ", c.name.c_str(), s, (double)lines / s,
           benchsrv::median(c.peakMib));
    if (anchor > 0) printf("%.2f× |\n", s / anchor);
    else printf("– |\n");
  }
  printf("\n");
  const Contestant &me = all[0];
  double mySeconds = benchsrv::median(me.seconds), peak = benchsrv::median(me.peakMib);
  printf("the import's peak %.1f MiB (goal 100 MiB: %s)\n", peak, peak <= 100 ? "met" : "NOT MET");
  if (me.failed || peak > 100) status = 1;
  for (const Contestant &c : all) {
    if (c.failed) {
      printf("%s failed\n", c.name.c_str());
      status = 1;
    }
    if (c.name != "webalizer" && c.name != "goaccess") continue;
    double s = benchsrv::median(c.seconds);
    printf("the import %s %s (%.2fx its time)\n", mySeconds < s ? "is ahead of" : "is BEHIND",
           c.name == "webalizer" ? "Webalizer" : "GoAccess", mySeconds / s);
    if (mySeconds >= s) status = 1;
  }
  if (!before.empty())
    printf("the import takes %.2fx the time of the one before\n",
           mySeconds / benchsrv::median(all[1].seconds));
  // The visitors: the report's estimate against the exact count.
  panels::Classifier agents;
  std::string error;
  if (!agents.load(panels::kUapRegexes, &error)) {
    fprintf(stderr, "bench_panels: %s\n", error.c_str());
    return 1;
  }
  size_t exact = exactVisitors(log, &agents);
  report::Database db;
  report::PanelData daily;
  report::PanelQuery q;
  if (!db.connect("", mine, &error) ||
      !report::computePanel(db, q, *report::findPanel("daily"), &daily, &error)) {
    fprintf(stderr, "bench_panels: %s\n", error.c_str());
    return 1;
  }
  double off = 100.0 * ((double)daily.totals[3] - (double)exact) / (double)exact;
  printf("unique visitors: %lld estimated, %zu exact, %+.2f%% (bound 2%%: %s)\n",
         (long long)daily.totals[3], exact, off, off <= 2 && off >= -2 ? "met" : "NOT MET");
  if (off > 2 || off < -2) status = 1;
  unlink(log.c_str());
  int s = msqlConnect(nullptr);
  msqlDropDB(s, mine.c_str());
  msqlDropDB(s, "panels_before");
  msqlClose(s);
  return status;
}

// A sketch of n random visitors, encoded.
std::string sketchOf(size_t n, std::mt19937_64 *rng) {
  panels::VisitorSketch s;
  for (size_t i = 0; i < n; i++) s.addHash((*rng)());
  return s.encode();
}

// Fills the panels' tables (made by a one-line import) with a year.
bool fillYear(const std::string &path, int64_t first, int days) {
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return false;
  bool ok = exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; BEGIN") &&
            exec(db, "DELETE FROM panel_day; DELETE FROM panel_month; DELETE FROM "
                     "url_traffic_day; DELETE FROM url_traffic_month; DELETE FROM visitors_day; "
                     "DELETE FROM visitors_month; DELETE FROM url_visitors");
  std::string d0 = urlstat::formatDay(first);
  // Days and items as SQL's own rows; pseudo-random figures from them.
  std::string daysCte = "WITH RECURSIVE d(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM d WHERE n < " +
                        std::to_string(days - 1) + ")";
  auto dayOf = [&](const char *n) { return "date('" + d0 + "', '+' || " + n + " || ' days')"; };
  struct Panel {
    const char *name, *prefix;
    int items;
  } kinds[] = {{"status", "", 12},          {"method", "M", 6},      {"referrer", "site", 400},
               {"referrer_url", "https://ref.example/", 3000}, {"browser", "Browser ", 60},
               {"os", "System ", 25},       {"device", "Device ", 300}, {"crawler", "Crawler ", 80},
               {"hour_utc", "", 24},        {"hour_log", "", 24},    {"site", "", 1}};
  for (const Panel &p : kinds) {
    std::string item = std::string(p.name) == "status" ? "CAST(200 + i.n * 25 AS TEXT)"
                       : std::string(p.name).rfind("hour", 0) == 0 ? "printf('%02d', i.n)"
                       : std::string(p.name) == "site"             ? "''"
                                                                   : "'" + std::string(p.prefix) + "' || i.n";
    // Zipf-like: the n-th item a share 1 / (n H) of the day's requests.
    double harmonic = 0;
    for (int n = 1; n <= p.items; n++) harmonic += 1.0 / n;
    std::string requests = "CAST(" + std::to_string(1000000.0 / harmonic) +
                           " / (i.n + 1) AS INT) + 1";
    ok = ok && exec(db, daysCte + ", i(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM i WHERE n < " +
                            std::to_string(p.items - 1) +
                            ") INSERT INTO panel_day (panel, item, day, requests, visits, "
                            "bytes_kib, bytes_rest) SELECT '" + p.name + "', " + item + ", " +
                            dayOf("d.n") + ", " + requests + ", (" + requests + ") * 3 / 4, (" +
                            requests + ") * 40, d.n % 1000 FROM d, i");
  }
  // Each panel's total as its item "", as the importer keeps it.
  ok = ok && exec(db, "INSERT INTO panel_day (panel, item, day, requests, visits, bytes_kib, "
                      "bytes_rest) SELECT panel, '', day, sum(requests), sum(visits), "
                      "sum(bytes_kib), sum(bytes_rest) FROM panel_day WHERE panel <> 'site' "
                      "GROUP BY panel, day");
  ok = ok && exec(db, "INSERT INTO panel_month (panel, item, month, requests, visits, bytes_kib, "
                      "bytes_rest) SELECT panel, item, substr(day, 1, 8) || '01', sum(requests), "
                      "sum(visits), sum(bytes_kib), sum(bytes_rest) FROM panel_day GROUP BY "
                      "panel, item, substr(day, 1, 8)");
  // The URLs: 20,000 a day, the most requested first.
  const char *name = "'http://www.example.net/p/' || u.n || '.html'";
  std::string urls = daysCte + ", u(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM u WHERE n < 19999)";
  std::string req = "(CAST(87700.0 / (u.n + 1) AS INT) + 1)";
  ok = ok && exec(db, urls + " INSERT INTO url_traffic_day (url_name, day, requests, bytes_kib, "
                             "bytes_rest, not_found, errors) SELECT " + std::string(name) + ", " +
                             dayOf("d.n") + ", " + req + ", " + req + " * 40, 7, CASE WHEN u.n % 7 = 3 "
                             "THEN " + req + " / 20 + 1 ELSE 0 END, CASE WHEN u.n % 13 = 5 THEN " + req +
                             " / 100 + 1 ELSE 0 END FROM d, u");
  ok = ok && exec(db, "INSERT INTO url_traffic_month (url_name, month, requests, bytes_kib, "
                      "bytes_rest, not_found, errors) SELECT url_name, substr(day, 1, 8) || '01', "
                      "sum(requests), sum(bytes_kib), sum(bytes_rest), sum(not_found), sum(errors) "
                      "FROM url_traffic_day GROUP BY url_name, substr(day, 1, 8)");
  ok = ok && exec(db, "DELETE FROM url_day; DELETE FROM url_month; DELETE FROM site_day");
  ok = ok && exec(db, "INSERT INTO url_day (url_name, day, visits) SELECT url_name, day, "
                      "requests * 3 / 4 + 1 FROM url_traffic_day");
  ok = ok && exec(db, "INSERT INTO url_month (url_name, month, visits, last_day) SELECT url_name, "
                      "substr(day, 1, 8) || '01', sum(visits), max(day) FROM url_day GROUP BY "
                      "url_name, substr(day, 1, 8)");
  ok = ok && exec(db, "INSERT INTO site_day (day, visits) SELECT day, sum(visits) FROM url_day "
                      "GROUP BY day");
  ok = ok && exec(db, "INSERT OR IGNORE INTO url (url_name, amount, cache, f_id, url_time, "
                      "url_expires, control_number) SELECT url_name, sum(visits), 0, 0, "
                      "max(last_day) || ' 12:00:00', max(last_day) || ' 12:00:00', 0 FROM "
                      "url_month GROUP BY url_name");
  // The sketches.
  std::mt19937_64 rng(2026);
  std::string dense = sketchOf(300000, &rng), s1000 = sketchOf(1000, &rng),
              s100 = sketchOf(100, &rng), s10 = sketchOf(10, &rng);
  panels::VisitorSketch est;
  est.decode(dense);
  std::string visitors = std::to_string((long long)est.estimate());
  ok = ok && exec(db, daysCte + " INSERT INTO visitors_day (day, visitors, sketch) SELECT " +
                          dayOf("d.n") + ", " + visitors + ", '" + dense + "' FROM d");
  ok = ok && exec(db, "INSERT INTO visitors_month (month, visitors, sketch) SELECT DISTINCT "
                      "substr(day, 1, 8) || '01', " + visitors + ", '" + dense +
                          "' FROM visitors_day");
  sqlite3_stmt *st = nullptr;
  ok = ok && sqlite3_prepare_v2(
                 db,
                 "WITH RECURSIVE u(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM u WHERE n < "
                 "19999), m(month) AS (SELECT DISTINCT month FROM panel_month) INSERT INTO "
                 "url_visitors (url_name, month, visitors, sketch) SELECT "
                 "'http://www.example.net/p/' || u.n || '.html', m.month, CASE WHEN u.n < 2000 "
                 "THEN 300000 ELSE 100 END, CASE WHEN u.n < 2000 THEN ?1 WHEN u.n < 5000 THEN ?2 "
                 "WHEN u.n < 12000 THEN ?3 ELSE ?4 END FROM u, m",
                 -1, &st, nullptr) == SQLITE_OK;
  if (ok) {
    const std::string *texts[] = {&dense, &s1000, &s100, &s10};
    for (int i = 0; i < 4; i++) sqlite3_bind_text(st, i + 1, texts[i]->c_str(), -1, SQLITE_STATIC);
    ok = sqlite3_step(st) == SQLITE_DONE;
  }
  sqlite3_finalize(st);
  ok = ok && exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)");
  sqlite3_close(db);
  return ok;
}

int panelsOverAYear(benchsrv::Server &server) {
  int64_t first = urlstat::daysFromCivil(2026, 1, 1);
  const int days = 365;
  fprintf(stderr, "writing a year of panels...\n");
  double t0 = now();
  server.stop();
  if (!fillYear(server.dbDir + "/urlDB.db", first, days)) return 1;
  printf("\na year of a site of 1,000,000 requests a day, written in %.0f s\n", now() - t0);
  if (!server.run()) {
    fprintf(stderr, "bench_panels: urlstatd did not start again\n");
    return 1;
  }
  struct Range {
    const char *name;
    report::Period p;
  } ranges[] = {
      {"the year 2026", {first, first + days - 1}},
      {"2026-01-15 .. 2026-12-14", {first + 14, urlstat::daysFromCivil(2026, 12, 14)}},
      {"a week", {urlstat::daysFromCivil(2026, 7, 1), urlstat::daysFromCivil(2026, 7, 7)}},
  };
  report::Database db;
  std::string error;
  if (!db.connect("", "urlDB", &error)) {
    fprintf(stderr, "bench_panels: %s\n", error.c_str());
    return 1;
  }
  int status = 0;
  printf("%-26s %-16s %10s %10s %8s %6s\n", "range", "panel", "p50 ms", "max ms", "rows", "goal");
  for (const Range &r : ranges) {
    for (const report::PanelKind &kind : report::panelTable()) {
      report::PanelQuery q;
      q.ranged = true;
      q.period = r.p;
      q.compare = true;
      std::vector<double> ms;
      report::PanelData data;
      for (int i = 0; i < 7; i++) {
        double t = now();
        if (!report::computePanel(db, q, kind, &data, &error)) {
          fprintf(stderr, "bench_panels: %s: %s\n", kind.name, error.c_str());
          return 1;
        }
        ms.push_back((now() - t) * 1000);
      }
      std::sort(ms.begin(), ms.end());
      bool met = ms[3] < 50;
      if (!met) status = 1;
      printf("%-26s %-16s %10.1f %10.1f %8zu %6s\n", r.name, kind.name, ms[3], ms.back(),
             data.rows.size(), met ? "met" : "NOT");
    }
  }
  std::vector<double> ms;
  for (int i = 0; i < 3; i++) {
    benchsrv::Run run = benchsrv::runProgram(
        URLSTAT_REPORT_PATH, {"--during", "2026", "--panels", "all", "--format", "html"});
    if (run.status != 0) status = 1;
    ms.push_back(run.seconds * 1000);
  }
  std::sort(ms.begin(), ms.end());
  printf("urlstat-report --during 2026 --panels all --format html: p50 %.0f ms, max %.0f ms "
         "(the %zu panels and the chart)\n",
         ms[1], ms.back(), report::panelTable().size());
  return status;
}

} // namespace

int main(int argc, char **argv) {
  uint64_t lines = 1000000;
  int runs = 1;
  std::string before;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if ((a == "--runs" || a == "--before") && i + 1 == argc) {
      fprintf(stderr, "bench_panels: %s needs a value\n", a.c_str());
      return 2;
    }
    if (a == "--runs") {
      runs = atoi(argv[++i]);
      if (runs < 1) runs = 1;
    } else if (a == "--before") {
      before = argv[++i];
    } else if (!a.empty() && a[0] != '-') {
      lines = strtoull(a.c_str(), nullptr, 10);
    } else {
      fprintf(stderr, "bench_panels: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  benchsrv::Server server;
  if (!server.start()) {
    fprintf(stderr, "bench_panels: urlstatd did not start\n");
    return 1;
  }
  // The importer's visitor key in the benchmark's folder, not in $HOME.
  setenv("XDG_STATE_HOME", server.dir.c_str(), 1);
  int status = 0;
  if (lines > 0) status |= importAgainstAnalyzers(server, lines, runs, before);
  // A fresh database for the year: the sample's url table, the importer's
  // tables made by one line.
  std::string one = server.dir + "/one.log";
  std::ofstream(one) << "127.0.0.1 - - [01/Jan/2026:10:00:00 +0000] \"GET / HTTP/1.1\" 200 10 "
                        "\"-\" \"bench\"\n";
  if (benchsrv::runProgram(URLSTAT_IMPORT_PATH, {"-q", "--site", "http://www.example.net", one})
          .status != 0) {
    fprintf(stderr, "bench_panels: urlstat-import failed\n");
    return 1;
  }
  status |= panelsOverAYear(server);
  server.stop();
  if (!benchsrv::removeTree(server.dir))
    fprintf(stderr, "bench_panels: %s left behind\n", server.dir.c_str());
  return status;
}
