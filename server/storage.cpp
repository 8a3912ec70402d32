// storage.cpp - see storage.h.
#include "storage.h"

#include "admin.h"
#include "bind.h"
#include "catalog.h"
#include "client_conn.h"
#include "database.h"
#include "engine.h"
#include "framing.h"
#include "log.h"
#include "pgengine.h"
#include "settings.h"
#if URLSTATD_WITH_PG
#include "pgsession.h"
#endif
#include "sample.h"

#include <string.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// Holds one table of function pointers per storage engine and the pointer that says which table is
// in force. A caller looks an engine up by name with findStorage, hands the result to useStorage,
// and from then on every request goes through the table that storage() returns. The initialisers
// are positional, so their order must match the members of StorageEngine. preparePostgresql
// readies the PostgreSQL side before serving, and a build without libpq leaves that table and its
// adapters out altogether.
const StorageEngine kSqlite = {
    "sqlite",        selectDatabase, beginStatement, runBound,
    transactionState, beginClientTransaction, endClientTransaction, runKeptSelect,
    closeDatabase,
    listDatabases,   catalogView,
    sequenceInfo,    serverStats,    createDatabase, dropDatabase,
    moveDatabase,    copyDatabase};

#if URLSTATD_WITH_PG
void pgCloseClient(ClientConn *conn) {
  pgEndSession(conn);
}

// The sizes are essential, so failing to get them turns the whole reply into an error. Replication
// is extra: its failure only replaces the lines reported for it.
bool pgServerStats(ClientConn *conn) {
  std::vector<std::pair<std::string, long long>> sizes;
  std::string why;
  if (!pgDatabaseSizes(conn, &sizes, &why)) return sendError(conn->out, why);
  std::vector<std::string> replication;
  if (!pgReplicationStatus(&replication, &why))
    replication = {"Replication: unknown (" + why + ")"};
  return sendServerStats(conn, sizes, "on disk", replication);
}

// The null entry is runKeptSelect: this engine keeps no selects, so a caller has to test that
// pointer before calling it.
const StorageEngine kPostgresql = {
    "postgresql",     pgSelectDatabase, pgBeginStatement, pgRunBound,
    pgTransactionState, pgBeginTransaction, pgEndTransaction, nullptr,
    pgCloseClient,
    pgListDatabases,  pgCatalogView,
    pgSequenceInfo,   pgServerStats,    pgCreateDatabase, pgDropDatabase,
    pgMoveDatabase,   pgCopyDatabase};
#endif

// Starting at the SQLite table means storage() has something to dereference before any choice is
// made. useStorage doesn't test its argument, so a null from findStorage must not be passed on.
const StorageEngine *inForce = &kSqlite;

} // namespace

const StorageEngine *findStorage(const std::string &backend, std::string *why) {
  if (backend == "sqlite") return &kSqlite;
#if URLSTATD_WITH_PG
  if (backend == "postgresql") return &kPostgresql;
#else
  if (backend == "postgresql") {
    *why = "backend postgresql: this urlstatd was built without libpq (install "
           "libpq-dev and build again)";
    return nullptr;
  }
#endif
  *why = "backend must be sqlite or postgresql, not '" + backend + "'";
  return nullptr;
}

const StorageEngine &storage() { return *inForce; }

void useStorage(const StorageEngine *engine) { inForce = engine; }

// Compares the name, not the address, because kPostgresql doesn't exist in a build without libpq.
bool storageIsPostgresql() { return strcmp(inForce->name, "postgresql") == 0; }

bool preparePostgresql(bool initSample, bool initSchema) {
#if URLSTATD_WITH_PG
  std::string why;
  if (!pgConfigureSessions(&why)) {
    logLine(nullptr, "%s", why.c_str());
    return false;
  }
  // Must come before pgPrepareServer and the creation of urlDB, which a front end that writes
  // nothing has to skip.
  if (pgReadOnlyFrontEnd()) {
    // It writes nothing: the schema and the sample are the primary's.
    if (!pgCheckReadOnlyHost(&why)) {
      logLine(nullptr, "%s", why.c_str());
      return false;
    }
    if (initSample) logLine(nullptr, "read-only front end: --init-sample makes no database");
    return true;
  }
  if (!pgPrepareServer(&why)) {
    logLine(nullptr, "%s", why.c_str());
    return false;
  }
  bool existed = false;
  // When both flags are set the sample wins, and this branch is skipped.
  if (initSchema && !initSample) {
    if (!pgCreateFilledDatabase("urlDB", schemaStatements(), &existed, &why)) {
      logLine(nullptr, "can't create database urlDB: %s", why.c_str());
      return false;
    }
    logLine(nullptr, existed ? "database urlDB exists; left as it is"
                             : "created database urlDB with the url schema");
    return true;
  }
  if (!initSample) return true;
  std::vector<std::string> sample = sampleStatements();
  if (!pgCreateFilledDatabase("urlDB", sample, &existed, &why)) {
    logLine(nullptr, "can't create sample database: %s", why.c_str());
    return false;
  }
  if (existed)
    logLine(nullptr, "sample database urlDB exists; left as it is");
  else
    logLine(nullptr, "created sample database urlDB (%zu rows)",
            (size_t)std::count_if(sample.begin(), sample.end(), [](const std::string &st) {
              // Counts the statements that begin with "insert ", so the logged number is rows only
              // while each sample insert adds a single row.
              return st.compare(0, 7, "insert ") == 0;
            }));
  return true;
#else
  (void)initSample;
  (void)initSchema;
  return false;
#endif
}

std::string storagePlace() {
#if URLSTATD_WITH_PG
  if (storageIsPostgresql())
    return "on PostgreSQL (" + redactedConninfo(settings.pgConninfo) + ")";
#endif
  return "in " + settings.dbDir;
}
