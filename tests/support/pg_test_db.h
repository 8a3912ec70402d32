// pg_test_db.h - a fresh PostgreSQL database for one test, in the private
// cluster that the CTest fixture PgCluster starts (tests/pg/pg_cluster.sh).
//
//   testpg::Database db;                    // CREATE DATABASE t_<pid>_<n>
//   if (!db.available()) GTEST_SKIP() << db.why();
//   settings.pgConninfo = db.conninfo();    // or the server's pg_conninfo
//
// The cluster's state file is named by URLSTAT_PG_STATE (CTest sets it for
// the PostgreSQL variants), else by the build's default.  The database
// is SQL_ASCII with the C collation, as docs/postgresql.md asks of one that
// urlstatd uses, and is dropped (its sessions ended first) when the object
// is destroyed.
//
// Every function runs on the calling thread; nothing is shared.
#ifndef TESTS_SUPPORT_PG_TEST_DB_H
#define TESTS_SUPPORT_PG_TEST_DB_H

#include <string>

namespace testpg {

// What the state file says: false (with the reason) when the cluster is
// not there.
bool clusterAvailable(std::string *why);
// The cluster's maintenance conninfo (database postgres), "" without one.
std::string clusterConninfo();
// The state file's value of key, "" when it has none.
std::string clusterValue(const std::string &key);
// True when the suites run on PostgreSQL (URLSTAT_BACKEND=postgresql).
bool backendIsPostgresql();
// Runs sql on a connection of its own to conninfo; "" on success, else
// PostgreSQL's message.  With out, the first value of the result.
std::string execOn(const std::string &conninfo, const std::string &sql,
                   std::string *out = nullptr);

class Database {
 public:
  Database();
  ~Database();
  Database(const Database &) = delete;
  Database &operator=(const Database &) = delete;

  bool available() const { return !name_.empty(); }
  const std::string &why() const { return why_; }
  const std::string &name() const { return name_; }
  // libpq's connection string of the database.
  std::string conninfo() const;
  // Runs sql on the database (a test's own look at it); "" on success,
  // else PostgreSQL's message.  With out, the first value of the result.
  std::string exec(const std::string &sql, std::string *out = nullptr) const;

 private:
  std::string name_, why_;
};

} // namespace testpg

#endif // TESTS_SUPPORT_PG_TEST_DB_H
