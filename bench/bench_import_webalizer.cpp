// bench_import_webalizer - urlstat-import of a million Combined lines
// whose URLs are all new to the database (about 40,000 first seen), into
// urlstatd on SQLite, against Webalizer reading the same log in the same
// run, and against an earlier urlstatd when one is named.
//
// The log comes from the generator (loggen.h) with a set of pages sized
// so that about FIRST URLs are seen (Zipf-like popularity).  Then RUNS
// times, in an order that rotates from run to run:
//
//   urlstatd   urlstat-import into a fresh database (the sample's url
//              table, copied) on this build's server
//   before     the same on the urlstatd of --before PROGRAM (another
//              build, for the figures before a change)
//   webalizer  /usr/bin/webalizer (when installed) on the same log, its
//              defaults (an empty configuration), no DNS, no history, its
//              report into a fresh folder
//
// With --postgresql (when built with libpq), also in the same turns:
//
//   urlstatd-pg  the same import on this build's server on its PostgreSQL
//                engine, on a private cluster (fsync on) started for the run
//   before-pg    the same on the urlstatd of --before
//
// each beside the import on SQLite (urlstatd) as its anchor.
//
// Each urlstatd import's counts are checked against the generator's
// truth.  Printed: each run's seconds, then the medians as a Markdown
// table of lines per second and the ratio to Webalizer (and, for the
// PostgreSQL engine, its time to the SQLite engine's).
//
// Run by hand:
//   build/bin/bench_import_webalizer [--lines 1000000] [--first 40000]
//                                    [--runs 3] [--before PATH-OF-URLSTATD]
//                                    [--postgresql]
#include "bench_server.h"
#include "dbclient.h"
#include "loggen.h"

#include <ctype.h>

#include <map>
#include <unordered_map>

namespace {

using benchsrv::now;

const char kWebalizer[] = "/usr/bin/webalizer";

std::string lower(std::string s) {
  for (char &c : s) c = (char)tolower((unsigned char)c);
  return s;
}

// Whether every URL of the site in db has the generator's count.
bool matchesTruth(const benchsrv::Server &srv, const std::string &db,
                  const loggen::LogGenerator &gen) {
  msqlLoadConfigFile(srv.conf.c_str());
  int sock = msqlConnect(nullptr);
  if (sock < 0 || msqlSelectDB(sock, db.c_str()) < 0) return false;
  std::unordered_map<std::string, long long> urls;
  bool ok = msqlQuery(sock, "select url_name, amount from url") >= 0;
  ResultHandle *h = ok ? msqlStoreResult() : nullptr;
  for (Row r; h && (r = msqlFetchRow(h)) != nullptr;)
    if (lower(r[0]).rfind(loggen::LogGenerator::kSite, 0) == 0) urls[lower(r[0])] = atoll(r[1]);
  if (h) msqlFreeResult(h);
  msqlClose(sock);
  ok = ok && urls.size() == gen.truth().size();
  for (const auto &[k, t] : gen.truth()) ok = ok && urls[k] == t.visits;
  return ok;
}

// urlstat-import of log into a fresh copy of srv's sample urlDB named db;
// seconds, or -1 when it failed or counted wrong.
double importInto(const benchsrv::Server &srv, const std::string &db, const std::string &log,
                  const loggen::LogGenerator &gen) {
  msqlLoadConfigFile(srv.conf.c_str());
  int s = msqlConnect(nullptr);
  if (s < 0 || msqlCopyDB(s, "urlDB", db.c_str()) < 0) return -1;
  msqlClose(s);
  setenv("MSQL_CONF_FILE", srv.conf.c_str(), 1);
  benchsrv::Run r = benchsrv::runProgram(
      URLSTAT_IMPORT_PATH,
      {"--no-progress", "--database", db, "--site", loggen::LogGenerator::kSite, log});
  if (r.status != 0) return -1;
  return matchesTruth(srv, db, gen) ? r.seconds : -1;
}

double webalizer(const std::string &dir, const std::string &log, int run) {
  std::string out = dir + "/webalizer-" + std::to_string(run);
  std::string conf = dir + "/webalizer.conf";
  if (mkdir(out.c_str(), 0755) != 0) return -1;
  FILE *c = fopen(conf.c_str(), "w");
  if (!c) return -1;
  fclose(c);
  benchsrv::Run r = benchsrv::runProgram(
      kWebalizer, {"-c", conf, "-Q", "-i", "-N", "0", "-F", "clf", "-o", out, log});
  benchsrv::removeTree(out);
  return WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0 ? r.seconds : -1;
}

} // namespace

int main(int argc, char **argv) {
  uint64_t lines = 1000000;
  size_t first = 40000;
  int runs = 3;
  std::string before;
  bool onPg = false;
  for (int i = 1; i < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--postgresql") {
      onPg = true;
      i--;
      continue;
    }
    if (i + 1 >= argc) {
      fprintf(stderr, "bench_import_webalizer: %s needs a value\n", argv[i]);
      return 2;
    }
    if (a == "--lines") lines = strtoull(argv[i + 1], nullptr, 10);
    else if (a == "--first") first = (size_t)atol(argv[i + 1]);
    else if (a == "--runs") runs = atoi(argv[i + 1]);
    else if (a == "--before") before = argv[i + 1];
    else {
      fprintf(stderr, "bench_import_webalizer: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  benchsrv::Server mine;
  if (!mine.start()) return 1;
  benchsrv::Server earlier;
  if (!before.empty()) {
    earlier.program = before;
    if (!earlier.start()) return 1;
  }
  benchsrv::Server minePg, earlierPg;
  std::string state = "/tmp/urlstat-bench-pg-" + std::to_string(getpid()) + ".state";
  if (onPg) {
#ifdef PG_CLUSTER_SCRIPT
    std::string start =
        std::string(PG_CLUSTER_SCRIPT) + " start " + state + " --durable >/dev/null";
    if (system(start.c_str()) != 0 || benchsrv::stateValue(state, "available") != "1") {
      fprintf(stderr, "PostgreSQL did not start\n");
      return 1;
    }
    std::string info = benchsrv::stateValue(state, "conninfo");
    // Each server on a PostgreSQL database of its own.
    auto startOn = [&](benchsrv::Server &srv, const std::string &program,
                       const std::string &name) {
      std::string make = "psql -q -X \"" + info + "\" -c 'create database " + name + "'";
      if (system(make.c_str()) != 0) return false;
      srv.program = program;
      return srv.start(true, {"[system]", "query_timeout = 0", "[general]",
                              "backend = postgresql",
                              "pg_conninfo = \"" + info + " dbname=" + name + "\""});
    };
    if (!startOn(minePg, URLSTATD_PATH, "import_mine")) return 1;
    if (!before.empty() && !startOn(earlierPg, before, "import_before")) return 1;
#else
    fprintf(stderr, "--postgresql: this build has no PostgreSQL\n");
    return 2;
#endif
  }
  // The pages of the site, more than the URLs to be seen: with Zipf-like
  // popularity the rarest are never drawn.  Grown until enough are seen.
  loggen::Options o;
  o.lines = lines;
  o.urls = first;
  std::string log = mine.dir + "/access.log";
  for (;;) {
    loggen::LogGenerator probe(o);
    std::string line;
    for (uint64_t i = 0; i < lines; i++) probe.next(&line);
    if (probe.truth().size() >= first || o.urls > first * 8) break;
    o.urls = o.urls * first / std::max<size_t>(probe.truth().size(), 1) + 1000;
  }
  loggen::LogGenerator gen(o);
  if (!loggen::appendLines(gen, lines, log)) return 1;
  fprintf(stderr, "%llu lines, %zu URLs first seen\n", (unsigned long long)lines,
          gen.truth().size());
  bool haveWebalizer = access(kWebalizer, X_OK) == 0;

  std::map<std::string, std::vector<double>> seen;
  std::vector<std::string> order = {"urlstatd"};
  if (!before.empty()) order.push_back("before");
  if (onPg) order.push_back("urlstatd-pg");
  if (onPg && !before.empty()) order.push_back("before-pg");
  if (haveWebalizer) order.push_back("webalizer");
  bool ok = true;
  for (int r = 0; r < runs && ok; r++) {
    fprintf(stderr, "  run %d:", r + 1);
    for (size_t k = 0; k < order.size(); k++) {
      const std::string &who = order[(k + (size_t)r) % order.size()];
      std::string db = "import" + std::to_string(r);
      double s = who == "urlstatd"      ? importInto(mine, db, log, gen)
                 : who == "before"      ? importInto(earlier, db, log, gen)
                 : who == "urlstatd-pg" ? importInto(minePg, db, log, gen)
                 : who == "before-pg"   ? importInto(earlierPg, db, log, gen)
                                        : webalizer(mine.dir, log, r);
      fprintf(stderr, "  %s %.2f s", who.c_str(), s);
      if (s < 0) ok = false;
      seen[who].push_back(s);
    }
    fprintf(stderr, "\n");
  }
#ifdef PG_CLUSTER_SCRIPT
  auto stopPg = [&] {
    if (!onPg) return;
    minePg.stop();
    earlierPg.stop();
    std::string stop = std::string(PG_CLUSTER_SCRIPT) + " stop " + state;
    if (system(stop.c_str()) != 0) fprintf(stderr, "the PostgreSQL cluster did not stop\n");
  };
#else
  auto stopPg = [] {};
#endif
  stopPg();
  if (!ok) {
    printf("a run failed or counted wrong\n");
    return 1;
  }
  double anchor = haveWebalizer ? benchsrv::median(seen["webalizer"]) : 0;
  printf("%llu Combined lines, %zu URLs first seen, medians of %d runs\n\n",
         (unsigned long long)lines, gen.truth().size(), runs);
  double onSqlite = benchsrv::median(seen["urlstatd"]);
  printf("| contestant | seconds | lines/s | speed to Webalizer | time to urlstatd on SQLite "
         "|\n|---|---:|---:|---:|---:|\n");
  for (const std::string &who : order) {
    double s = benchsrv::median(seen[who]);
    printf("| %s | %.2f | %.0f | ", who.c_str(), s, (double)lines / s);
    if (anchor > 0) printf("%.2f× | ", anchor / s);
    else printf("– | ");
    if (who != "webalizer") printf("%.2f× |\n", s / onSqlite);
    else printf("– |\n");
  }
  printf("\nevery count equals the generator's truth: yes\n");
  return 0;
}
