// bench_server.h - what the server benchmarks share: a private urlstatd in
// a folder of its own, a large url table written into one of its
// databases, a raw protocol client without the client library, a program
// run as a child with its time and peak memory, and the clocks, /proc
// counters and medians that the figures are made of.
//
// Header only; every benchmark is one program.
#ifndef BENCH_BENCH_SERVER_H
#define BENCH_BENCH_SERVER_H

#include "dbclient.h"

#include <fcntl.h>
#include <ftw.h>
#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace benchsrv {

// Seconds on the monotonic clock.
inline double now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// Sleeps ms milliseconds.
inline void sleepMs(int ms) {
  struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

// nftw's step of removeTree: removes the entry, whatever it is.
inline int removeEntry(const char *path, const struct stat *, int, struct FTW *) {
  remove(path);
  return 0;
}

// Removes folder dir and all in it (nothing when dir is empty); false
// when it is still there.
inline bool removeTree(const std::string &dir) {
  if (dir.empty()) return true;
  nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  return access(dir.c_str(), F_OK) != 0;
}

// The number of a "Name:   123 kB" line of /proc/PID/status (or of one
// without a unit, such as Threads), or -1.
inline long procStatusKb(pid_t pid, const char *name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  size_t n = strlen(name);
  while (std::getline(in, line))
    if (line.compare(0, n, name) == 0 && line.size() > n && line[n] == ':')
      return atol(line.c_str() + n + 1);
  return -1;
}

// User and system time of process pid so far, in seconds.
inline double procCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // Fields after the name: state is field 3; utime and stime are 14, 15.
  const char *p = stat.c_str() + close + 2;
  unsigned long long utime = 0, stime = 0;
  int field = 3;
  while (*p && field < 14) {
    if (*p++ == ' ') field++;
  }
  if (sscanf(p, "%llu %llu", &utime, &stime) != 2) return -1;
  return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

// Whether a server accepts connections on the UNIX socket path now.
inline bool socketAccepts(const std::string &path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  bool ok = connect(fd, reinterpret_cast<struct sockaddr *>(&addr),
                    sizeof addr) == 0;
  close(fd);
  return ok;
}

// A urlstatd of its own in a fresh folder under /tmp.
struct Server {
  std::string dir, sockPath, conf, dbDir;
  pid_t pid = -1;
  // The urlstatd to run: the one built beside the benchmark unless a
  // benchmark compares it with another build.
  std::string program = URLSTATD_PATH;

  Server() = default;
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  // Makes the folder, its db folder and the configuration file (every
  // path of the server in the folder), without starting the server.
  // Lines of extra are appended to the configuration file (each section
  // named first).
  bool prepare(const std::vector<std::string> &extra = {}) {
    char templ[] = "/tmp/urlstatd-bench-XXXXXX";
    if (!mkdtemp(templ)) return false;
    dir = templ;
    sockPath = dir + "/msql.sock";
    conf = dir + "/msql.conf";
    dbDir = dir + "/db";
    if (mkdir(dbDir.c_str(), 0755) != 0) return false;
    std::ofstream c(conf);
    c << "[general]\ninst_dir = " << dir << "\nunix_port = " << sockPath
      << "\ndb_dir = " << dbDir << "\npid_file = " << dir << "/pid\n"
      << "[system]\nlocal_access = 1\nremote_access = 0\n";
    for (const std::string &l : extra) c << l << "\n";
    return (bool)c.flush();
  }

  // Starts urlstatd on the prepared folder (with the sample urlDB when
  // sample is set), its output appended to server.log there, and waits
  // up to 20 s for its socket; then points this process's client library
  // at it, and the programs it runs through MSQL_CONF_FILE.  A server
  // that does not come up in time is stopped, and its log shown.
  bool run(bool sample = true) {
    std::string log = dir + "/server.log";
    fflush(nullptr);
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      if (sample)
        execl(program.c_str(), program.c_str(), "--config", conf.c_str(),
              "--init-sample", (char *)nullptr);
      else
        execl(program.c_str(), program.c_str(), "--config", conf.c_str(),
              (char *)nullptr);
      _exit(127);
    }
    for (int waited = 0; !socketAccepts(sockPath); waited += 10) {
      bool ended = waitpid(pid, nullptr, WNOHANG) == pid;
      if (ended || waited > 20000) {
        if (ended) pid = -1;
        stop();
        fprintf(stderr, "urlstatd did not come up; its log:\n");
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
          fprintf(stderr, "  %s\n", line.c_str());
        return false;
      }
      sleepMs(10);
    }
    msqlLoadConfigFile(conf.c_str());
    setenv("MSQL_CONF_FILE", conf.c_str(), 1);
    return true;
  }

  // prepare and run.
  bool start(bool sample = true, const std::vector<std::string> &extra = {}) {
    return prepare(extra) && run(sample);
  }

  // Ends the server, if it runs, and waits for it.
  void stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }

  ~Server() {
    stop();
    removeTree(dir);
  }

  long peakKb() const { return procStatusKb(pid, "VmHWM"); }
  double cpuSeconds() const { return procCpuSeconds(pid); }
};

// What runProgram saw of a program's run.
struct Run {
  int status = -1;    // as waitpid gives it
  double seconds = 0; // wall time, fork to exit
  long peakKb = 0;    // peak resident size, when watched
};

// Runs program with args, its standard output to /dev/null, and waits for
// it; with watchMs > 0 its VmHWM (which starts anew at exec) is read every
// watchMs ms while it runs, and the last reading is its peak.
inline Run runProgram(const char *program, const std::vector<std::string> &args,
                      int watchMs = 0) {
  Run r;
  double t0 = now();
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open("/dev/null", O_WRONLY);
    dup2(fd, 1);
    std::vector<char *> argv{const_cast<char *>(program)};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program, argv.data());
    _exit(127);
  }
  for (;;) {
    if (watchMs > 0) {
      long kb = procStatusKb(pid, "VmHWM");
      if (kb >= 0) r.peakKb = kb;
    }
    if (waitpid(pid, &r.status, watchMs > 0 ? WNOHANG : 0) == pid) break;
    sleepMs(watchMs > 0 ? watchMs : 1);
  }
  r.seconds = now() - t0;
  return r;
}

// The URL of row i of makeUrlTable's table.
inline std::string urlOf(int i) {
  char buf[96];
  snprintf(buf, sizeof buf, "http://www.example%d.dk/page/%d/index_%d.html",
           i % 977, i, i % 13);
  return buf;
}

// A connection of the client library to s with urlDB selected, -1 when
// either fails (the reason in msqlErrMsg).
inline int connectTo(const Server &s) {
  msqlLoadConfigFile(s.conf.c_str());
  int sock = msqlConnect(nullptr);
  if (sock >= 0 && msqlSelectDB(sock, "urlDB") < 0) {
    msqlClose(sock);
    return -1;
  }
  return sock;
}

// Waits for every child of pids; true when each exited with status 0.
inline bool waitForAll(const std::vector<pid_t> &pids) {
  bool allOk = true;
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    allOk = allOk && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return allOk;
}

// The value of key in a state file of lines KEY=VALUE (those the
// PostgreSQL scripts of tests/pg write), "" when it has none.
inline std::string stateValue(const std::string &file, const std::string &key) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
  return "";
}

// Runs a statement through the client library; false (with the reason on
// standard error) when it fails.
inline bool query(int sock, const std::string &sql) {
  if (msqlQuery(sock, sql.c_str()) < 0) {
    fprintf(stderr, "%.80s: %s\n", sql.c_str(), msqlErrMsg);
    return false;
  }
  ResultHandle *h = msqlStoreResult();
  if (h) msqlFreeResult(h);
  return true;
}

// Makes database db with the console's url table of rows rows (amounts
// from a fixed pseudo-random sequence, URLs urlOf(i)) and, when index is
// set, the unique case-blind index url_name_key on url_name.  The table
// is declared through the server, so that its types are kept, and its
// rows are written with SQLite straight into the file in one
// transaction, which the server's write-ahead log allows beside it.
inline bool makeUrlTable(Server &srv, const std::string &db, int rows,
                         bool index = true) {
  int sock = msqlConnect(nullptr);
  if (sock < 0) return false;
  bool ok = msqlCreateDB(sock, db.c_str()) >= 0 &&
            msqlSelectDB(sock, db.c_str()) >= 0 &&
            query(sock, "create table url (url_name char(8192), amount int, "
                        "cache int, f_id int, url_time char(19), url_expires "
                        "char(19), f_html text(131072), control_number int)");
  msqlClose(sock);
  if (!ok) return false;
  sqlite3 *h = nullptr;
  std::string path = srv.dbDir + "/" + db + ".db";
  if (sqlite3_open(path.c_str(), &h) != SQLITE_OK) return false;
  sqlite3_busy_timeout(h, 10000);
  ok = sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt *st = nullptr;
  ok = ok && sqlite3_prepare_v2(h,
                                "INSERT INTO url VALUES (?1, ?2, ?3, ?4, ?5, "
                                "?6, NULL, 0)",
                                -1, &st, nullptr) == SQLITE_OK;
  unsigned long long x = 88172645463325252ULL;
  char stamp[32], expires[32];
  for (int i = 0; ok && i < rows; i++) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::string url = urlOf(i);
    snprintf(stamp, sizeof stamp, "2026-%02d-%02d %02d:%02d:00",
             1 + i % 12, 1 + i % 28, i % 24, i % 60);
    snprintf(expires, sizeof expires, "2027-%02d-%02d %02d:%02d:00",
             1 + i % 12, 1 + i % 28, i % 24, i % 60);
    sqlite3_bind_text(st, 1, url.data(), (int)url.size(), SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 2, (int)(x % 100000));
    sqlite3_bind_int(st, 3, (int)(x % 7));
    sqlite3_bind_int(st, 4, i % 10 == 0 ? 1 : 0);
    sqlite3_bind_text(st, 5, stamp, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 6, expires, -1, SQLITE_TRANSIENT);
    ok = sqlite3_step(st) == SQLITE_DONE;
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  ok = ok && sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(h);
  if (!ok || !index) return ok;
  sock = msqlConnect(nullptr);
  ok = sock >= 0 && msqlSelectDB(sock, db.c_str()) >= 0 &&
       query(sock, "create unique index url_name_key on url "
                   "(url_name collate nocase)");
  if (sock >= 0) msqlClose(sock);
  return ok;
}

// The console's way of naming one URL in a where: a backslash before each
// %, _ and backslash of the URL, then the whole escaped as a text.
inline std::string urlMatch(const std::string &url) {
  std::string pattern, text;
  for (char c : url) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  for (char c : pattern) {
    if (c == '\'' || c == '\\') text += '\\';
    text += c;
  }
  return "url_name clike '" + text + "'";
}

// A protocol client on a plain socket, without the client library: sends
// requests and reads replies as bytes.
struct RawClient {
  int fd = -1;
  std::string in; // bytes read and not yet taken
  size_t at = 0;

  bool connectTo(const std::string &path) {
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0)
      return false;
    std::string greeting, reply;
    struct passwd *pw = getpwuid(getuid());
    return readPacket(&greeting) && sendPacket(std::string(pw->pw_name) + "\n") &&
           readPacket(&reply) && reply.compare(0, 2, "0:") == 0;
  }
  ~RawClient() {
    if (fd >= 0) close(fd);
  }

  static std::string frame(const std::string &payload) {
    std::string out(4, '\0');
    unsigned n = (unsigned)payload.size();
    for (int i = 0; i < 4; i++) out[(size_t)i] = (char)((n >> (8 * i)) & 0xff);
    return out + payload;
  }
  bool sendAll(const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;
      done += (size_t)n;
    }
    return true;
  }
  bool sendPacket(const std::string &payload) { return sendAll(frame(payload)); }
  bool fill(size_t need) {
    if (at > 0 && at == in.size()) {
      in.clear();
      at = 0;
    }
    while (in.size() - at < need) {
      char buf[65536];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return false;
      in.append(buf, (size_t)n);
    }
    return true;
  }
  bool readPacket(std::string *payload) {
    if (!fill(4)) return false;
    const unsigned char *p = (const unsigned char *)in.data() + at;
    size_t len = p[0] | (p[1] << 8) | (p[2] << 16) | ((size_t)p[3] << 24);
    if (!fill(4 + len)) return false;
    payload->assign(in, at + 4, len);
    at += 4 + len;
    return true;
  }
  // Reads the whole reply of a statement: a status line and, for a
  // select, the rows, the end marker, the field descriptions and the end
  // marker again.  The bytes of the reply, framing included, are appended
  // to *raw when it is not null.  Returns the rows, or -1 on a failure.
  long reply(std::string *raw = nullptr) {
    std::string p;
    if (!readPacket(&p)) return -1;
    if (raw) *raw += frame(p);
    if (p.compare(0, 1, "-") == 0) return -1;
    size_t colon = p.find(':');
    if (colon == std::string::npos || colon + 1 >= p.size() || p[colon + 1] == '\n')
      return 0; // a write: "N:\n"
    long rows = 0;
    for (int marker = 0; marker < 2;) {
      if (!readPacket(&p)) return -1;
      if (raw) *raw += frame(p);
      if (p == "-100:\n") marker++;
      else if (marker == 0) rows++;
    }
    return rows;
  }
  long statement(const std::string &sql, std::string *raw = nullptr) {
    if (!sendPacket("3:" + sql + "\n")) return -1;
    return reply(raw);
  }
  bool selectDb(const std::string &db) {
    std::string p;
    return sendPacket("2:" + db + "\n") && readPacket(&p) && p == "0:\n";
  }
};

// The q-quantile of v (0 <= q <= 1), the nearest value; 0 for none.
inline double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t k = (size_t)(q * (double)(v.size() - 1) + 0.5);
  return v[std::min(k, v.size() - 1)];
}

// The middle value of v (the upper of the middle two when they are even).
inline double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

} // namespace benchsrv

#endif // BENCH_BENCH_SERVER_H
