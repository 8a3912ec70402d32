// Group commit end to end: writes of many clients at once are committed
// together, each answered with its own outcome (one that fails undoes
// itself alone), and an explicit transaction neither sees nor commits
// another client's writes.
#include "test_server.h"

#include "dbclient.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

namespace {

class GroupCommit : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(srv.start()) << srv.log();
    sock = open();
    ASSERT_GE(msqlQuery(sock, "create table u (k int, n int)"), 0) << msqlErrMsg;
    ASSERT_GE(msqlQuery(sock, "create unique index u_k on u (k)"), 0) << msqlErrMsg;
  }
  void TearDown() override {
    if (sock >= 0) msqlClose(sock);
  }
  int open() {
    testsrv::useServer(srv);
    int s = msqlConnect(nullptr);
    EXPECT_GE(s, 0) << msqlErrMsg;
    EXPECT_EQ(msqlSelectDB(s, "urlDB"), 0) << msqlErrMsg;
    return s;
  }
  // The keys of u, in order.
  std::set<int> keys(int s) {
    std::set<int> out;
    EXPECT_GE(msqlQuery(s, "select k from u"), 0) << msqlErrMsg;
    ResultHandle *h = msqlStoreResult();
    for (Row r; h && (r = msqlFetchRow(h)) != nullptr;) out.insert(atoi(r[0]));
    if (h) msqlFreeResult(h);
    return out;
  }
  testsrv::TestServer srv;
  int sock = -1;
};

TEST_F(GroupCommit, EachWriteOfManyClientsIsAnsweredWithItsOwnOutcome) {
  ASSERT_EQ(msqlQuery(sock, "insert into u (k, n) values (-1, 0)"), 1) << msqlErrMsg;
  const int kClients = 8, kEach = 60;
  std::vector<pid_t> children;
  fflush(nullptr);
  for (int c = 0; c < kClients; c++) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int s = msqlConnect(nullptr);
      if (s < 0 || msqlSelectDB(s, "urlDB") < 0) _exit(2);
      for (int i = 0; i < kEach; i++) {
        std::string own = "insert into u (k, n) values (" +
                          std::to_string(c * 1000 + i) + ", " + std::to_string(c) + ")";
        if (msqlQuery(s, own.c_str()) != 1) _exit(3);
        // The same key as another row: refused alone, with its reason.
        if (msqlQuery(s, "insert into u (k, n) values (-1, 1)") != -1) _exit(4);
        if (strstr(msqlErrMsg, "Non unique value") == nullptr) _exit(5);
        std::string bump = "update u set n = n + 1 where k = " + std::to_string(c * 1000 + i);
        if (msqlQuery(s, bump.c_str()) != 1) _exit(6);
      }
      msqlClose(s);
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::set<int> want = {-1};
  for (int c = 0; c < kClients; c++)
    for (int i = 0; i < kEach; i++) want.insert(c * 1000 + i);
  EXPECT_EQ(keys(sock), want);
  // Every row was bumped once, and the refused ones changed nothing.
  ASSERT_EQ(msqlQuery(sock, "select k from u where n = 0"), 1) << msqlErrMsg;
  msqlFreeResult(msqlStoreResult());
  ASSERT_EQ(msqlQuery(sock, "select k, n from u where k = 7005"), 1);
  ResultHandle *h = msqlStoreResult();
  Row r = msqlFetchRow(h);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r[1], "8");
  msqlFreeResult(h);
}

TEST_F(GroupCommit, AnOpenTransactionNeitherSeesNorCommitsAnotherClientsWrite) {
  ASSERT_EQ(msqlQuery(sock, "begin"), 0) << msqlErrMsg;
  ASSERT_EQ(msqlQuery(sock, "insert into u (k, n) values (1, 1)"), 1) << msqlErrMsg;
  int done[2];
  ASSERT_EQ(pipe(done), 0);
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(done[0]);
    int s = msqlConnect(nullptr);
    if (s < 0 || msqlSelectDB(s, "urlDB") < 0) _exit(2);
    int rc = msqlQuery(s, "insert into u (k, n) values (2, 2)");
    char b = rc == 1 ? 'y' : 'n';
    if (write(done[1], &b, 1) != 1) _exit(3);
    _exit(0);
  }
  close(done[1]);
  // The other client's write waits for the transaction, which holds the
  // write lock; meanwhile the transaction sees its own row alone.
  struct pollfd p = {done[0], POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 500), 0) << "the write went through an open transaction";
  EXPECT_EQ(keys(sock), std::set<int>({1}));
  ASSERT_EQ(msqlQuery(sock, "rollback"), 0) << msqlErrMsg;
  char b = 0;
  ASSERT_EQ(read(done[0], &b, 1), 1);
  EXPECT_EQ(b, 'y');
  close(done[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The rollback undid the transaction's row, not the other client's.
  EXPECT_EQ(keys(sock), std::set<int>({2}));
}

TEST_F(GroupCommit, ADatabaseDroppedAndMadeAnewIsWrittenAnew) {
  ASSERT_EQ(msqlCreateDB(sock, "scratch"), 0) << msqlErrMsg;
  for (int round = 0; round < 2; round++) {
    int s = msqlConnect(nullptr);
    ASSERT_GE(s, 0);
    ASSERT_EQ(msqlSelectDB(s, "scratch"), 0) << msqlErrMsg;
    ASSERT_GE(msqlQuery(s, "create table t (a int)"), 0) << msqlErrMsg;
    ASSERT_EQ(msqlQuery(s, "insert into t (a) values (5)"), 1) << msqlErrMsg;
    ASSERT_EQ(msqlQuery(s, "select a from t"), 1) << msqlErrMsg;
    msqlFreeResult(msqlStoreResult());
    msqlClose(s);
    // The server ends the other connection a moment after its close.
    int dropped = -1;
    for (int tries = 0; tries < 200 && dropped != 0; tries++) {
      dropped = msqlDropDB(sock, "scratch");
      if (dropped != 0) usleep(10000);
    }
    ASSERT_EQ(dropped, 0) << msqlErrMsg;
    ASSERT_EQ(msqlCreateDB(sock, "scratch"), 0) << msqlErrMsg;
  }
}

} // namespace
