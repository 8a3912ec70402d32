// One server per socket path, per data folder and per pid file: servers
// started at the same moment on one socket leave exactly one running, and
// a second server on another socket but the same db_dir or pid file is
// refused with a reason, leaving the first one's files as they were.
#include "files.h"
#include "stress_helpers.h"
#include "test_server.h"

#include "dbclient.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using stress::Launch;
using stress::RawClient;
using testfiles::readFile;

bool exists(const std::string &path) {
  struct stat sb;
  return lstat(path.c_str(), &sb) == 0;
}

bool exitedWith(int status, int code) {
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

std::vector<std::string> configLines(const std::string &sock,
                                     const std::string &dbDir,
                                     const std::string &pidFile) {
  return {"[general]",      "unix_port = " + sock, "db_dir = " + dbDir,
          "pid_file = " + pidFile, "[system]",     "local_access = 1",
          "remote_access = 0"};
}

// Four servers on one socket path, each with a data folder and pid file
// of its own, released at the same moment: one serves, three exit with a
// reason.  Ten rounds.
TEST(OneServer, OfServersStartedTogetherOnOneSocketExactlyOneRuns) {
  const int kServers = 4;
  for (int round = 0; round < 10; round++) {
    testfiles::TempDir f("/tmp/urlstatd-race-");
    ASSERT_FALSE(f.path().empty());
    const std::string sock = f.path() + "/msql.sock";
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<Launch> servers;
    for (int i = 0; i < kServers; i++) {
      std::string n = std::to_string(i);
      std::string conf = f.path() + "/msql" + n + ".conf";
      stress::writeConfig(conf, configLines(sock, f.path() + "/db" + n,
                                            f.path() + "/pid" + n));
      servers.push_back(stress::launch(conf, f.path() + "/log" + n, gate[0]));
    }
    // All four go: one byte each.
    ASSERT_EQ(write(gate[1], "gggg", kServers), kServers);
    close(gate[0]);
    close(gate[1]);
    // Wait until three have ended (or 5 s have passed).
    int losers = 0;
    for (int waited = 0; losers < kServers - 1 && waited < 5000; waited += 10) {
      for (Launch &s : servers) {
        if (s.pid <= 0) continue;
        int status = stress::waitLaunch(&s, 0);
        if (status == -1) continue; // still running
        losers++;
        EXPECT_TRUE(exitedWith(status, 1)) << status;
        EXPECT_NE(readFile(s.logPath).find("another server is listening on " + sock),
                  std::string::npos)
            << readFile(s.logPath);
      }
      stress::sleepMs(10);
    }
    // The survivor is still there a moment later.
    stress::sleepMs(100);
    for (Launch &s : servers) {
      if (s.pid > 0) {
        EXPECT_EQ(stress::waitLaunch(&s, 0), -1) << readFile(s.logPath);
      }
    }
    EXPECT_EQ(losers, kServers - 1) << "round " << round;
    RawClient c = RawClient::toUnix(sock);
    EXPECT_TRUE(c.login(stress::myName())) << "round " << round;
    for (Launch &s : servers) {
      if (s.pid <= 0) continue;
      kill(s.pid, SIGTERM);
      EXPECT_TRUE(exitedWith(stress::waitLaunch(&s, 10000), 0));
    }
    EXPECT_FALSE(exists(sock));
    EXPECT_FALSE(exists(sock + ".lock"));
    if (HasFailure()) break;
  }
}

// Another socket but the same db_dir, or the same pid file: refused, and
// the first server's pid file and service are untouched.
TEST(OneServer, ADataFolderOrPidFileServesOneServer) {
  testsrv::TestServer first;
  ASSERT_TRUE(first.start()) << first.log();
  const std::string dir = first.dir();
  const std::string firstPid = std::to_string(first.pid()) + "\n";
  ASSERT_EQ(readFile(first.pidFile()), firstPid);
  const struct {
    const char *what;
    std::vector<std::string> config;
    std::string says;
  } cases[] = {
      {"same db_dir",
       configLines(dir + "/second.sock", first.dbDir(), dir + "/second.pid"),
       "db_dir " + first.dbDir() + " is served by another server (pid " +
           std::to_string(first.pid()) + " holds " + first.dbDir() +
           "/.urlstatd.lock); one server per data folder"},
      {"same pid file",
       configLines(dir + "/third.sock", dir + "/third-db", first.pidFile()),
       "pid file " + first.pidFile() + " is held by another server (pid " +
           std::to_string(first.pid()) + ")"},
  };
  for (const auto &c : cases) {
    const std::string conf = dir + "/other.conf";
    stress::writeConfig(conf, c.config);
    Launch other = stress::launch(conf, dir + "/other.log");
    int status = stress::waitLaunch(&other, 10000);
    EXPECT_TRUE(exitedWith(status, 1)) << c.what << ": " << status;
    EXPECT_NE(readFile(other.logPath).find(c.says), std::string::npos)
        << c.what << ": " << readFile(other.logPath);
    EXPECT_EQ(readFile(first.pidFile()), firstPid) << c.what;
    EXPECT_FALSE(exists(dir + "/second.sock")) << c.what;
    EXPECT_FALSE(exists(dir + "/third.sock")) << c.what;
    RawClient cl = RawClient::toUnix(first.socketPath());
    EXPECT_TRUE(cl.loginTo(stress::myName(), "urlDB")) << c.what;
  }
  EXPECT_EQ(first.stop(), 0);
  EXPECT_FALSE(exists(first.pidFile()));
  EXPECT_FALSE(exists(first.dbDir() + "/.urlstatd.lock"));
  EXPECT_FALSE(exists(first.socketPath() + ".lock"));
  // A server killed outright leaves its lock files behind; they are no
  // lock, and the next server takes them over.
  ASSERT_TRUE(first.start()) << first.log();
  first.kill9();
  EXPECT_TRUE(exists(first.dbDir() + "/.urlstatd.lock"));
  ASSERT_TRUE(first.start()) << first.log();
  EXPECT_EQ(readFile(first.pidFile()), std::to_string(first.pid()) + "\n");
}

} // namespace
