// report_helpers.cpp - see report_helpers.h.
#include "report_helpers.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "dbclient.h"
#include "files.h"

#ifndef URLSTAT_REPORT_PATH
#error "URLSTAT_REPORT_PATH must name the built urlstat-report"
#endif
#ifndef URLSTAT_IMPORT_PATH
#error "URLSTAT_IMPORT_PATH must name the built urlstat-import"
#endif

namespace reporttest {

namespace {

// A line of a Combined log: a GET of target at time, answered 200.
std::string line(const std::string &target, const std::string &time) {
  // The target goes in as it stands, without escaping, so a double quote in it would end the
  // request field early.
  return "192.0.2.7 - - [" + time + "] \"GET " + target +
         " HTTP/1.1\" 200 512 \"-\" \"Mozilla/5.0 (X11; Linux x86_64)\"\n";
}

// Replaces the child with program and does not return. A failed execv ends in _exit, which, unlike
// exit, leaves alone the exit handlers and stdio buffers inherited from the parent; callers then
// see 127.
void exec(const std::string &program, const std::vector<std::string> &args,
          const std::string &conf) {
  // Called after the fork, so these changes stay in the child and the test process keeps its own
  // environment.
  setenv("MSQL_CONF_FILE", conf.c_str(), 1);
  unsetenv("MSQL_DEBUG");
  // The importer's visitor key beside the server's files, not in $HOME.
  setenv("XDG_STATE_HOME", (conf.substr(0, conf.rfind('/') + 1) + "state").c_str(), 1);
  // The array only points into program and args, which stay alive until execv takes over; the
  // casts are there because execv wants char pointers that are not const.
  std::vector<char *> argv{const_cast<char *>(program.c_str())};
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

} // namespace

// Gives -1 when a signal ended the program, and also for the initial status of -1, which does not
// read as a normal exit.
int Result::exit() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Without a terminal, output goes to files read once the program has ended, so no pipe can fill up
// and block it. On a terminal, stdout is collected from the master side while the program runs. A
// failed temporary directory returns the empty Result, with status -1.
Result run(const std::string &program, const std::vector<std::string> &args,
           const std::string &conf, int columns) {
  Result r;
  testfiles::TempDir dir("/tmp/urlstat-report-run-");
  if (!dir.ok()) return r;
  std::string out = dir.path() + "/out", err = dir.path() + "/err";
  // Flushes stdio before the fork, so that the child does not inherit a copy of the parent's
  // pending output.
  fflush(nullptr);
  pid_t pid;
  int master = -1;
  if (columns > 0) {
    struct winsize ws = {};
    ws.ws_row = 40;
    ws.ws_col = (unsigned short)columns;
    pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
      // Only stderr leaves the terminal, which keeps messages apart from the output in r.out;
      // stdin and stdout stay on it.
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(e, 2);
      exec(program, args, conf);
    }
  } else {
    pid = fork();
    if (pid == 0) {
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int in = open("/dev/null", O_RDONLY);
      dup2(o, 1);
      dup2(e, 2);
      dup2(in, 0);
      exec(program, args, conf);
    }
  }
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    // Waiting at most 100 ms lets the loop come back to waitpid while the program is silent.
    // Output that has arrived is read first, before asking whether the program has ended.
    if (master >= 0) {
      struct pollfd p = {master, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char buf[4096];
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) {
          r.out.append(buf, (size_t)n);
          continue;
        }
        close(master);  // the terminal's last reader has gone
        master = -1;
      }
    } else {
      usleep(2000);
    }
    // WNOHANG makes this a poll: it returns 0 while the child runs, and its pid once, with the
    // status filled in.
    if (waitpid(pid, &r.status, WNOHANG) == pid) break;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec > 30) {
      // The second waitpid blocks until the killed child is reaped; the status then shows a
      // signal, so exit() gives -1.
      kill(pid, SIGKILL);
      waitpid(pid, &r.status, 0);
      break;
    }
  }
  // The program may have written its last output after the final poll, so what the terminal still
  // holds is drained before closing.
  if (master >= 0) {
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) r.out.append(buf, (size_t)n);
    close(master);
  }
  if (columns == 0) r.out = testfiles::readFile(out);
  r.err = testfiles::readFile(err);
  return r;
}

Result report(const std::vector<std::string> &args, const std::string &conf, int columns) {
  return run(URLSTAT_REPORT_PATH, args, conf, columns);
}

// Must match the site and the path that prepareHandWritten logs, 3000 x's in both.
std::string longUrl() { return "http://report.test/" + std::string(3000, 'x'); }

// The chain stops at the first step that fails, and the message is copied before msqlClose. On
// success *error is left as it was.
bool statement(const testsrv::TestServer &srv, const std::string &sql, std::string *error) {
  testsrv::useServer(srv);
  int sock = msqlConnect(nullptr);
  bool ok = sock >= 0 && msqlSelectDB(sock, "urlDB") >= 0 && msqlQuery(sock, sql.c_str()) >= 0;
  if (!ok) *error = sql + ": " + msqlErrMsg;
  if (sock >= 0) msqlClose(sock);
  return ok;
}

bool prepareHandWritten(testsrv::TestServer &srv, std::string *error) {
  if (!srv.start()) {
    *error = "urlstatd did not start: " + srv.log();
    return false;
  }
  if (!statement(srv, "delete from url", error)) return false;
  // Every visit of the site, in UTC unless the zone says otherwise.  In
  // December 2026: /a 6 (on its first and last day among them), the
  // script 4, then five URLs with 2 each; around it /a on 2026-11-30 and
  // 2027-01-01, /early at 2026-11-30 23:30 UTC and /late in January.
  std::string log;
  // Appends n identical lines, so n is the number of visits the import should count.
  auto visits = [&](const std::string &target, const std::string &time, int n) {
    for (int i = 0; i < n; i++) log += line(target, time);
  };
  visits("/a", "30/Nov/2026:12:00:00 +0000", 1);
  visits("/early", "01/Dec/2026:00:30:00 +0100", 1);
  // Midnight is the first second of the month, as 23:59:59 on the 31st below is its last. With the
  // two in the middle, /a has 3 + 2 + 1 = 6.
  visits("/a", "01/Dec/2026:00:00:00 +0000", 3);
  visits("/q?a=1&b='2',3", "01/Dec/2026:09:00:00 +0000", 2);
  // These two spellings differ only in case and count as one URL with 2 visits, one of the five
  // named above.
  visits("/Case", "05/Dec/2026:10:00:00 +0000", 1);
  visits("/CASE", "05/Dec/2026:11:00:00 +0000", 1);
  visits("/" + std::string(3000, 'x'), "10/Dec/2026:10:00:00 +0000", 2);
  visits("/a", "15/Dec/2026:10:00:00 +0000", 2);
  visits("/t2", "20/Dec/2026:10:00:00 +0000", 2);
  visits("/t1", "20/Dec/2026:11:00:00 +0000", 2);
  visits("/<script>alert('x')</script>", "31/Dec/2026:10:00:00 +0000", 4);
  visits("/a", "31/Dec/2026:23:59:59 +0000", 1);
  visits("/a", "01/Jan/2027:00:00:00 +0000", 5);
  visits("/late", "01/Jan/2027:08:00:00 +0000", 1);
  std::string path = srv.dir() + "/access.log";
  writeFile(path, log);
  Result r = run(URLSTAT_IMPORT_PATH, {"-q", "--site", "http://report.test", path},
                 srv.configPath());
  if (r.exit() != 0) {
    *error = "urlstat-import failed: " + r.err;
    return false;
  }
  return true;
}

} // namespace reporttest
