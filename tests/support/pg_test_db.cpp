// pg_test_db.cpp - see pg_test_db.h.
#include "pg_test_db.h"

#include <libpq-fe.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#ifndef URLSTAT_PG_STATE_DEFAULT
#error "URLSTAT_PG_STATE_DEFAULT must name the cluster's state file"
#endif

namespace testpg {

namespace {

// Creates and drops a throwaway PostgreSQL database per object, finding the cluster through a text
// file of key=value lines. That file is opened afresh for each lookup, so no value is cached
// between calls. The constructor runs CREATE DATABASE over the cluster's maintenance connection
// and sets name_ only once that has worked; available() and the destructor both go by it. Each SQL
// call opens and closes a connection of its own.
std::string statePath() {
  const char *env = getenv("URLSTAT_PG_STATE");
  return env && *env ? env : URLSTAT_PG_STATE_DEFAULT;
}

// Tells apart the databases of one process; the process id in the name tells apart test processes
// that use the cluster at the same time.
std::atomic<int> counter{0};

} // namespace

std::string execOn(const std::string &conninfo, const std::string &sql, std::string *out) {
  PGconn *c = PQconnectdb(conninfo.c_str());
  std::string error;
  if (PQstatus(c) != CONNECTION_OK) {
    // The text belongs to the connection, so it is copied into error before PQfinish frees it.
    error = PQerrorMessage(c);
  } else {
    PGresult *r = PQexec(c, sql.c_str());
    ExecStatusType s = PQresultStatus(r);
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK)
      error = PQresultErrorMessage(r);
    else if (out && PQntuples(r) > 0 && PQnfields(r) > 0)
      *out = PQgetvalue(r, 0, 0);
    PQclear(r);
  }
  PQfinish(c);
  return error;
}

std::string clusterValue(const std::string &key) {
  std::ifstream in(statePath());
  // Comparing key.size() + 1 characters takes in the '=', so the key "port" matches "port=1" but
  // not "ports=1". The first matching line wins.
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
  return "";
}

bool clusterAvailable(std::string *why) {
  std::ifstream in(statePath());
  if (!in) {
    *why = "no PostgreSQL cluster (" + statePath() +
           " is missing: run the tests through CTest, whose PgCluster fixture starts it)";
    return false;
  }
  if (clusterValue("available") != "1") {
    *why = clusterValue("reason");
    return false;
  }
  return true;
}

std::string clusterConninfo() { return clusterValue("conninfo"); }

bool backendIsPostgresql() {
  const char *b = getenv("URLSTAT_BACKEND");
  return b && strcmp(b, "postgresql") == 0;
}

Database::Database() {
  if (!clusterAvailable(&why_)) return;
  std::string name = "t_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  std::string error = execOn(clusterConninfo(),
                          "CREATE DATABASE " + name +
                              " TEMPLATE template0 ENCODING 'SQL_ASCII' LC_COLLATE 'C' "
                              "LC_CTYPE 'C'",
                          nullptr);
  if (!error.empty()) {
    why_ = "can't create a database: " + error;
    return;
  }
  name_ = name;
}

Database::~Database() {
  if (name_.empty()) return;
  execOn(clusterConninfo(), "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)", nullptr);
}

std::string Database::conninfo() const {
  return "host=" + clusterValue("socket") + " port=" + clusterValue("port") +
         " user=" + clusterValue("user") + " dbname=" + name_;
}

std::string Database::exec(const std::string &sql, std::string *out) const {
  return execOn(conninfo(), sql, out);
}

} // namespace testpg
