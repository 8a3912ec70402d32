// A failed sync is fatal: with one sync of a database's files failing as a
// failed writeback does (sync_fault_shim.c, which also loses what that
// sync did not write), clients that insert at the same time must never be
// told that a write succeeded which the server then loses, nor that one
// failed which it then keeps, unless they were told its outcome is
// unknown; and the server must say so once in its log and stop with the
// status a service manager restarts.
#include "stress_helpers.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using stress::RawClient;
using stress::myName;

// The exit status after a failed sync (walsync.h).
const int kStorageFailureExit = 75;
const int kClients = 4;
const long long kMostPerClient = 20000;

// The ids of t in the database file (the server is down).
std::set<long long> storedIds(const std::string &path, std::string *error) {
  std::set<long long> ids;
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    *error = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return ids;
  }
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT id FROM t", -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) ids.insert(sqlite3_column_int64(st, 0));
  } else {
    *error = sqlite3_errmsg(db);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return ids;
}

// What the clients were told, by id.
struct Told {
  std::mutex m;
  std::set<long long> acked, failed, unknown;
  std::vector<std::string> failures; // the reasons of failed, for the message
};

// One client inserting rows of its own until it is told anything but
// success (or the connection ends, which leaves its last write unknown):
// each row alone, through the group commit, or with inTransactions two
// rows in an explicit transaction, which commits on the client's own
// connection.
void insertUntilRefused(const std::string &socket, int client, bool inTransactions,
                        Told *told) {
  RawClient c = RawClient::toUnix(socket);
  if (!c.loginTo(myName(), "dur")) return;
  std::string pad(200, 'p');
  auto insert = [&](long long id) {
    c.sendPacket("3:insert into t (id, pad) values (" + std::to_string(id) + ", '" +
                 pad + "')\n");
    return c.readPacket(10000);
  };
  for (long long i = 0; i < kMostPerClient; i += 2) {
    std::vector<long long> ids = {client * kMostPerClient + i};
    std::string reply;
    if (!inTransactions) {
      reply = insert(ids[0]);
      if (reply == "1:\n") reply = "ok";
    } else {
      ids.push_back(ids[0] + 1);
      c.sendPacket("3:begin\n");
      reply = c.readPacket(10000);
      for (long long id : ids)
        if (reply == "0:\n" && insert(id) != "1:\n") reply = "insert failed";
      if (reply == "0:\n") {
        c.sendPacket("3:commit\n");
        reply = c.readPacket(10000);
        if (reply == "0:\n") reply = "ok";
      }
    }
    std::lock_guard<std::mutex> lock(told->m);
    if (reply == "ok") {
      told->acked.insert(ids.begin(), ids.end());
      continue;
    }
    if (reply.rfind("-1:Outcome unknown", 0) == 0 || reply[0] == '<' ||
        reply == "insert failed") {
      told->unknown.insert(ids.begin(), ids.end());
    } else {
      told->failed.insert(ids.begin(), ids.end());
      told->failures.push_back(reply);
    }
    return;
  }
}

struct SyncFailureTest : ::testing::TestWithParam<std::pair<const char *, int>> {};

TEST_P(SyncFailureTest, NothingAcknowledgedIsLostAndNothingRefusedIsKept) {
  const char *suffix = GetParam().first;
  int at = GetParam().second;
  testsrv::ServerOptions o;
  o.initSample = false;
  testsrv::TestServer srv(o);
  const std::string dbPath = srv.dbDir() + "/dur.db";
  ASSERT_TRUE(srv.start()) << srv.log();
  sqlite3 *made = nullptr;
  ASSERT_EQ(sqlite3_open(dbPath.c_str(), &made), SQLITE_OK);
  // Already in write-ahead mode, so that only checkpoints sync the file.
  ASSERT_EQ(sqlite3_exec(made,
                         "PRAGMA journal_mode=WAL; "
                         "CREATE TABLE t (id int, pad char(200))",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(made);
  {
    // The server puts its own form on the table when first used: done
    // now, before the fault is armed.
    RawClient c = RawClient::toUnix(srv.socketPath());
    ASSERT_TRUE(c.loginTo(myName(), "dur"));
    c.sendPacket("3:insert into t (id, pad) values (-1, 'first')\n");
    ASSERT_EQ(c.readPacket(), "1:\n");
  }
  srv.stop();

  setenv("LD_PRELOAD", SYNC_FAULT_SHIM, 1);
  setenv("URLSTAT_FAULT_SUFFIX", suffix, 1);
  setenv("URLSTAT_FAULT_AT", std::to_string(at).c_str(), 1);
  bool started = srv.start();
  unsetenv("LD_PRELOAD");
  ASSERT_TRUE(started) << srv.log();

  Told told;
  std::vector<std::thread> clients;
  for (int k = 0; k < kClients; k++)
    clients.emplace_back(insertUntilRefused, srv.socketPath(), k, k == 0, &told);
  for (std::thread &t : clients) t.join();

  int status = srv.waitExit(15000);
  ASSERT_TRUE(status != -1 && WIFEXITED(status)) << "still running\n" << srv.log();
  EXPECT_EQ(WEXITSTATUS(status), kStorageFailureExit) << srv.log();
  std::string log = srv.log();
  EXPECT_EQ(stress::occurrences(log, "storage failure: database dur: sync of "), 1u) << log;
  std::string file = std::string(suffix[0] == '-' ? "dur.db" : "dur") + suffix;
  EXPECT_NE(log.find("/" + file + " failed: errno 5 "),
            std::string::npos)
      << log;
  EXPECT_FALSE(told.unknown.empty()) << "no write was told its outcome is unknown";

  // Restarted on what is on disk: recovery decides.
  ASSERT_TRUE(srv.start()) << srv.log();
  srv.stop();
  std::string error;
  std::set<long long> stored = storedIds(dbPath, &error);
  ASSERT_TRUE(error.empty()) << error;
  size_t lost = 0, kept = 0;
  for (long long id : told.acked) lost += !stored.count(id);
  for (long long id : told.failed) kept += stored.count(id);
  EXPECT_EQ(lost, 0u) << lost << " of " << told.acked.size()
                      << " acknowledged rows lost";
  EXPECT_EQ(kept, 0u) << kept << " rows told failed are there: "
                      << (told.failures.empty() ? "" : told.failures[0]);
}

// The log's first sync, a later commit's, one well into the run, and the
// database file's, which only a checkpoint syncs.
INSTANTIATE_TEST_SUITE_P(
    Points, SyncFailureTest,
    ::testing::Values(std::make_pair("-wal", 1), std::make_pair("-wal", 3),
                      std::make_pair("-wal", 60), std::make_pair(".db", 1)),
    [](const ::testing::TestParamInfo<std::pair<const char *, int>> &point) {
      std::string file = point.param.first[0] == '-' ? "Log" : "Database";
      return file + "Sync" + std::to_string(point.param.second);
    });

} // namespace
