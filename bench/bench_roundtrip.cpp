// bench_roundtrip - one select of one row, through the library and raw,
// side by side: against an instant server (which answers with the canned
// reply at once, so that only the client's share shows) and against
// urlstatd with its sample urlDB.
//
//   build/bin/bench_roundtrip [--rounds N] [--batches B]
//
// Each figure is the median over B batches (default 7) of N round trips
// (default 20000 against the instant server, a fifth of that against
// urlstatd), in microseconds per round trip:
//   raw_us      the request's bytes in one write on a connection of its
//               own, then reads until the whole reply is there: the limit
//   library_us  msqlQuery, msqlStoreResult, msqlFetchRow and
//               msqlFreeResult on a connection made by msqlConnect
//   ratio       library_us / raw_us
// The batches of the two alternate, so that both see the same machine.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_server.h"
#include "bench_support.h"
#include "dbclient.h"

namespace {

const char kSelect[] =
    "select url_name, amount, cache, f_id, url_time, url_expires from url "
    "where url_name = 'http://www.dr.dk/'";

std::string requestBytes() {
  std::string r;
  bench::appendPacket(r, std::string("3:") + kSelect + "\n");
  return r;
}

// Reads one whole select reply raw: the header, then packets up to the
// second end marker.  Parses only the framing.  False when it breaks off.
bool readSelectReply(int fd, std::vector<char> &buf) {
  size_t have = 0, at = 0;
  int markers = 0;
  bool header = true;
  for (;;) {
    while (have - at >= 4) {
      int len = bufToInt(reinterpret_cast<unsigned char *>(&buf[at]));
      if (len < 0 || have - at - 4 < (size_t)len) break;
      const char *p = &buf[at + 4];
      if (header) {
        header = false;
        if (len > 0 && p[0] == '-') return true;  // a failure reply
      } else if (len >= 4 && memcmp(p, "-100", 4) == 0 && ++markers == 2) {
        return true;
      }
      at += 4 + (size_t)len;
    }
    if (at > 0) {
      memmove(&buf[0], &buf[at], have - at);
      have -= at;
      at = 0;
    }
    ssize_t r = read(fd, &buf[have], buf.size() - have);
    if (r <= 0) return false;
    have += (size_t)r;
  }
}

double rawBatch(int fd, int rounds) {
  static const std::string req = requestBytes();
  std::vector<char> buf(65536);
  double t0 = bench::now();
  for (int i = 0; i < rounds; i++)
    if (!bench::writeAll(fd, req.data(), req.size()) || !readSelectReply(fd, buf)) return -1;
  return (bench::now() - t0) / rounds * 1e6;
}

double libraryBatch(int sock, int rounds) {
  double t0 = bench::now();
  for (int i = 0; i < rounds; i++) {
    if (msqlQuery(sock, kSelect) != 1) return -1;
    ResultHandle *h = msqlStoreResult();
    Row row = h ? msqlFetchRow(h) : nullptr;
    if (!row || !row[0]) return -1;
    msqlFreeResult(h);
  }
  return (bench::now() - t0) / rounds * 1e6;
}

// Runs both side by side and prints their medians.  Returns false on a
// failure.
bool compare(const char *against, int raw, int sock, int rounds, int batches) {
  std::vector<double> rawUs, libUs;
  // One batch of each first, unmeasured: connections and caches warm.
  if (rawBatch(raw, rounds / 10 + 1) < 0 || libraryBatch(sock, rounds / 10 + 1) < 0) {
    fprintf(stderr, "%s: a round trip failed: %s\n", against, msqlErrMsg);
    return false;
  }
  for (int b = 0; b < batches; b++) {
    rawUs.push_back(rawBatch(raw, rounds));
    libUs.push_back(libraryBatch(sock, rounds));
    if (rawUs.back() < 0 || libUs.back() < 0) {
      fprintf(stderr, "%s: a round trip failed: %s\n", against, msqlErrMsg);
      return false;
    }
  }
  double r = bench::median(rawUs), l = bench::median(libUs);
  printf("%-22s raw_us %7.2f  library_us %7.2f  ratio %5.2f  (%d x %d round trips)\n", against,
         r, l, l / r, batches, rounds);
  fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  int rounds = 20000, batches = 7;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--rounds") == 0) rounds = atoi(argv[i + 1]);
    if (strcmp(argv[i], "--batches") == 0) batches = atoi(argv[i + 1]);
  }
  if (rounds <= 0 || batches <= 0) return 2;
  printf("one-row select round trip, median of %d batches\n", batches);

  {
    bench::InstantServer instant(bench::urlReply(1));
    if (!instant.ok()) return 1;
    instant.pointClient();
    int sock = msqlConnect(nullptr);
    int raw = instant.connectRaw();
    if (sock < 0 || raw < 0) {
      fprintf(stderr, "instant server: can't connect: %s\n", msqlErrMsg);
      return 1;
    }
    if (!compare("instant server", raw, sock, rounds, batches)) return 1;
    msqlClose(sock);
    close(raw);
  }

  // urlstatd with the sample urlDB in a folder of its own.
  benchsrv::Server server;
  benchsrv::RawClient rawClient;
  if (!server.start() || !rawClient.connectTo(server.sockPath) || !rawClient.selectDb("urlDB")) {
    fprintf(stderr, "urlstatd did not start\n");
    return 1;
  }
  int raw = rawClient.fd;
  int sock = msqlConnect(nullptr);
  if (sock < 0 || msqlSelectDB(sock, "urlDB") != 0) {
    fprintf(stderr, "urlstatd: %s\n", msqlErrMsg);
    return 1;
  }
  bool ok = compare("urlstatd", raw, sock, rounds / 5, batches);
  msqlClose(sock);
  return ok ? 0 : 1;
}
