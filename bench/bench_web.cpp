// bench_web - urlstat-web over a year of visits: the API's time for a
// year's range (p50 and p99, answers computed anew and answers kept), 100
// dashboards' event streams open on one server and how soon an import's
// change reaches all of them under urlstat-import --follow, and
// urlstat-web's memory and threads.
//
// It makes a folder of its own, starts urlstatd there with the sample
// urlDB, writes a Combined log of LINES lines spread over 2026 (Zipf-like
// popularity over URLS URLs) with the generator, imports it with the built
// urlstat-import, and runs the built urlstat-web on 127.0.0.1.
//
// Run by hand: build/bin/bench_web [LINES [URLS]]   (default 1000000 50000;
// the full run of docs/web.md is 10000000)
#include "bench_server.h"
#include "loggen.h"
#include "web_helpers.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using benchsrv::now;

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = (size_t)std::min<double>((double)v.size() - 1, p * (double)(v.size() - 1) + 0.5);
  return v[i];
}

void line(const char *what, const std::vector<double> &ms) {
  printf("%-50s %8.1f ms %8.1f ms %8.1f ms  (%zu)\n", what, percentile(ms, 0.5),
         percentile(ms, 0.99), percentile(ms, 1.0), ms.size());
}

// The times of requests of path + suffix(i), i from 0 to n - 1, in ms.
std::vector<double> timed(int port, const std::string &path, int n,
                          std::string (*suffix)(int), bool *ok) {
  std::vector<double> ms;
  for (int i = 0; i < n; i++) {
    double t0 = now();
    webtest::Reply r = webtest::get(port, path + suffix(i));
    ms.push_back((now() - t0) * 1000);
    if (r.status != 200) {
      fprintf(stderr, "bench_web: %s: %d %s\n", path.c_str(), r.status, r.body.c_str());
      *ok = false;
    }
  }
  return ms;
}

}  // namespace

int main(int argc, char **argv) {
  uint64_t lines = argc > 1 ? strtoull(argv[1], nullptr, 10) : 1000000;
  size_t urls = argc > 2 ? strtoul(argv[2], nullptr, 10) : 50000;
  benchsrv::Server srv;
  if (!srv.start()) {
    fprintf(stderr, "bench_web: urlstatd did not start\n");
    return 1;
  }
  // The importer's visitor key in the folder, for the import and the
  // follow alike (the follow's is set so by webtest::Child).
  setenv("XDG_STATE_HOME", (srv.dir + "/state").c_str(), 1);
  loggen::Options o;
  o.lines = lines;
  o.urls = urls;
  o.days = 365;
  o.start = 1767225600;  // 2026-01-01 00:00:00 UTC
  loggen::LogGenerator gen(o);
  std::string log = srv.dir + "/year.log";
  {
    FILE *f = fopen(log.c_str(), "w");
    std::string l;
    for (uint64_t i = 0; i < lines; i++) {
      gen.next(&l);
      fwrite(l.data(), 1, l.size(), f);
    }
    fclose(f);
  }
  std::vector<std::string> importArgs = {"--no-progress", "-q", "--site",
                                         loggen::LogGenerator::kSite, log};
  benchsrv::Run imported = benchsrv::runProgram(URLSTAT_IMPORT_PATH, importArgs);
  if (imported.status != 0) {
    fprintf(stderr, "bench_web: the import failed\n");
    return 1;
  }
  printf("a year of %llu lines, %zu URLs, imported in %.1f s\n\n", (unsigned long long)lines,
         urls, imported.seconds);

  webtest::Web web;
  std::string error;
  if (!web.start({"--today", "2026-12-31", "--max-connections", "512"}, srv.conf, &error)) {
    fprintf(stderr, "bench_web: %s\n", error.c_str());
    return 1;
  }
  const int port = web.port();
  long idleKb = benchsrv::procStatusKb(web.pid(), "VmRSS");
  bool ok = true;

  printf("%-50s %11s %11s %11s\n", "request", "p50", "p99", "max");
  // Each top a view of its own (and no two rows of the table share one), so
  // that every answer is computed anew.
  auto top = [](int i) { return "&top=" + std::to_string(10 + i); };
  auto top2 = [](int i) { return "&top=" + std::to_string(100 + i); };
  auto top3 = [](int i) { return "&top=" + std::to_string(200 + i); };
  auto same = [](int) { return std::string(); };
  line("a year's panels, computed", timed(port, "/api/panels?during=2026", 50, top, &ok));
  line("a year's panels with the year before",
       timed(port, "/api/panels?during=2026&compare=1", 50, top, &ok));
  line("a year's top URLs alone, computed",
       timed(port, "/api/panel/visits?during=2026", 50, top2, &ok));
  line("a year's top URLs of a pattern, computed",
       timed(port, "/api/panel/visits?during=2026&match=%25/sport/%25", 50, top3, &ok));
  line("a year's visits per day of a pattern (1/8 of URLs)",
       timed(port, "/api/panel/visits-per-day?during=2026&match=%25/sport/%25", 1, same, &ok));
  line("a year's visits per day of a narrow pattern",
       timed(port, "/api/panel/visits-per-day?during=2026&match=%25/side-1_.html", 1, same, &ok));
  line("a month's panels, computed", timed(port, "/api/panels?during=2026-07", 50, top, &ok));
  line("a year's panels, kept", timed(port, "/api/panels?during=2026", 500, same, &ok));

  // 100 dashboards of the year, each on its event stream.
  const int kStreams = 100;
  std::vector<std::unique_ptr<webtest::EventStream>> streams;
  double t0 = now();
  for (int i = 0; i < kStreams; i++) {
    streams.push_back(std::make_unique<webtest::EventStream>());
    if (!streams.back()->open(port, "/api/events?during=2026&compare=1", &error)) return 1;
  }
  std::string name, data;
  for (auto &s : streams)
    if (!s->next(&name, &data, 10000) || name != "panels") {
      fprintf(stderr, "bench_web: a stream sent no panels\n");
      return 1;
    }
  double opened = now() - t0;
  long openKb = benchsrv::procStatusKb(web.pid(), "VmRSS");
  long threads = benchsrv::procStatusKb(web.pid(), "Threads");
  printf("\n%d event streams opened, each with its first panels, in %.0f ms\n", kStreams,
         opened * 1000);

  // A line appended to the log that urlstat-import --follow reads: how
  // soon each dashboard has it (a second after the first panels, which a
  // stream waits for before the next).
  webtest::Child follow;
  if (!follow.start(URLSTAT_IMPORT_PATH,
                    {"--follow", "-q", "--site", loggen::LogGenerator::kSite, log}, srv.conf))
    return 1;
  benchsrv::sleepMs(1100);
  std::vector<double> latency;
  for (int round = 0; round < 5; round++) {
    FILE *f = fopen(log.c_str(), "a");
    fprintf(f, "192.0.2.7 - - [31/Dec/2026:12:00:0%d +0000] \"GET /fresh HTTP/1.1\" 200 1 "
               "\"-\" \"Mozilla/5.0\"\n", round);
    fclose(f);
    double appended = now();
    for (auto &s : streams) {
      if (!s->next(&name, &data, 5000) || name != "panels") {
        fprintf(stderr, "bench_web: a stream missed the change\n");
        ok = false;
        break;
      }
      latency.push_back((now() - appended) * 1000);
    }
    benchsrv::sleepMs(1100);
  }
  follow.stop();
  printf("%-50s %11s %11s %11s\n", "a line under --follow, to each of 100 streams", "p50",
         "p99", "max");
  line("from the line's append", latency);

  long peakKb = benchsrv::procStatusKb(web.pid(), "VmHWM");
  printf("\nurlstat-web: %.1f MiB resident idle, %.1f MiB with %d streams (%ld threads), "
         "peak %.1f MiB\n",
         idleKb / 1024.0, openKb / 1024.0, kStreams, threads, peakKb / 1024.0);
  streams.clear();
  web.stop();
  return ok ? 0 : 1;
}
