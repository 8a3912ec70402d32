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
#include <fcntl.h>
#include <ftw.h>
#include <pwd.h>
#include <sys/stat.h>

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

// urlstatd with the sample urlDB in a folder of its own.
class Urlstatd {
 public:
  Urlstatd() {
    char templ[] = "/tmp/urlstatd-bench-XXXXXX";
    if (!mkdtemp(templ)) return;
    dir_ = templ;
    std::string db = dir_ + "/db";
    sock_ = dir_ + "/msql.sock";
    conf_ = dir_ + "/msql.conf";
    mkdir(db.c_str(), 0755);
    FILE *f = fopen(conf_.c_str(), "w");
    if (!f) return;
    fprintf(f, "[general]\nunix_port = %s\ndb_dir = %s\npid_file = NULL\n", sock_.c_str(),
            db.c_str());
    fclose(f);
    std::string log = dir_ + "/server.log";
    fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      execl(URLSTATD_PATH, URLSTATD_PATH, "--config", conf_.c_str(), "--init-sample",
            (char *)nullptr);
      _exit(127);
    }
  }
  ~Urlstatd() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) nftw(dir_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  // A raw connection past the handshake, with urlDB selected; -1 when the
  // server does not answer within 10 s.
  int connectRaw() {
    for (int waited = 0; waited < 10000; waited += 10) {
      int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      struct sockaddr_un addr;
      memset(&addr, 0, sizeof addr);
      addr.sun_family = AF_UNIX;
      snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock_.c_str());
      if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        std::string p, out;
        const char *user = getenv("USER");
        struct passwd *pw = getpwuid(geteuid());
        if (pw) user = pw->pw_name;
        bench::appendPacket(out, std::string(user ? user : "") + "\n");
        bench::appendPacket(out, "2:urlDB\n");
        if (bench::readPacketRaw(fd, p) && bench::writeAll(fd, out.data(), out.size()) &&
            bench::readPacketRaw(fd, p) && p.compare(0, 2, "-1") != 0 &&
            bench::readPacketRaw(fd, p) && p.compare(0, 2, "-1") != 0)
          return fd;
        close(fd);
        return -1;
      }
      close(fd);
      struct timespec ts = {0, 10000000};
      nanosleep(&ts, nullptr);
    }
    return -1;
  }
  const std::string &conf() const { return conf_; }

 private:
  static int removeEntry(const char *path, const struct stat *, int, struct FTW *) {
    remove(path);
    return 0;
  }
  std::string dir_, sock_, conf_;
  pid_t pid_ = -1;
};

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

  Urlstatd server;
  int raw = server.connectRaw();
  if (raw < 0) {
    fprintf(stderr, "urlstatd did not start\n");
    return 1;
  }
  msqlLoadConfigFile(server.conf().c_str());
  int sock = msqlConnect(nullptr);
  if (sock < 0 || msqlSelectDB(sock, "urlDB") != 0) {
    fprintf(stderr, "urlstatd: %s\n", msqlErrMsg);
    return 1;
  }
  bool ok = compare("urlstatd", raw, sock, rounds / 5, batches);
  msqlClose(sock);
  close(raw);
  return ok ? 0 : 1;
}
