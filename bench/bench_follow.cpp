// bench_follow - urlstat-import --follow on a live log: the time from a
// line appended to the log to its visit being queryable in urlstatd,
// median and p99 (goal: p99 under 1 s).
//
// It starts urlstatd with the sample urlDB in a folder of its own, writes
// a log of generated lines, starts the built importer with --follow on it
// and waits until they are counted; then appends lines one at a time, 5 to
// 60 ms apart (a site of some 40 requests a second), each for a URL of its
// own, and polls the server every millisecond until that URL's row is
// there.  A burst of 20,000 lines at once follows, to show the lag of a
// follow that has fallen behind.
//
// Run by hand: build/bin/bench_follow [LINES]   (default 400)
#include "bench_server.h"
#include "dbclient.h"
#include "loggen.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

void append(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "a");
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

std::string lineFor(const std::string &path) {
  return "192.0.2.1 - - [05/Jan/2026:10:00:00 +0000] \"GET " + path +
         " HTTP/1.1\" 200 512 \"-\" \"Mozilla/5.0\"\n";
}

// True once url has a row, polled every millisecond for at most ms.
bool waitForRow(int sock, const std::string &url, int ms) {
  std::string select = "select amount from url where url_name = '" + url + "'";
  for (int waited = 0; waited < ms * 10; waited++) {
    if (msqlQuery(sock, select.c_str()) < 0) return false;
    ResultHandle *h = msqlStoreResult();
    bool there = h && h->rowCount > 0;
    msqlFreeResult(h);
    if (there) return true;
    usleep(100);
  }
  return false;
}

} // namespace

int main(int argc, char **argv) {
  int lines = argc > 1 ? atoi(argv[1]) : 400;
  benchsrv::Server server;
  if (!server.start()) {
    fprintf(stderr, "bench_follow: urlstatd did not start\n");
    return 1;
  }
  const std::string site = loggen::LogGenerator::kSite;
  std::string log = server.dir + "/access.log";
  loggen::Options o;
  o.lines = 50000;
  loggen::LogGenerator gen(o);
  std::string text, line;
  for (uint64_t i = 0; i < o.lines; i++) {
    gen.next(&line);
    text += line;
  }
  append(log, text);

  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execl(URLSTAT_IMPORT_PATH, URLSTAT_IMPORT_PATH, "-q", "--no-progress", "--follow",
          "--site", site.c_str(), log.c_str(), (char *)nullptr);
    _exit(127);
  }
  int sock = msqlConnect(nullptr);
  if (sock < 0 || msqlSelectDB(sock, "urlDB") < 0) return 1;
  int status = 0;
  append(log, lineFor("/follow/start"));
  if (!waitForRow(sock, site + "/follow/start", 60000)) {
    fprintf(stderr, "bench_follow: the first lines were never counted\n");
    status = 1;
  }
  std::vector<double> latency;
  srand(7);
  for (int i = 0; i < lines && status == 0; i++) {
    benchsrv::sleepMs(5 + rand() % 56);
    std::string path = "/follow/" + std::to_string(i);
    double t0 = benchsrv::now();
    append(log, lineFor(path));
    if (!waitForRow(sock, site + path, 10000)) {
      fprintf(stderr, "bench_follow: line %d not counted within 10 s\n", i);
      status = 1;
      break;
    }
    latency.push_back(benchsrv::now() - t0);
  }
  // A burst: the time until its last line is queryable.
  std::string burst;
  for (int i = 0; i < 20000; i++) burst += lineFor("/burst/" + std::to_string(i % 500));
  burst += lineFor("/burst/end");
  double t0 = benchsrv::now();
  append(log, burst);
  bool burstIn = waitForRow(sock, site + "/burst/end", 60000);
  double burstSeconds = benchsrv::now() - t0;

  kill(pid, SIGTERM);
  int ended = 0;
  waitpid(pid, &ended, 0);
  msqlClose(sock);
  server.stop();

  if (!latency.empty()) {
    double p99 = benchsrv::percentile(latency, 0.99);
    printf("%zu lines appended one at a time: append to queryable median %.1f ms, "
           "p99 %.1f ms, max %.1f ms (goal: p99 under 1000 ms): %s\n",
           latency.size(), benchsrv::median(latency) * 1000, p99 * 1000,
           benchsrv::percentile(latency, 1.0) * 1000, p99 < 1.0 ? "met" : "NOT MET");
    if (p99 >= 1.0) status = 1;
  }
  printf("a burst of 20,000 lines: its last queryable after %.0f ms%s\n",
         burstSeconds * 1000, burstIn ? "" : " (NEVER)");
  if (!(WIFSIGNALED(ended) && WTERMSIG(ended) == SIGTERM)) {
    printf("the follow did not end by SIGTERM after its last batch (status %d)\n", ended);
    status = 1;
  }
  return status;
}
