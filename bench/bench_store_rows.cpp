// bench_store_rows - the client's receive path for a large select: the
// reply of a select of the six report columns over N rows of the url
// table, read, decoded and stored (msqlQuery + msqlStoreResult) from an
// instant server, against a raw read of the same bytes from the same
// server on the same kind of socket, in the same run.
//
//   build/bin/bench_store_rows [--runs R] [ROWS...]    (default: 1000000)
//
// For each row count it prints the median of R runs (default 5), each run
// both in the benchmark's own process and in fresh processes (one for the
// raw read, one for the store, as a program that makes one such select):
//   raw_s        reading the reply's bytes in 64 KiB reads, nothing kept
//   store_s      msqlQuery + msqlStoreResult of the same reply
//   free_s       msqlFreeResult of the stored result
//   ratio        the client's time over the raw read's
//   heap_B_row   bytes of memory the stored result holds per row: malloc's
//                blocks in use (glibc's mallinfo2, chunk headers included)
//                and any memory mapped besides, next to the payload bytes
//                per row
#include <malloc.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "dbclient.h"

namespace {

const char kSelect[] =
    "select url_name, amount, cache, f_id, url_time, url_expires from url";

// Bytes of memory the process holds for its data: malloc's blocks in use
// (uordblks: from its heap; hblkhd: those it mapped) and every other
// mapping (the address space, less malloc's heap and malloc's mappings),
// so that memory a library maps for itself counts as well.
double memoryHeld() {
  struct mallinfo2 mi = mallinfo2();
  long pages = 0;
  if (FILE *f = fopen("/proc/self/statm", "r")) {
    if (fscanf(f, "%ld", &pages) != 1) pages = 0;
    fclose(f);
  }
  double space = (double)pages * (double)sysconf(_SC_PAGESIZE);
  return (double)mi.uordblks + (double)mi.hblkhd + (space - (double)mi.arena - (double)mi.hblkhd);
}

// One raw round: the request's bytes in one write, then the reply's bytes
// read until all have come.  Returns the seconds, or -1.
double rawRound(int fd, size_t replyBytes) {
  static std::vector<char> buf(65536);
  std::string request;
  bench::appendPacket(request, std::string("3:") + kSelect + "\n");
  double t0 = bench::now();
  if (!bench::writeAll(fd, request.data(), request.size())) return -1;
  size_t got = 0;
  while (got < replyBytes) {
    ssize_t r = read(fd, buf.data(), buf.size());
    if (r <= 0) return -1;
    got += (size_t)r;
  }
  return bench::now() - t0;
}

// Runs fn in a child process of its own, which starts with nothing of the
// client's memory but what the fork shares, and returns what fn measured.
double inFreshProcess(const std::function<double()> &fn) {
  int p[2];
  if (pipe(p) != 0) return -1;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    double s = fn();
    if (write(p[1], &s, sizeof s) != (ssize_t)sizeof s) _exit(1);
    _exit(0);
  }
  close(p[1]);
  double s = -1;
  if (read(p[0], &s, sizeof s) != (ssize_t)sizeof s) s = -1;
  close(p[0]);
  waitpid(pid, nullptr, 0);
  return s;
}

// msqlQuery + msqlStoreResult on sock; null unless every row came.
ResultHandle *storeAll(int sock, int rows) {
  int n = msqlQuery(sock, kSelect);
  ResultHandle *h = msqlStoreResult();
  if (n == rows && h && h->rowCount == rows) return h;
  fprintf(stderr, "query failed: %d rows, %s\n", n, msqlErrMsg);
  msqlFreeResult(h);
  return nullptr;
}

int runRows(int rows, int runs) {
  std::string reply = bench::urlReply(rows);
  bench::InstantServer server(reply);
  if (!server.ok()) {
    fprintf(stderr, "can't start the instant server\n");
    return 1;
  }
  server.pointClient();
  int sock = msqlConnect(nullptr);
  int raw = server.connectRaw();
  if (sock < 0 || raw < 0) {
    fprintf(stderr, "can't connect: %s\n", msqlErrMsg);
    return 1;
  }
  std::vector<double> rawS, storeS, freeS, heap, freshRawS, freshS;
  for (int run = 0; run < runs; run++) {
    double r = rawRound(raw, reply.size());
    if (r < 0) {
      fprintf(stderr, "raw read failed\n");
      return 1;
    }
    rawS.push_back(r);

    double before = memoryHeld();
    double t0 = bench::now();
    ResultHandle *h = storeAll(sock, rows);
    double t1 = bench::now();
    if (!h) return 1;
    double after = memoryHeld();
    msqlFreeResult(h);
    double t2 = bench::now();
    storeS.push_back(t1 - t0);
    freeS.push_back(t2 - t1);
    heap.push_back((after - before) / rows);
  }
  // The same again, each in a process of its own, as a program that makes
  // one such select and ends: its connection, then the timed part.
  for (int run = 0; run < runs; run++) {
    freshRawS.push_back(inFreshProcess([&] {
      int fd = server.connectRaw();
      return fd < 0 ? -1 : rawRound(fd, reply.size());
    }));
    freshS.push_back(inFreshProcess([&] {
      int fd = msqlConnect(nullptr);
      if (fd < 0) return -1.0;
      double f0 = bench::now();
      ResultHandle *stored = storeAll(fd, rows);
      msqlFreeResult(stored);
      return stored ? bench::now() - f0 : -1.0;
    }));
    if (freshRawS.back() < 0 || freshS.back() < 0) return 1;
  }
  msqlClose(sock);
  close(raw);
  double rawMed = bench::median(rawS), storeMed = bench::median(storeS),
         freeMed = bench::median(freeS);
  double freshRaw = bench::median(freshRawS), fresh = bench::median(freshS);
  printf("%9d rows  %6.1f MB  payload %5.1f B/row  heap_B_row %6.1f\n", rows,
         reply.size() / 1e6, bench::payloadPerRow(rows, reply.size()), bench::median(heap));
  printf("  one process:      raw_s %.4f  store_s %.4f  free_s %.4f  "
         "(store+free)/raw %5.2f\n",
         rawMed, storeMed, freeMed, (storeMed + freeMed) / rawMed);
  printf("  fresh processes:  raw_s %.4f  store+free_s %.4f  ratio %5.2f\n", freshRaw, fresh,
         fresh / freshRaw);
  fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  int runs = 5;
  std::vector<int> counts;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
      runs = atoi(argv[++i]);
    else
      counts.push_back(atoi(argv[i]));
  }
  if (counts.empty()) counts.push_back(1000000);
  printf("read + decode + store of a select of the url table's six report columns, "
         "median of %d runs\n",
         runs);
  for (int rows : counts)
    if (rows <= 0 || runRows(rows, runs) != 0) return 1;
  return 0;
}
