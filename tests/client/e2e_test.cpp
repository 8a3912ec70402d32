// The client library against a real urlstatd, as a program would use it.
#include <gtest/gtest.h>

#include <string>

#include "dbclient.h"
#include "test_server.h"

namespace {

class ClientE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(srv.start()) << srv.log();
    testsrv::useServer(srv);
    sock = msqlConnect(nullptr);
    ASSERT_GE(sock, 0) << msqlErrMsg << srv.log();
    ASSERT_EQ(msqlSelectDB(sock, "urlDB"), 0) << msqlErrMsg;
  }
  void TearDown() override {
    if (sock >= 0) msqlClose(sock);
  }

  // The single value of a one-row select, or the failure text.
  std::string scalar(const std::string &sql) {
    if (msqlQuery(sock, sql.c_str()) < 0) return std::string("error: ") + msqlErrMsg;
    ResultHandle *h = msqlStoreResult();
    if (!h) return "no result";
    Row row = msqlFetchRow(h);
    std::string out = !row ? "no row" : row[0] ? row[0] : "NULL";
    msqlFreeResult(h);
    return out;
  }

  testsrv::TestServer srv;
  int sock = -1;
};

// A delete whose where clause lies beyond the packet's limit is refused
// whole; cut at the limit it would have deleted every row.
TEST_F(ClientE2E, StatementTooLongForAPacketRunsNothing) {
  ASSERT_EQ(msqlQuery(sock, "create table t (n int)"), 0) << msqlErrMsg;
  for (int n = 1; n <= 3; n++)
    ASSERT_GE(msqlQuery(sock, ("insert into t (n) values (" + std::to_string(n) + ")").c_str()),
              0)
        << msqlErrMsg;
  std::string del = "delete from t" + std::string(131100, ' ') + "where n = 1";
  EXPECT_EQ(msqlQuery(sock, del.c_str()), -1);
  EXPECT_STREQ(msqlErrMsg,
               "Request too long: 131127 characters, at most 131071 fit in a request line");
  // Nothing was deleted, and the connection goes on.
  EXPECT_EQ(msqlQuery(sock, "select n from t"), 3) << msqlErrMsg;
  EXPECT_GE(msqlQuery(sock, "delete from t where n = 1"), 0) << msqlErrMsg;
  EXPECT_EQ(scalar("select n from t where n = 1"), "no row");
  EXPECT_EQ(scalar("select n from t where n = 2"), "2");
}

}  // namespace
