// bench_server_roundtrip - a one-row select's round trip through the client
// library and urlstatd, against a raw UNIX-socket ping-pong of the same
// bytes, in the same run.
//
// The benchmark starts urlstatd with the sample urlDB in a folder of its
// own (mkdtemp) and records the bytes of the request and of the reply of
//
//   select url_name, amount, cache, f_id, url_time, url_expires from url
//   where url_name clike 'http://www.dr.dk/'
//
// Then, each for the same number of round trips:
//
//   raw_pingpong   a thread of this process answers each request, read as
//                  a packet from a UNIX socket, with the recorded reply in
//                  one write; the client writes the request and reads the
//                  reply's packets: the limit, the cost of the bytes and
//                  the two system calls each way alone
//   server_raw     the same client against urlstatd: the server's share
//   library        msqlQuery, msqlStoreResult and msqlFreeResult against
//                  urlstatd, as the console runs its statements
//
// Printed: the median and 99th percentile of a round trip in µs, and each
// median over raw_pingpong's.  The goal is library <= 2 x raw_pingpong.
//
// Run by hand: build/bin/bench_server_roundtrip [ROUND_TRIPS]   (default 20000)
#include "bench_server.h"

#include <thread>

namespace {

using benchsrv::now;

const char kSelect[] =
    "select url_name, amount, cache, f_id, url_time, url_expires from url "
    "where url_name clike 'http://www.dr.dk/'";

struct Figures {
  double p50 = 0, p99 = 0;
};

Figures figuresOf(const std::vector<double> &us) {
  return {benchsrv::median(us), benchsrv::percentile(us, 0.99)};
}

// Answers each packet read from fd with reply, until the peer closes.
void answerer(int fd, std::string reply) {
  benchsrv::RawClient peer;
  peer.fd = fd;
  std::string request;
  while (peer.readPacket(&request))
    if (!peer.sendAll(reply)) break;
  peer.fd = -1;
  close(fd);
}

} // namespace

int main(int argc, char **argv) {
  int trips = argc > 1 ? atoi(argv[1]) : 20000;
  benchsrv::Server srv;
  if (!srv.start()) {
    fprintf(stderr, "bench_server_roundtrip: urlstatd did not start\n");
    return 1;
  }
  benchsrv::RawClient raw;
  std::string reply;
  if (!raw.connectTo(srv.sockPath) || !raw.selectDb("urlDB") ||
      raw.statement(kSelect, &reply) != 1) {
    fprintf(stderr, "bench_server_roundtrip: the select failed\n");
    return 1;
  }

  // The limit: the same bytes over a UNIX socket to an answering thread.
  std::vector<double> pingpong, serverRaw, library;
  {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 1;
    std::thread peer(answerer, sv[1], reply);
    benchsrv::RawClient c;
    c.fd = sv[0];
    for (int i = 0; i < trips; i++) {
      double t0 = now();
      if (c.statement(kSelect) != 1) return 1;
      pingpong.push_back((now() - t0) * 1e6);
    }
    shutdown(sv[0], SHUT_RDWR);
    peer.join();
  }
  for (int i = 0; i < trips; i++) {
    double t0 = now();
    if (raw.statement(kSelect) != 1) return 1;
    serverRaw.push_back((now() - t0) * 1e6);
  }
  int sock = msqlConnect(nullptr);
  if (sock < 0 || msqlSelectDB(sock, "urlDB") < 0) return 1;
  for (int i = 0; i < trips; i++) {
    double t0 = now();
    if (msqlQuery(sock, kSelect) != 1) return 1;
    ResultHandle *h = msqlStoreResult();
    msqlFreeResult(h);
    library.push_back((now() - t0) * 1e6);
  }
  msqlClose(sock);

  Figures p = figuresOf(pingpong), s = figuresOf(serverRaw), l = figuresOf(library);
  printf("one-row select, %d round trips each (reply %zu bytes)\n", trips, reply.size());
  printf("  raw_pingpong  p50 %7.1f us  p99 %7.1f us\n", p.p50, p.p99);
  printf("  server_raw    p50 %7.1f us  p99 %7.1f us  %.2f x raw_pingpong\n", s.p50,
         s.p99, s.p50 / p.p50);
  printf("  library       p50 %7.1f us  p99 %7.1f us  %.2f x raw_pingpong (goal <= 2)\n",
         l.p50, l.p99, l.p50 / p.p50);
  return 0;
}
