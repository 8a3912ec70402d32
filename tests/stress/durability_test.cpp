// Durability: a writer inserts rows one by one and records each insert the
// server acknowledged, while the server is killed with SIGKILL at random
// moments and started again.  After every kill the database must pass
// SQLite's integrity check and hold every acknowledged row.
//
//   durability_test [--cycles N] [--seed S] [gtest options]
//
// make test runs 20 cycles; more, by hand: build/bin/durability_test --cycles 500
#include "test_server.h"

#include "dbclient.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

int cycles = 20;
unsigned seed = 0;

// Runs sql on the database file directly (the server is down); the first
// value of each row.
std::vector<std::string> direct(const std::string &path, const std::string &sql,
                                std::string *error) {
  std::vector<std::string> out;
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    *error = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return out;
  }
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    *error = sqlite3_errmsg(db);
  } else {
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      const unsigned char *v = sqlite3_column_text(st, 0);
      out.push_back(v ? (const char *)v : "NULL");
    }
    if (rc != SQLITE_DONE) *error = sqlite3_errmsg(db);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

TEST(Durability, AcknowledgedInsertsSurviveSigkill) {
  testsrv::ServerOptions o;
  o.initSample = false;
  testsrv::TestServer srv(o);
  const std::string dbPath = srv.dbDir() + "/dur.db";
  ASSERT_TRUE(srv.start()) << srv.log();
  // The server's own settings (write-ahead log, synchronous commits) are
  // put on the file when a client selects it.
  std::string error;
  sqlite3 *made = nullptr;
  ASSERT_EQ(sqlite3_open(dbPath.c_str(), &made), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(made, "CREATE TABLE t (id int, pad char(200))", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(made);
  testsrv::useServer(srv);

  unsigned used = seed ? seed : (unsigned)time(nullptr);
  std::mt19937 random(used);
  SCOPED_TRACE("--seed " + std::to_string(used));
  std::set<long long> acknowledged;
  long long next = 1;
  for (int cycle = 0; cycle < cycles; cycle++) {
    if (!srv.running()) {
      ASSERT_TRUE(srv.start()) << "cycle " << cycle << srv.log();
    }
    // The writer tells when its first insert was answered or it gave up;
    // the kill comes at a random moment after that.
    std::atomic<bool> started{false};
    std::vector<long long> acked;
    long long first = next;
    std::thread writer([&] {
      int sock = msqlConnect(nullptr);
      if (sock >= 0 && msqlSelectDB(sock, "dur") == 0) {
        std::string pad(200, 'd');
        for (long long id = first;; id++) {
          std::string sql = "insert into t (id, pad) values (" +
                            std::to_string(id) + ", '" + pad + "')";
          if (msqlQuery(sock, sql.c_str()) != 1) break;
          acked.push_back(id);
          started = true;
        }
      }
      started = true;
      if (sock >= 0) msqlClose(sock);
    });
    for (int waited = 0; !started && waited < 10000; waited++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 100)(random)));
    srv.kill9();
    writer.join();
    ASSERT_FALSE(acked.empty()) << "cycle " << cycle << ": no insert answered\n"
                                << srv.log();
    acknowledged.insert(acked.begin(), acked.end());
    next = acked.back() + 2; // the one in flight may or may not be there

    std::vector<std::string> check = direct(dbPath, "PRAGMA integrity_check", &error);
    ASSERT_TRUE(error.empty()) << "cycle " << cycle << ": " << error;
    ASSERT_EQ(check, std::vector<std::string>{"ok"}) << "cycle " << cycle;
    std::set<long long> stored;
    for (const std::string &v : direct(dbPath, "SELECT id FROM t", &error))
      stored.insert(atoll(v.c_str()));
    ASSERT_TRUE(error.empty()) << error;
    size_t lost = 0;
    for (long long id : acknowledged)
      if (!stored.count(id)) lost++;
    ASSERT_EQ(lost, 0u) << "cycle " << cycle << ": " << lost << " of "
                        << acknowledged.size() << " acknowledged rows lost";
  }
  printf("%d kills, %zu acknowledged rows, none lost, integrity ok\n", cycles,
         acknowledged.size());
}

} // namespace

int main(int argc, char **argv) {
  // Our own options first; the rest is GoogleTest's.
  std::vector<char *> rest = {argv[0]};
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--cycles") == 0 && i + 1 < argc)
      cycles = atoi(argv[++i]);
    else if (strcmp(argv[i], "--seed") == 0 && i + 1 < argc)
      seed = (unsigned)strtoul(argv[++i], nullptr, 10);
    else
      rest.push_back(argv[i]);
  }
  int n = (int)rest.size();
  rest.push_back(nullptr);
  ::testing::InitGoogleTest(&n, rest.data());
  return RUN_ALL_TESTS();
}
