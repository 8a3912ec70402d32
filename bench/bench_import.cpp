// bench_import - urlstat-import end to end into urlstatd: lines per second
// and the importer's peak memory for growing Combined logs, the time to
// apply a few lines appended to a large import, and a check of every count
// against the generator's truth.
//
// It makes a folder of its own (mkdtemp), starts urlstatd there with the
// sample urlDB, writes logs with the generator (Zipf-like popularity over
// 50,000 URLs, 30 days, crawlers, mixed statuses and methods) and runs the
// built importer on them as a child, reading its peak resident size
// (VmHWM) from /proc while it runs.
//
// Run by hand: build/bin/bench_import [LINES]   (default 1000000)
#include "dbclient.h"
#include "loggen.h"

#include <ctype.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>

namespace {

std::string dir, conf;
pid_t serverPid = -1;

double now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

bool socketAccepts(const std::string &path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  bool ok = connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

bool startServer() {
  char templ[] = "/tmp/urlstat-import-bench-XXXXXX";
  if (!mkdtemp(templ)) return false;
  dir = templ;
  std::string sockPath = dir + "/msql.sock";
  conf = dir + "/msql.conf";
  std::ofstream(conf) << "[general]\nunix_port = " << sockPath << "\ndb_dir = " << dir
                      << "/db\npid_file = " << dir << "/pid\n[system]\nlocal_access = 1\n";
  fflush(nullptr);
  serverPid = fork();
  if (serverPid == 0) {
    int fd = open((dir + "/server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    execl(URLSTATD_PATH, URLSTATD_PATH, "--config", conf.c_str(), "--init-sample",
          (char *)nullptr);
    _exit(127);
  }
  for (int waited = 0; !socketAccepts(sockPath); waited += 10) {
    if (waited > 10000) return false;
    usleep(10000);
  }
  setenv("MSQL_CONF_FILE", conf.c_str(), 1);
  return true;
}

struct Result {
  double seconds = 0;
  long peakKb = 0;
  int status = -1;
};

// Waits for pid, reading its peak resident size (VmHWM, which starts
// anew at exec) every few milliseconds; the last reading is its peak.
long waitPeak(pid_t pid, int *status) {
  long peak = 0;
  std::string path = "/proc/" + std::to_string(pid) + "/status";
  for (;;) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
      if (line.compare(0, 6, "VmHWM:") == 0) peak = atol(line.c_str() + 6);
    if (waitpid(pid, status, WNOHANG) == pid) return peak;
    usleep(2000);
  }
}

Result runImport(const std::string &log) {
  Result r;
  double t0 = now();
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open("/dev/null", O_WRONLY);
    dup2(fd, 1);
    execl(URLSTAT_IMPORT_PATH, URLSTAT_IMPORT_PATH, "--no-progress", "--site",
          loggen::LogGenerator::kSite, log.c_str(), (char *)nullptr);
    _exit(127);
  }
  r.peakKb = waitPeak(pid, &r.status);
  r.seconds = now() - t0;
  return r;
}

void writeLines(loggen::LogGenerator &gen, uint64_t n, const std::string &path) {
  FILE *f = fopen(path.c_str(), "a");
  std::string line;
  for (uint64_t i = 0; i < n; i++) {
    gen.next(&line);
    fwrite(line.data(), 1, line.size(), f);
  }
  fclose(f);
}

std::string lower(std::string s) {
  for (char &c : s) c = (char)tolower((unsigned char)c);
  return s;
}

// Every URL of the site and every URL-day as the generator counted it.
bool matchesTruth(const loggen::LogGenerator &gen) {
  int sock = msqlConnect(nullptr);
  if (sock < 0 || msqlSelectDB(sock, "urlDB") < 0) return false;
  std::map<std::string, long long> urls;
  if (msqlQuery(sock, "select url_name, amount from url") < 0) return false;
  ResultHandle *h = msqlStoreResult();
  for (Row r; (r = msqlFetchRow(h)) != nullptr;)
    if (lower(r[0]).rfind(loggen::LogGenerator::kSite, 0) == 0)
      urls[lower(r[0])] = atoll(r[1]);
  msqlFreeResult(h);
  bool ok = urls.size() == gen.truth().size();
  for (const auto &[k, t] : gen.truth()) ok = ok && urls[k] == t.visits;
  std::map<std::pair<std::string, std::string>, long long> days;
  if (msqlQuery(sock, "select url_name, day, visits from url_day") < 0) return false;
  h = msqlStoreResult();
  for (Row r; (r = msqlFetchRow(h)) != nullptr;) days[{lower(r[0]), r[1]}] += atoll(r[2]);
  msqlFreeResult(h);
  std::map<std::pair<std::string, std::string>, long long> want(gen.dayTruth().begin(),
                                                                gen.dayTruth().end());
  ok = ok && days == want;
  msqlClose(sock);
  return ok;
}

} // namespace

int main(int argc, char **argv) {
  uint64_t lines = argc > 1 ? strtoull(argv[1], nullptr, 10) : 1000000;
  if (!startServer()) {
    fprintf(stderr, "bench_import: urlstatd did not start\n");
    return 1;
  }
  // Growing logs, each into a fresh database: peak memory stays flat.
  int status = 0;
  for (uint64_t n : {lines / 4, lines / 2, lines}) {
    if (n == 0) continue;
    std::string log = dir + "/access-" + std::to_string(n) + ".log";
    loggen::Options o;
    o.lines = n;
    loggen::LogGenerator gen(o);
    fprintf(stderr, "writing %llu lines...\n", (unsigned long long)n);
    writeLines(gen, n, log);
    std::string db = "bench" + std::to_string(n);
    // A fresh url table per size: the sample's, copied.
    int s = msqlConnect(nullptr);
    msqlCopyDB(s, "urlDB", db.c_str());
    msqlClose(s);
    Result r;
    {
      // Run on the copy through --database.
      double t0 = now();
      fflush(nullptr);
      pid_t pid = fork();
      if (pid == 0) {
        int fd = open("/dev/null", O_WRONLY);
        dup2(fd, 1);
        execl(URLSTAT_IMPORT_PATH, URLSTAT_IMPORT_PATH, "--no-progress", "--database",
              db.c_str(), "--site", loggen::LogGenerator::kSite, log.c_str(), (char *)nullptr);
        _exit(127);
      }
      r.peakKb = waitPeak(pid, &r.status);
      r.seconds = now() - t0;
    }
    printf("%8llu lines: %6.2f s  %8.0f lines/s  importer peak %6.1f MiB  exit %d\n",
           (unsigned long long)n, r.seconds, (double)n / r.seconds,
           (double)r.peakKb / 1024.0, WEXITSTATUS(r.status));
    fflush(stdout);
    if (r.status != 0) status = 1;
    if (n == lines) {
      // The same log into urlDB for the remaining figures.
      Result full = runImport(log);
      bool exact = matchesTruth(gen);
      printf("counts equal the generator's truth: %s\n", exact ? "yes" : "NO");
      Result again = runImport(log);
      bool still = matchesTruth(gen);
      printf("importing the same log again: %.3f s, counts unchanged: %s\n",
             again.seconds, still ? "yes" : "NO");
      writeLines(gen, 10, log);
      Result ten = runImport(log);
      bool tenExact = matchesTruth(gen);
      printf("10 lines appended: applied in %.1f ms, counts equal the truth: %s\n",
             ten.seconds * 1000, tenExact ? "yes" : "NO");
      if (full.status != 0 || !exact || !still || !tenExact) status = 1;
    }
  }
  kill(serverPid, SIGTERM);
  waitpid(serverPid, nullptr, 0);
  std::string rm = "rm -rf " + dir;
  if (system(rm.c_str()) != 0) fprintf(stderr, "bench_import: %s left behind\n", dir.c_str());
  return status;
}
