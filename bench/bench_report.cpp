// bench_report - the console's statistics report (menu choice 1, printStat)
// over a url table of N rows (default 1000000: 7 lines a row), against
// writing the same report bytes with one fwrite, in the same run.
//
//   build/bin/bench_report [--runs R] [--to FILE] [ROWS]
//
// The rows come from an instant server (see bench_support.h); standard
// output goes to /dev/null, or to FILE (emptied before each run).  Each
// figure is the median of R runs (default 5):
//   store_s     the report's select stored and released through the
//               library, nothing printed
//   report_s    printStat: the same select, stored, printed, released
//   printing_s  report_s - store_s: what printing the lines takes
//   fwrite_s    the report's bytes, as printStat wrote them, written with
//               one fwrite and flushed: the limit of printing_s
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "dbclient.h"
#include "urlstat.h"

namespace {

const char kSelect[] =
    "select url_name, amount, cache, f_id, url_time, url_expires from url "
    "order by amount desc";

std::string destination = "/dev/null";

// Points standard output at the destination, emptied.  Returns the saved
// descriptor of the old one.
int redirect() {
  fflush(stdout);
  int saved = dup(1);
  int fd = open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(fd, 1);
  close(fd);
  return saved;
}

void restore(int saved) {
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
}

// Everything printStat writes, read back from a file.
std::string reportBytes(int sock) {
  fflush(stdout);
  FILE *tmp = tmpfile();
  int saved = dup(1);
  dup2(fileno(tmp), 1);
  printStat(sock);
  std::cout.flush();
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string bytes;
  struct stat st;
  if (fstat(fileno(tmp), &st) == 0) bytes.resize((size_t)st.st_size);
  if (pread(fileno(tmp), &bytes[0], bytes.size(), 0) != (ssize_t)bytes.size()) bytes.clear();
  fclose(tmp);
  return bytes;
}

}  // namespace

int main(int argc, char **argv) {
  int runs = 5, rows = 1000000;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
      runs = atoi(argv[++i]);
    else if (strcmp(argv[i], "--to") == 0 && i + 1 < argc)
      destination = argv[++i];
    else
      rows = atoi(argv[i]);
  }
  if (runs <= 0 || rows <= 0) return 2;
  bench::InstantServer server(bench::urlReply(rows));
  if (!server.ok()) return 1;
  server.pointClient();
  int sock = msqlConnect(nullptr);
  if (sock < 0) {
    fprintf(stderr, "can't connect: %s\n", msqlErrMsg);
    return 1;
  }
  std::string bytes = reportBytes(sock);
  size_t lines = 0;
  for (char c : bytes) lines += c == '\n';

  std::vector<double> storeS, reportS, fwriteS;
  for (int run = 0; run < runs; run++) {
    double t0 = bench::now();
    int n = msqlQuery(sock, kSelect);
    msqlFreeResult(msqlStoreResult());
    double t1 = bench::now();
    if (n != rows) {
      fprintf(stderr, "query failed: %s\n", msqlErrMsg);
      return 1;
    }
    storeS.push_back(t1 - t0);

    int saved = redirect();
    t0 = bench::now();
    printStat(sock);
    std::cout.flush();
    fflush(stdout);
    t1 = bench::now();
    restore(saved);
    reportS.push_back(t1 - t0);

    saved = redirect();
    t0 = bench::now();
    size_t written = fwrite(bytes.data(), 1, bytes.size(), stdout);
    fflush(stdout);
    t1 = bench::now();
    restore(saved);
    if (written != bytes.size()) return 1;
    fwriteS.push_back(t1 - t0);
  }
  msqlClose(sock);
  double store = bench::median(storeS), report = bench::median(reportS),
         limit = bench::median(fwriteS);
  printf("statistics report of %d rows: %zu lines, %.1f MB, to %s, median of %d runs\n", rows,
         lines, bytes.size() / 1e6, destination.c_str(), runs);
  printf("  store_s %.4f  report_s %.4f  printing_s %.4f  fwrite_s %.4f\n", store, report,
         report - store, limit);
  return 0;
}
