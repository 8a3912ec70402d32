// bench_support.h - what the benchmark programs share: an instant server
// (a child process that answers every request at once with bytes made
// beforehand), the replies of the url table it answers with, a raw client
// of the same bytes, a clock and medians.
//
// The instant server listens on a UNIX socket in a folder of its own,
// serves each connection in a process of its own, greets as urlstatd does, takes the user line and then answers each
// request packet with the whole canned reply in one write, until the
// client sends the close request or goes.  So the client's side of a
// request is measured without any time of a real server's, and a raw
// client of the same socket gives the limit: the bytes and nothing else.
#ifndef BENCH_SUPPORT_H
#define BENCH_SUPPORT_H

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "dbclient.h"

namespace bench {

inline double now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  if (n == 0) return 0;
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A packet: the 4-byte length, least significant byte first, then payload.
inline void appendPacket(std::string &out, const std::string &payload) {
  char prefix[4];
  intToBuf(prefix, (int)payload.size());
  out.append(prefix, 4);
  out += payload;
}

inline void appendItem(std::string &out, const std::string &value) {
  out += std::to_string(value.size());
  out += ':';
  out += value;
}

// The six columns the console's statistics report shows, as the server
// describes them.
inline std::string urlDescriptions() {
  static const char *const names[6][3] = {
      {"url_name", "2", "8192"}, {"amount", "1", "4"},   {"cache", "1", "4"},
      {"f_id", "1", "4"},        {"url_time", "2", "20"}, {"url_expires", "2", "20"}};
  std::string out;
  for (auto &n : names) {
    std::string p;
    appendItem(p, "url");
    appendItem(p, n[0]);
    appendItem(p, n[1]);
    appendItem(p, n[2]);
    appendItem(p, "N");
    appendItem(p, "N");
    appendPacket(out, p);
  }
  return out;
}

// The whole reply to a select of those six columns over rows rows of the
// url table: the header, the rows (79 payload bytes each on average), the
// end marker, the six descriptions, the end marker.
inline std::string urlReply(int rows) {
  std::string out;
  out.reserve((size_t)rows * 84 + 1024);
  appendPacket(out, std::to_string(rows) + ":6\n");
  char url[64], stamp[32];
  for (int i = 0; i < rows; i++) {
    std::string p;
    snprintf(url, sizeof url, "http://ww%d.dk/", i);
    appendItem(p, url);
    appendItem(p, std::to_string(1 + i % 9973));
    appendItem(p, std::to_string(i % 97));
    appendItem(p, i % 10 == 0 ? "1" : "0");
    snprintf(stamp, sizeof stamp, "2026-12-%02d %02d:%02d:00", 1 + i % 28, i % 24, i % 60);
    appendItem(p, stamp);
    snprintf(stamp, sizeof stamp, "2027-01-%02d %02d:%02d:00", 1 + i % 28, i % 24, i % 60);
    appendItem(p, stamp);
    appendPacket(out, p);
  }
  appendPacket(out, "-100:\n");
  out += urlDescriptions();
  appendPacket(out, "-100:\n");
  return out;
}

// Payload bytes of the rows of urlReply(rows): the reply less the header,
// the markers, the descriptions and every length prefix.
inline double payloadPerRow(int rows, size_t replyBytes) {
  size_t fixed = urlReply(0).size();
  return (double)(replyBytes - fixed - 4 * (size_t)rows) / rows;
}

inline bool writeAll(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= (size_t)w;
  }
  return true;
}

inline bool readAll(int fd, char *p, size_t n) {
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= (size_t)r;
  }
  return true;
}

// Reads one packet's payload; false at the end of the stream.
inline bool readPacketRaw(int fd, std::string &payload) {
  unsigned char prefix[4];
  if (!readAll(fd, reinterpret_cast<char *>(prefix), 4)) return false;
  int len = bufToInt(prefix);
  if (len < 0 || len > MSQL_PKT_LEN) return false;
  payload.resize((size_t)len);
  return len == 0 || readAll(fd, &payload[0], (size_t)len);
}

class InstantServer {
 public:
  // Starts the server; reply is what every request gets.
  explicit InstantServer(const std::string &reply) {
    char templ[] = "/tmp/urlstat-bench-XXXXXX";
    if (!mkdtemp(templ)) return;
    dir_ = templ;
    path_ = dir_ + "/instant.sock";
    int lfd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    if (lfd < 0 || bind(lfd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(lfd, 8) != 0)
      return;
    fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      // A process group of its own, so that the destructor ends the
      // acceptor and every connection's process together.
      setpgid(0, 0);
      signal(SIGPIPE, SIG_IGN);
      signal(SIGCHLD, SIG_IGN);
      for (;;) {
        int c = accept(lfd, nullptr, nullptr);
        if (c < 0) _exit(0);
        if (fork() == 0) {
          close(lfd);
          serve(c, reply);
          _exit(0);
        }
        close(c);
      }
    }
    setpgid(pid_, pid_);
    close(lfd);
  }
  ~InstantServer() {
    if (pid_ > 0) {
      kill(-pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!path_.empty()) unlink(path_.c_str());
    if (!conf_.empty()) unlink(conf_.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  bool ok() const { return pid_ > 0; }
  const std::string &path() const { return path_; }

  // Points the client library at this server (msqlLoadConfigFile).
  void pointClient() {
    conf_ = dir_ + "/client.conf";
    std::ofstream(conf_) << "[general]\nunix_port = " << path_ << "\n";
    msqlLoadConfigFile(conf_.c_str());
  }

  // A raw connection that has passed the handshake, or -1.
  int connectRaw() const {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) return -1;
    std::string p;
    std::string user;
    appendPacket(user, "bench\n");
    if (!readPacketRaw(fd, p) || !writeAll(fd, user.data(), user.size()) ||
        !readPacketRaw(fd, p)) {
      close(fd);
      return -1;
    }
    return fd;
  }

 private:
  static void serve(int c, const std::string &reply) {
    std::string greeting, p;
    appendPacket(greeting, "0:23:instant bench server\n");
    std::string ok;
    appendPacket(ok, "0:\n");
    if (!writeAll(c, greeting.data(), greeting.size()) || !readPacketRaw(c, p) ||
        !writeAll(c, ok.data(), ok.size()))
      return;
    while (readPacketRaw(c, p)) {
      if (p.compare(0, 2, "1:") == 0) return;  // the close request
      if (!writeAll(c, reply.data(), reply.size())) return;
    }
  }
  std::string dir_, path_, conf_;
  pid_t pid_ = -1;
};

}  // namespace bench

#endif
