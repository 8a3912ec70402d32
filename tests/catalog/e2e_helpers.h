// Helpers of the end-to-end catalog and administration tests: results as
// plain values, a user name, and a child process that plays another local
// user.
#ifndef TESTS_CATALOG_E2E_HELPERS_H
#define TESTS_CATALOG_E2E_HELPERS_H

#include "dbclient.h"
#include "files.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace e2e {

inline std::string myName() {
  struct passwd *pw = getpwuid(geteuid());
  return pw ? pw->pw_name : "";
}

// The first value of every row of a catalog list, then frees the handle.
// A null handle gives {"<null>", msqlErrMsg}.
inline std::vector<std::string> values(ResultHandle *h) {
  if (!h) return {"<null>", msqlErrMsg};
  std::vector<std::string> out;
  Row row;
  while ((row = msqlFetchRow(h)) != nullptr) out.push_back(row[0] ? row[0] : "NULL");
  msqlFreeResult(h);
  return out;
}

// Runs one statement; "ok" or the failure text.  A result is stored and
// its row count appended ("ok 3").
inline std::string run(int sock, const std::string &sql) {
  if (msqlQuery(sock, sql.c_str()) < 0) return std::string("error: ") + msqlErrMsg;
  ResultHandle *h = msqlStoreResult();
  if (!h) return "ok";
  std::string out = "ok " + std::to_string(h->rowCount);
  msqlFreeResult(h);
  return out;
}

// The single value of a one-row, one-column select, or the failure text.
inline std::string scalar(int sock, const std::string &sql) {
  if (msqlQuery(sock, sql.c_str()) < 0) return std::string("error: ") + msqlErrMsg;
  ResultHandle *h = msqlStoreResult();
  if (!h) return "no result";
  Row row = msqlFetchRow(h);
  std::string out = row && row[0] ? row[0] : "NULL";
  msqlFreeResult(h);
  return out;
}

// Status result and the failure text: "0" or "-1 <reason>".
inline std::string status(int rc) {
  return rc == 0 ? "0" : std::to_string(rc) + " " + msqlErrMsg;
}

inline bool contains(const std::string &haystack, const std::string &needle) {
  return haystack.find(needle) != std::string::npos;
}

using testfiles::writeFile;

inline bool exists(const std::string &path) {
  struct stat sb;
  return stat(path.c_str(), &sb) == 0;
}

// Runs body in a forked child and returns the text it produced.  When this
// process runs as root the child first becomes `nobody` (so that it is a
// local user other than the admin user); otherwise it stays this user.
// *who gets the child's account name.  The server's folder is opened up
// so that the child can reach the socket.
inline std::string asOtherLocalUser(const testsrv::TestServer &srv,
                                    std::string *who,
                                    const std::function<std::string()> &body) {
  uid_t uid = geteuid();
  gid_t gid = getegid();
  *who = myName();
  if (geteuid() == 0) {
    struct passwd *pw = getpwnam("nobody");
    if (!pw) return "no account 'nobody'";
    uid = pw->pw_uid;
    gid = pw->pw_gid;
    *who = "nobody";
    chmod(srv.dir().c_str(), 0755);
  }
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  fflush(nullptr);
  pid_t child = fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    close(fds[0]);
    std::string out;
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
      out = "can't change user";
    else
      out = body();
    size_t done = 0;
    while (done < out.size()) {
      ssize_t n = write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += (size_t)n;
    }
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, (size_t)n);
  close(fds[0]);
  int st = 0;
  waitpid(child, &st, 0);
  return text;
}

// A urlstatd of the test's own, and this process's client connected to it.
class ServerTest : public ::testing::Test {
 protected:
  // Starts the server with options o and connects.  The admin user is this
  // test's own account unless adminIsMe is false (then the built-in
  // default, root, stands).
  void startWith(testsrv::ServerOptions o = testsrv::ServerOptions(),
                 bool adminIsMe = true) {
    if (adminIsMe) {
      o.extraConfig.insert(o.extraConfig.begin(),
                           {"[general]", "admin_user = " + myName()});
    }
    srv.reset(new testsrv::TestServer(o));
    ASSERT_TRUE(srv->start()) << srv->log();
    testsrv::useServer(*srv);
    sock = msqlConnect(nullptr);
    ASSERT_GE(sock, 0) << msqlErrMsg << srv->log();
  }
  void TearDown() override {
    if (sock >= 0) msqlClose(sock);
  }

  std::unique_ptr<testsrv::TestServer> srv;
  int sock = -1;
};

} // namespace e2e

#endif // TESTS_CATALOG_E2E_HELPERS_H
