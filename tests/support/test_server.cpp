// test_server.cpp - see test_server.h.
#include "test_server.h"

#include "dbclient.h"
#include "files.h"

#include <gtest/gtest.h>
#if URLSTATD_WITH_PG
#include "pg_test_db.h"
#endif

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>

#ifndef URLSTATD_PATH
#error "URLSTATD_PATH must name the built server"
#endif

namespace testsrv {

namespace {

// Runs the server under test as a child process in a temporary folder of its own. The constructor
// makes the folder, settles the paths and the port and writes the configuration; start() then
// forks, execs and polls the UNIX socket until it accepts. pid_ carries the state between the
// methods: above zero it names a child not yet reaped, and whichever method reaps the child sets
// it back to -1. The folder outlives stop() and restart(), so data and logs carry over until the
// destructor, which kills the child before it removes the tree.
const int kWaitMs = 10000;

void sleepMs(int ms) {
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = (ms % 1000) * 1000000L;
  nanosleep(&ts, nullptr);
}

bool socketAccepts(const std::string &path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // sun_path is a fixed array, and >= rather than > leaves room for the closing NUL that the
  // memset put there.
  if (path.size() >= sizeof addr.sun_path) {
    close(fd);
    return false;
  }
  memcpy(addr.sun_path, path.c_str(), path.size());
  bool ok = connect(fd, reinterpret_cast<struct sockaddr *>(&addr),
                    sizeof addr) == 0;
  close(fd);
  return ok;
}

} // namespace

namespace {

// The PostgreSQL variants are skipped whole, with the reason, when there
// is no cluster to run them on (PostgreSQL's server programs missing).
class PostgresqlVariant : public ::testing::Environment {
 public:
  void SetUp() override {
#if URLSTATD_WITH_PG
    std::string why;
    if (onPostgresql() && !testpg::clusterAvailable(&why)) GTEST_SKIP() << why;
#else
    if (onPostgresql()) GTEST_SKIP() << "urlstatd was built without PostgreSQL";
#endif
  }
};

// Runs during static initialization, so the environment is registered before the tests start.
// googletest takes ownership of the object, which is why it is not deleted here.
const bool variantChecked =
    ::testing::AddGlobalTestEnvironment(new PostgresqlVariant) != nullptr;

} // namespace

bool onPostgresql() {
  const char *b = getenv("URLSTAT_BACKEND");
  return b && strcmp(b, "postgresql") == 0;
}

int freeTcpPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  int port = 0;
  if (bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) ==
      0) {
    socklen_t len = sizeof addr;
    // bind was given port 0, so the kernel chose the number and getsockname is the way to learn
    // it. A failure at any step leaves port at 0.
    if (getsockname(fd, reinterpret_cast<struct sockaddr *>(&addr), &len) ==
        0)
      port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

TestServer::TestServer(ServerOptions options) : options_(std::move(options)) {
  const char *tmp = getenv("TMPDIR");
  // A UNIX socket path has room for only about 100 bytes, so a long TMPDIR is passed over. At most
  // 39 characters, plus 16 for the folder name and 10 for "/msql.sock", make 65.
  std::string base = (tmp && *tmp && strlen(tmp) < 40) ? tmp : "/tmp";
  std::string templ = base + "/urlstatd-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable, NUL-terminated buffer.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    perror("mkdtemp");
    abort();
  }
  dir_ = buf.data();
  socketPath_ = dir_ + "/msql.sock";
  configPath_ = dir_ + "/msql.conf";
  dbDir_ = dir_ + "/db";
  pidFile_ = dir_ + "/urlstatd.pid";
  queryLog_ = dir_ + "/query.log";
  logPath_ = dir_ + "/server.log";
  if (options_.tcp) tcpPort_ = freeTcpPort();
#if URLSTATD_WITH_PG
  bool postgresql = options_.backend.empty() ? onPostgresql()
                                             : options_.backend == "postgresql";
  // Set even when the database could not be created: writeConfig() tests the pointer for the
  // engine and available() for the connection string.
  if (postgresql) pg_ = std::make_shared<testpg::Database>();
#endif
  writeConfig();
}

TestServer::~TestServer() {
  if (pid_ > 0) kill9();
  testfiles::removeTree(dir_);
}

void TestServer::writeConfig() {
  std::ofstream out(configPath_, std::ios::trunc);
  out << "# generated for one test run\n"
      << "[general]\n"
      << "inst_dir = " << dir_ << "\n"
      << "unix_port = " << socketPath_ << "\n"
      << "db_dir = " << dbDir_ << "\n"
      << "pid_file = " << pidFile_ << "\n";
  if (options_.tcp) out << "tcp_port = " << tcpPort_ << "\n";

  out << "[system]\n"
      << "local_access = 1\n"
      << "remote_access = " << (options_.tcp ? 1 : 0) << "\n"
      << "query_log_file = " << queryLog_ << "\n";
  for (const std::string &line : options_.extraConfig) out << line << "\n";
#if URLSTATD_WITH_PG
  // After the test's own lines, so that they keep their numbers; a setting
  // that the test names itself is left to it.
  if (pg_) {
    // A line counts when it begins with the setting's name, so an extra line "backend = sqlite"
    // keeps the default backend line out.
    auto named = [&](const char *setting) {
      for (const std::string &line : options_.extraConfig)
        if (line.compare(0, strlen(setting), setting) == 0) return true;
      return false;
    };
    // The extra lines may have ended in another section, so the header is given again before these
    // settings.
    out << "[general]\n";
    if (!named("backend")) out << "backend = postgresql\n";
    // Without a cluster the server is refused its connection, and says so.
    if (!named("pg_conninfo"))
      out << "pg_conninfo = \""
          << (pg_->available() ? pg_->conninfo() : "host=/nonexistent") << "\"\n";
  }
#endif
}

void TestServer::setExtraConfig(const std::vector<std::string> &lines) {
  options_.extraConfig = lines;
  writeConfig();
}

bool TestServer::start() {
  if (pid_ > 0) return true;
  std::vector<std::string> args = {URLSTATD_PATH, "--config", configPath_};
  if (options_.initSample) args.push_back("--init-sample");
  for (const std::string &a : options_.extraArgs) args.push_back(a);
  std::vector<char *> argv;
  // The pointers lead into the strings of args, so args must not change between here and execv.
  for (std::string &a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  int logFd = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (logFd < 0) return false;
  fflush(nullptr);
  pid_t child = fork();
  if (child < 0) {
    close(logFd);
    return false;
  }
  if (child == 0) {
    int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) dup2(devNull, 0);
    dup2(logFd, 1);
    dup2(logFd, 2);
    // Lowered in the child, after the fork, so that the test process keeps its own limit.
    if (options_.openFilesLimit > 0) {
      struct rlimit rl;
      rl.rlim_cur = rl.rlim_max = (rlim_t)options_.openFilesLimit;
      setrlimit(RLIMIT_NOFILE, &rl);
    }
    execv(argv[0], argv.data());
    // Reached only when execv failed. _exit skips the exit handlers and stdio buffers copied from
    // the test process; waitReady() then reaps the child and start() returns false.
    _exit(127);
  }
  close(logFd);
  pid_ = child;
  return waitReady();
}

bool TestServer::waitReady() {
  for (int waited = 0; waited < kWaitMs; waited += 10) {
    int status = 0;
    // Looking for an exit before trying the socket reports a server that died at once, instead of
    // after the full wait.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    if (socketAccepts(socketPath_)) return true;
    sleepMs(10);
  }
  kill9();
  return false;
}

int TestServer::stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = -1;
  for (int waited = 0; waited < kWaitMs; waited += 10) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return status;
    }
    sleepMs(10);
  }
  // It did not end in time: make sure it is gone, and say so by the status.
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return status;
}

// Checks first and sleeps after, so an ms of 25 gives three checks, at about 0, 10 and 20 ms. With
// ms at 0 it returns -1 without looking.
int TestServer::waitExit(int ms) {
  if (pid_ <= 0) return -1;
  for (int waited = 0; waited < ms; waited += 10) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return status;
    }
    sleepMs(10);
  }
  return -1;
}

void TestServer::kill9() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  // A signal can interrupt the blocking wait; without the retry the child would stay unreaped
  // while pid_ is cleared.
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

bool TestServer::restart() {
  if (pid_ > 0) stop();
  return start();
}

std::string TestServer::log() const { return testfiles::readFile(logPath_); }

void useServer(const TestServer &srv) {
  msqlLoadConfigFile(srv.configPath().c_str());
}

} // namespace testsrv
