// bench_import - urlstat-import end to end into urlstatd: lines per second
// and the importer's peak memory for growing Combined logs, the time to
// apply a few lines appended to a large import, and a check of every count
// against the generator's truth.
//
// It makes a folder of its own (mkdtemp), starts urlstatd there with the
// sample urlDB, writes logs with the generator (Zipf-like popularity over
// 50,000 URLs, 30 days, crawlers, mixed statuses and methods) and runs the
// built importer on them as a child, reading its peak resident size
// (VmHWM) from /proc while it runs.
//
// Run by hand: build/bin/bench_import [LINES]   (default 1000000)
#include "bench_server.h"
#include "dbclient.h"
#include "loggen.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Runs the importer on log, into database db when it is not empty, and
// reads its peak every 2 ms.
benchsrv::Run runImport(const std::string &log, const std::string &db = "") {
  std::vector<std::string> args = {"--no-progress"};
  if (!db.empty()) args.insert(args.end(), {"--database", db});
  args.insert(args.end(), {"--site", loggen::LogGenerator::kSite, log});
  return benchsrv::runProgram(URLSTAT_IMPORT_PATH, args, 2);
}

std::string lower(std::string s) {
  for (char &c : s) c = (char)tolower((unsigned char)c);
  return s;
}

// Every URL of the site and every URL-day as the generator counted it.
bool matchesTruth(const loggen::LogGenerator &gen) {
  int sock = msqlConnect(nullptr);
  if (sock < 0 || msqlSelectDB(sock, "urlDB") < 0) return false;
  std::map<std::string, long long> urls;
  if (msqlQuery(sock, "select url_name, amount from url") < 0) return false;
  ResultHandle *h = msqlStoreResult();
  for (Row r; (r = msqlFetchRow(h)) != nullptr;)
    if (lower(r[0]).rfind(loggen::LogGenerator::kSite, 0) == 0)
      urls[lower(r[0])] = atoll(r[1]);
  msqlFreeResult(h);
  bool ok = urls.size() == gen.truth().size();
  for (const auto &[k, t] : gen.truth()) ok = ok && urls[k] == t.visits;
  std::map<std::pair<std::string, std::string>, long long> days;
  if (msqlQuery(sock, "select url_name, day, visits from url_day") < 0) return false;
  h = msqlStoreResult();
  for (Row r; (r = msqlFetchRow(h)) != nullptr;) days[{lower(r[0]), r[1]}] += atoll(r[2]);
  msqlFreeResult(h);
  std::map<std::pair<std::string, std::string>, long long> want(gen.dayTruth().begin(),
                                                                gen.dayTruth().end());
  ok = ok && days == want;
  msqlClose(sock);
  return ok;
}

} // namespace

int main(int argc, char **argv) {
  uint64_t lines = argc > 1 ? strtoull(argv[1], nullptr, 10) : 1000000;
  benchsrv::Server server;
  if (!server.start()) {
    fprintf(stderr, "bench_import: urlstatd did not start\n");
    return 1;
  }
  // The importer's visitor key in the benchmark's folder, not in $HOME.
  setenv("XDG_STATE_HOME", server.dir.c_str(), 1);
  // Growing logs, each into a fresh database: peak memory stays flat.
  int status = 0;
  for (uint64_t n : {lines / 4, lines / 2, lines}) {
    if (n == 0) continue;
    std::string log = server.dir + "/access-" + std::to_string(n) + ".log";
    loggen::Options o;
    o.lines = n;
    loggen::LogGenerator gen(o);
    fprintf(stderr, "writing %llu lines...\n", (unsigned long long)n);
    loggen::appendLines(gen, n, log);
    std::string db = "bench" + std::to_string(n);
    // A fresh url table per size: the sample's, copied.
    int s = msqlConnect(nullptr);
    msqlCopyDB(s, "urlDB", db.c_str());
    msqlClose(s);
    // Run on the copy through --database.
    benchsrv::Run r = runImport(log, db);
    printf("%8llu lines: %6.2f s  %8.0f lines/s  importer peak %6.1f MiB  exit %d\n",
           (unsigned long long)n, r.seconds, (double)n / r.seconds,
           (double)r.peakKb / 1024.0, WEXITSTATUS(r.status));
    fflush(stdout);
    if (r.status != 0) status = 1;
    if (n == lines) {
      // The same log into urlDB for the remaining figures.
      benchsrv::Run full = runImport(log);
      bool exact = matchesTruth(gen);
      printf("counts equal the generator's truth: %s\n", exact ? "yes" : "NO");
      benchsrv::Run again = runImport(log);
      bool still = matchesTruth(gen);
      printf("importing the same log again: %.3f s, counts unchanged: %s\n",
             again.seconds, still ? "yes" : "NO");
      loggen::appendLines(gen, 10, log);
      benchsrv::Run ten = runImport(log);
      bool tenExact = matchesTruth(gen);
      printf("10 lines appended: applied in %.1f ms, counts equal the truth: %s\n",
             ten.seconds * 1000, tenExact ? "yes" : "NO");
      if (full.status != 0 || !exact || !still || !tenExact) status = 1;
    }
  }
  server.stop();
  if (!benchsrv::removeTree(server.dir))
    fprintf(stderr, "bench_import: %s left behind\n", server.dir.c_str());
  return status;
}
