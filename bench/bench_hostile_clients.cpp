// bench_hostile_clients - a normal client's latency, and urlstatd's
// memory and threads, while hostile clients on the same machine try to
// wear the server down.
//
// The benchmark starts two servers in folders of their own (mkdtemp),
// each with the sample urlDB:
//
//   roomy    max_connections 1100, so that every attacker is held and
//            costs what it costs; write_timeout 5; a database `bench`
//            with a table `big` of 20,000 rows of 1 KiB
//   default  the default limits (max_connections 256)
//
// Each benchmark sets its attack up, then runs the normal client: connect,
// select urlDB, a one-row select, close; one iteration each.  Attacks:
//
//   none            nothing, for comparison
//   stalled_packet  1000 clients log in, announce a 131,072-byte request,
//                   send 1 byte of it and wait
//   stalled_login   1000 clients announce a 131,072-byte user-name line
//                   and send 1 byte (refused at once)
//   silent          1000 clients connect and never send their user name
//   unread_select   200 clients start a select of the 20 MB table and
//                   never read the reply
//   silent_flood    (default limits) 1000 silent clients against
//                   max_connections 256: 744 are refused at once, and so
//                   is the normal client until the held ones time out
//                   (handshake_timeout); the memory figures are the point
//
// Counters:
//
//   p50_ms, p99_ms, max_ms  the normal client's round trip
//   rss_base_MiB            the server's VmRSS before the attack
//   rss_growth_MiB          VmRSS while the attack is held, less the base
//   rss_after_MiB           VmRSS 2 s after the attackers left (the
//                           server gives freed memory back once a second)
//   threads_held, threads_after   the server's threads then
//   refused                 attackers that got a "-1:" reply at once
//   served                  the share of normal round trips served
//
// Run by hand: build/bin/bench_hostile_clients [--benchmark_...]
#include "bench_server.h"
#include "dbclient.h"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <pwd.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

const int kAttackers = 1000;
const int kSelectAttackers = 200;
const int kBigRows = 20000;
const int kPacketLimit = 131072;

benchsrv::Server roomy, byDefault;
// The server the benchmark under way attacks.
std::string sockPath;
pid_t serverPid = -1;

using benchsrv::sleepMs;

// A field of the server's /proc/PID/status in its own unit, or -1.
long serverStatus(const char *field) { return benchsrv::procStatusKb(serverPid, field); }

double rssMiB() { return serverStatus("VmRSS") / 1024.0; }

int connectUnix() {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, sockPath.c_str(), sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string prefix(int len) {
  char p[4] = {(char)(len & 0xff), (char)((len >> 8) & 0xff),
               (char)((len >> 16) & 0xff), (char)((len >> 24) & 0xff)};
  return std::string(p, 4);
}

bool sendAll(int fd, const std::string &bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == (ssize_t)bytes.size();
}

bool sendPacket(int fd, const std::string &payload) {
  return sendAll(fd, prefix((int)payload.size()) + payload);
}

// The next packet's payload, "" when none came within 5 s.
std::string readPacket(int fd) {
  auto readExact = [fd](char *dst, size_t n) {
    size_t got = 0;
    while (got < n) {
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 5000) != 1) return false;
      ssize_t r = read(fd, dst + got, n - got);
      if (r <= 0) return false;
      got += (size_t)r;
    }
    return true;
  };
  unsigned char p[4];
  if (!readExact(reinterpret_cast<char *>(p), 4)) return "";
  int len = p[0] | (p[1] << 8) | (p[2] << 16) | (p[3] << 24);
  if (len <= 0 || len > kPacketLimit) return "";
  std::string s((size_t)len, '\0');
  return readExact(&s[0], s.size()) ? s : "";
}

std::string myName() {
  struct passwd *pw = getpwuid(geteuid());
  return pw ? pw->pw_name : "";
}

bool makeBigTable(const std::string &path) {
  sqlite3 *db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  bool ok = sqlite3_exec(db,
                         "PRAGMA journal_mode=WAL;"
                         "CREATE TABLE big (n int, pad text(1000));"
                         "BEGIN;",
                         nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt *st = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "INSERT INTO big VALUES (?1, ?2)", -1, &st,
                                nullptr) == SQLITE_OK;
  std::string pad(1000, 'p');
  for (int i = 0; ok && i < kBigRows; i++) {
    sqlite3_bind_int(st, 1, i);
    sqlite3_bind_text(st, 2, pad.c_str(), (int)pad.size(), SQLITE_STATIC);
    ok = sqlite3_step(st) == SQLITE_DONE;
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// Makes the benchmarks that follow attack srv, through the client too.
void aimAt(const benchsrv::Server &srv) {
  sockPath = srv.sockPath;
  serverPid = srv.pid;
  msqlLoadConfigFile(srv.conf.c_str());
}

// Starts urlstatd in a folder of its own, with the extra system settings
// given.
bool startServer(benchsrv::Server *srv, const std::vector<std::string> &systemLines) {
  std::vector<std::string> extra = {"[system]"};
  extra.insert(extra.end(), systemLines.begin(), systemLines.end());
  return srv->start(true, extra);
}

// One round trip of the normal client; false when it was not served.
bool normalClient() {
  int sock = msqlConnect(nullptr);
  if (sock < 0) return false;
  bool ok = msqlSelectDB(sock, "urlDB") == 0 &&
            msqlQuery(sock, "select amount from url where url_name = "
                            "'http://www.dr.dk/'") == 1;
  if (ok) msqlFreeResult(msqlStoreResult());
  msqlClose(sock);
  return ok;
}

enum Attack { kNone, kStalledPacket, kStalledLogin, kSilent, kUnreadSelect };

struct Held {
  std::vector<int> fds;
  int refused = 0;
  ~Held() {
    for (int fd : fds) close(fd);
  }
};

// Sets the attack up; the attackers stay connected in *held.
void attack(Attack kind, int count, Held *held) {
  std::string user = myName() + "\n";
  for (int i = 0; i < count; i++) {
    int fd = connectUnix();
    if (fd < 0) continue;
    held->fds.push_back(fd);
    if (kind == kSilent) continue;
    std::string greeting = readPacket(fd);
    if (greeting.compare(0, 3, "-1:") == 0) {
      held->refused++;
      continue;
    }
    if (kind == kStalledLogin) {
      sendAll(fd, prefix(kPacketLimit) + user.substr(0, 1));
      if (readPacket(fd).compare(0, 3, "-1:") == 0) held->refused++;
      continue;
    }
    sendPacket(fd, user);
    if (readPacket(fd) != "0:\n") continue;
    if (kind == kStalledPacket) {
      sendAll(fd, prefix(kPacketLimit) + "3");
    } else if (kind == kUnreadSelect) {
      sendPacket(fd, "2:bench\n");
      readPacket(fd);
      sendPacket(fd, "3:select n, pad from big\n");
    }
  }
  // Silent clients get their greeting, or a refusal, without reading it.
  if (kind == kSilent)
    for (int fd : held->fds) {
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 2000) != 1) continue;
      char buf[64];
      ssize_t n = recv(fd, buf, sizeof buf, MSG_PEEK);
      if (n > 7 && memcmp(buf + 4, "-1:", 3) == 0) held->refused++;
    }
}

// Waits until the server's threads are down to at most n (or 10 s).
long settleThreads(long n) {
  long t = serverStatus("Threads");
  for (int waited = 0; t > n && waited < 10000; waited += 50) {
    sleepMs(50);
    t = serverStatus("Threads");
  }
  return t;
}

void runAttack(benchmark::State &state, Attack kind, int count,
               bool mustServe = true) {
  // What the server looks like before: warmed up by a few normal clients,
  // its freed memory given back.
  for (int i = 0; i < 20; i++) normalClient();
  long baseThreads = settleThreads(1);
  sleepMs(1200);
  double base = rssMiB();
  std::vector<double> ms;
  double growth = 0;
  long heldThreads = 0;
  int refused = 0;
  {
    Held held;
    attack(kind, count, &held);
    refused = held.refused;
    sleepMs(300);
    growth = rssMiB() - base;
    heldThreads = serverStatus("Threads");
    int failed = 0;
    for (auto _ : state) {
      auto t0 = std::chrono::steady_clock::now();
      if (!normalClient()) failed++;
      ms.push_back(std::chrono::duration<double, std::milli>(
                       std::chrono::steady_clock::now() - t0)
                       .count());
    }
    if (failed && mustServe) state.SkipWithError("the normal client was not served");
    state.counters["served"] = ms.empty() ? 0.0 : 1.0 - (double)failed / ms.size();
    growth = std::max(growth, rssMiB() - base);
  }
  long afterThreads = settleThreads(baseThreads);
  sleepMs(2000);
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) {
    return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, (size_t)(q * ms.size()))];
  };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
  state.counters["max_ms"] = ms.empty() ? 0.0 : ms.back();
  state.counters["rss_base_MiB"] = base;
  state.counters["rss_growth_MiB"] = growth;
  state.counters["rss_after_MiB"] = rssMiB();
  state.counters["threads_held"] = (double)heldThreads;
  state.counters["threads_after"] = (double)afterThreads;
  state.counters["refused"] = refused;
}

void BM_RoomyNone(benchmark::State &s) {
  aimAt(roomy);
  runAttack(s, kNone, 0);
}
void BM_RoomyStalledPacket(benchmark::State &s) {
  aimAt(roomy);
  runAttack(s, kStalledPacket, kAttackers);
}
void BM_RoomyStalledLogin(benchmark::State &s) {
  aimAt(roomy);
  runAttack(s, kStalledLogin, kAttackers);
}
void BM_RoomySilent(benchmark::State &s) {
  aimAt(roomy);
  runAttack(s, kSilent, kAttackers);
}
void BM_RoomyUnreadSelect(benchmark::State &s) {
  aimAt(roomy);
  runAttack(s, kUnreadSelect, kSelectAttackers);
}
void BM_DefaultSilentFlood(benchmark::State &s) {
  aimAt(byDefault);
  runAttack(s, kSilent, kAttackers, false);
}

const int kRoundTrips = 500;

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // 1000 attackers and the server's ends of them.
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
    if (rl.rlim_cur < 2 * kAttackers + 100)
      fprintf(stderr, "note: only %ld descriptors; the attacks will be short of them\n",
              (long)rl.rlim_cur);
  }
  fprintf(stderr, "preparing %d rows...\n", kBigRows);
  int status = 0;
  if (!startServer(&byDefault, {}) ||
      !startServer(&roomy, {"max_connections = 1100", "write_timeout = 5"}) ||
      !makeBigTable(roomy.dbDir + "/bench.db")) {
    fprintf(stderr, "can't set up the servers\n");
    status = 1;
  } else {
    auto add = [](const char *name, void (*fn)(benchmark::State &), int n) {
      benchmark::RegisterBenchmark(name, fn)
          ->Iterations(n)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    };
    add("roomy/none", BM_RoomyNone, kRoundTrips);
    add("roomy/stalled_packet", BM_RoomyStalledPacket, kRoundTrips);
    add("roomy/stalled_login", BM_RoomyStalledLogin, kRoundTrips);
    add("roomy/silent", BM_RoomySilent, kRoundTrips);
    add("roomy/unread_select", BM_RoomyUnreadSelect, kRoundTrips);
    // Refused for as long as the flood holds every place: one try.
    add("default/silent_flood", BM_DefaultSilentFlood, 1);
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  roomy.stop();
  byDefault.stop();
  return status;
}
