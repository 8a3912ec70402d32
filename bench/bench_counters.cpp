// bench_counters - many consoles counting visits at once: each client
// runs the console's visit counter (updateUrlAmount: the select of the
// URL's amount, then "update url set amount = amount + 1 where url_name
// clike '<URL>'"), on URLs picked at random among the 1000 most visited,
// through the client library against one urlstatd.
//
// The benchmark starts urlstatd in a folder of its own (mkdtemp) with
// database `big`: the console's url table of ROWS rows and its case-blind
// unique index.  CLIENTS processes, each with a connection of its own,
// count VISITS visits each.  (The client library keeps one result per
// process, as the console uses it, so each client is a process of its
// own, forked by the benchmark, which sends back its latencies.)  Every update is a durable commit
// (synchronous=FULL); the server commits the updates that arrive together
// in one transaction (group commit).
//
// Printed: increments per second in all; the 50th and 99th percentile of
// an update's round trip and of a whole visit (select and update); and
// whether the amounts grew by exactly the visits counted.  The goal is
// >= 20,000 increments/s with an update's p99 <= 5 ms.
//
// Run by hand: build/bin/bench_counters [CLIENTS [VISITS [ROWS]]]
//              (default 16, 10000, 1000000)
#include "bench_server.h"


namespace {

using benchsrv::now;

const int kHot = 1000;

long long sumOfHot(int sock) {
  long long sum = 0;
  for (int i = 0; i < kHot; i++) {
    std::string sql = "select amount from url where " + benchsrv::urlMatch(benchsrv::urlOf(i));
    if (msqlQuery(sock, sql.c_str()) != 1) return -1;
    ResultHandle *h = msqlStoreResult();
    Row r = msqlFetchRow(h);
    sum += r && r[0] ? atoll(r[0]) : 0;
    msqlFreeResult(h);
  }
  return sum;
}

} // namespace

int main(int argc, char **argv) {
  int clients = argc > 1 ? atoi(argv[1]) : 16;
  int visits = argc > 2 ? atoi(argv[2]) : 10000;
  int rows = argc > 3 ? atoi(argv[3]) : 1000000;
  benchsrv::Server srv;
  if (!srv.start(false)) {
    fprintf(stderr, "bench_counters: urlstatd did not start\n");
    return 1;
  }
  fprintf(stderr, "preparing %d rows...\n", rows);
  if (!benchsrv::makeUrlTable(srv, "big", rows)) return 1;
  int sock = msqlConnect(nullptr);
  if (sock < 0 || msqlSelectDB(sock, "big") < 0) return 1;
  long long before = sumOfHot(sock);

  // Each client writes its latencies (update, visit; in µs, as floats)
  // to a file of its own and its count of failures last.
  std::vector<std::string> files;
  std::vector<pid_t> children;
  double t0 = now();
  for (int c = 0; c < clients; c++) {
    files.push_back(srv.dir + "/client-" + std::to_string(c));
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      FILE *out = fopen(files.back().c_str(), "w");
      int failures = 0;
      int s = msqlConnect(nullptr);
      if (s < 0 || msqlSelectDB(s, "big") < 0) failures = visits;
      unsigned long long x = 88172645463325252ULL + (unsigned long long)c * 7919;
      for (int v = 0; v < visits && failures < visits; v++) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::string match = benchsrv::urlMatch(benchsrv::urlOf((int)(x % kHot)));
        double a = now();
        if (msqlQuery(s, ("select amount from url where " + match).c_str()) != 1) {
          failures++;
          continue;
        }
        msqlFreeResult(msqlStoreResult());
        double b = now();
        if (msqlQuery(s, ("update url set amount = amount + 1 where " + match).c_str()) != 1) {
          fprintf(stderr, "update: %s\n", msqlErrMsg);
          failures++;
          continue;
        }
        double e = now();
        float us[2] = {(float)((e - b) * 1e6), (float)((e - a) * 1e6)};
        fwrite(us, sizeof us, 1, out);
      }
      float end[2] = {-1, (float)failures};
      fwrite(end, sizeof end, 1, out);
      fclose(out);
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
  double seconds = now() - t0;
  std::vector<double> updates, whole;
  int failures = 0;
  for (const std::string &f : files) {
    FILE *in = fopen(f.c_str(), "r");
    if (!in) return 1;
    float us[2];
    while (fread(us, sizeof us, 1, in) == 1) {
      if (us[0] < 0) {
        failures += (int)us[1];
        break;
      }
      updates.push_back(us[0]);
      whole.push_back(us[1]);
    }
    fclose(in);
  }
  long long after = sumOfHot(sock);
  msqlClose(sock);

  long long counted = (long long)updates.size();
  printf("%d clients x %d visits on %d rows: %.2f s\n", clients, visits, rows, seconds);
  printf("  increments/s  %8.0f   (goal >= 20000)\n", (double)counted / seconds);
  printf("  update        p50 %7.2f ms  p99 %7.2f ms   (goal p99 <= 5 ms)\n",
         benchsrv::median(updates) / 1000, benchsrv::percentile(updates, 0.99) / 1000);
  printf("  visit         p50 %7.2f ms  p99 %7.2f ms   (select and update)\n",
         benchsrv::median(whole) / 1000, benchsrv::percentile(whole, 0.99) / 1000);
  printf("  failures      %d\n", failures);
  printf("  amounts grew by %lld for %lld visits: %s\n", after - before, counted,
         after - before == counted ? "exact" : "WRONG");
  return failures == 0 && after - before == counted ? 0 : 1;
}
