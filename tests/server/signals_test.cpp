// urlstatd's signals besides the stop signals: SIGHUP reloads the access
// file as request 9 does, logs the outcome and leaves the server serving.
#include "test_server.h"

#include "dbclient.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

// Counts the times text occurs in s.
size_t occurrences(const std::string &s, const std::string &text) {
  size_t n = 0;
  for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1))
    n++;
  return n;
}

// Sends SIGHUP and waits up to 5 s for the log to say text once more.
bool hangUp(const testsrv::TestServer &srv, const std::string &text) {
  size_t before = occurrences(srv.log(), text);
  kill(srv.pid(), SIGHUP);
  for (int waited = 0; waited < 5000; waited += 10) {
    if (occurrences(srv.log(), text) > before) return true;
    usleep(10000);
  }
  return false;
}

// The reply to a write on a fresh connection: "ok" or the reason.
std::string tryWrite() {
  int sock = msqlConnect(nullptr);
  if (sock < 0) return std::string("no connection: ") + msqlErrMsg;
  std::string out = "ok";
  if (msqlSelectDB(sock, "urlDB") != 0 ||
      msqlQuery(sock, "update url set amount = 9 where amount = 9") < 0)
    out = msqlErrMsg;
  msqlClose(sock);
  return out;
}

bool exists(const std::string &path) {
  struct stat sb;
  return stat(path.c_str(), &sb) == 0;
}

TEST(ServerSignals, HangUpReloadsTheAccessFile) {
  testsrv::ServerOptions o;
  testsrv::TestServer srv(o);
  const std::string rules = srv.dir() + "/access.rules";
  std::ofstream(rules) << "[*]\nwrite = *\n";
  srv.setExtraArgs({"--access", rules});
  ASSERT_TRUE(srv.start()) << srv.log();
  testsrv::useServer(srv);
  ASSERT_EQ(tryWrite(), "ok");

  std::ofstream(rules, std::ios::trunc) << "[*]\nread = *\n";
  ASSERT_TRUE(hangUp(srv, "SIGHUP: access rules reloaded")) << srv.log();
  struct passwd *pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(tryWrite(), "Access denied: user '" + std::string(pw->pw_name) +
                            "' may not write 'urlDB'");

  // A file that does not parse leaves the rules in force.
  std::ofstream(rules, std::ios::trunc) << "[*]\nread = *\nwrite\n";
  ASSERT_TRUE(hangUp(srv, "SIGHUP: reload refused, rules in force kept: ")) << srv.log();
  EXPECT_NE(tryWrite(), "ok");
  std::ofstream(rules, std::ios::trunc) << "[*]\nwrite = *\n";
  ASSERT_TRUE(hangUp(srv, "SIGHUP: access rules reloaded")) << srv.log();
  EXPECT_EQ(tryWrite(), "ok");

  // Still the server it was, with its socket and pid file.
  EXPECT_TRUE(srv.running());
  EXPECT_TRUE(exists(srv.socketPath()));
  EXPECT_TRUE(exists(srv.pidFile()));
  int status = srv.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(ServerSignals, HangUpWithoutAnAccessFileKeepsTheBuiltInRules) {
  testsrv::TestServer srv;
  ASSERT_TRUE(srv.start()) << srv.log();
  ASSERT_TRUE(hangUp(srv, "SIGHUP: access rules reloaded (built-in rules, no access file)"))
      << srv.log();
  testsrv::useServer(srv);
  EXPECT_EQ(tryWrite(), "ok");
}

} // namespace
