// storage.h - the engine boundary: what the request handlers need from a
// storage engine, and the engine that general/backend chooses.
//
// An engine answers every request that reaches the data, each handler
// sending its whole reply as the request table asks (requests.h), once
// the statement path (statement.h) has made the checks that every engine
// needs: selecting a database (request 2); running one statement of the
// dialect, bound, with its streamed reply (3), the sequences among them,
// and beginning and ending explicit transactions; the catalog lists (4,
// 5, 6, 11, 13); the
// statistics with the databases' sizes (12); and the administration of
// databases (7, 8, 14, 15).  It also ends what it keeps for a client when
// the connection closes.  Everything else, the access rules, read_only,
// the request loop's checks, the logs and the limits, is the server's
// own and the same for every engine: no handler here checks access or
// read_only, which statement.h has done before it is called.
//
//   sqlite      one SQLite file per database in db_dir (engine.h,
//               catalog.h, admin.h): the default, on one machine;
//   postgresql  one schema per database in the PostgreSQL database that
//               pg_conninfo names (pgengine.h), for several front ends
//               over one PostgreSQL; built when libpq is there.
//
// Threading: main chooses the engine once, before any client thread
// starts (useStorage); after that every thread only reads it.  The
// handlers' own rules are their engine's.
#ifndef SERVER_STORAGE_H
#define SERVER_STORAGE_H

#include <memory>
#include <string>

#include "client_conn.h"

namespace sqlx {
struct Translation;
struct Bound;
class CatalogView;
}

struct StorageEngine {
  const char *name; // as general/backend names it
  bool (*selectDatabase)(ClientConn *conn, const std::string &name);
  // Request 3, text parsed into tr (which may be taken apart), in two
  // steps around the binder (bind.h), which statement.h runs between them:
  // beginStatement readies the engine for tr and gives the view of the
  // database's catalog that the binder reads, or null once it has answered
  // the request itself (a sequence, a refusal; *result then what the
  // request returns); runBound runs tr as bound.
  std::unique_ptr<sqlx::CatalogView> (*beginStatement)(ClientConn *conn,
                                                       const std::string &text,
                                                       sqlx::Translation &tr,
                                                       bool *result);
  bool (*runBound)(ClientConn *conn, const std::string &text, sqlx::Translation &tr,
                   sqlx::Bound &bound, sqlx::CatalogView &cat);
  // Explicit transactions, whose rules statement.h keeps: the state of
  // conn's, beginning one, ending the open one (commit or rollback) or the
  // lost one; false with the reason.  Called once beginStatement readied
  // the engine.
  TransactionState (*transactionState)(ClientConn *conn);
  bool (*beginTransaction)(ClientConn *conn, std::string *why);
  bool (*endTransaction)(ClientConn *conn, bool commit, std::string *why);
  // Runs text again as a select kept in its words, without a parse (the
  // connection's cache, nothing of the database looked at), once mayRead
  // allows it (which sends the refusal otherwise, *result what to return).
  // *kept false, and nothing sent, when none is kept for text.  Null for
  // an engine that keeps none.
  bool (*runKeptSelect)(ClientConn *conn, const std::string &text,
                        bool (*mayRead)(ClientConn *conn, bool *result), bool *kept);
  // The client has gone: its database closed, its transaction rolled back.
  void (*closeClient)(ClientConn *conn);
  bool (*listDatabases)(ClientConn *conn);
  // The view of the current database's catalog (bind.h) for a catalog
  // request, or null once the engine has answered it (*result then what
  // the request returns).
  std::unique_ptr<sqlx::CatalogView> (*catalogView)(ClientConn *conn, bool *result);
  bool (*sequenceInfo)(ClientConn *conn, const std::string &table);
  bool (*serverStats)(ClientConn *conn);
  bool (*createDatabase)(ClientConn *conn, const std::string &name);
  bool (*dropDatabase)(ClientConn *conn, const std::string &name);
  bool (*moveDatabase)(ClientConn *conn, const std::string &from,
                       const std::string &to);
  bool (*copyDatabase)(ClientConn *conn, const std::string &from,
                       const std::string &to);
};

// The engine that backend names, or null with the reason (an unknown
// name, or postgresql in a build without libpq).
const StorageEngine *findStorage(const std::string &backend, std::string *why);
// The engine in force: SQLite's until main chooses.
const StorageEngine &storage();
void useStorage(const StorageEngine *engine);
bool storageIsPostgresql();

// Readies the databases of the postgresql engine before the server
// serves: its schema on PostgreSQL and, with initSample or initSchema,
// urlDB (the sample, or the url schema without rows) unless it exists.
// False, having logged why.
bool preparePostgresql(bool initSample, bool initSchema);
// Where the engine in force keeps the databases, for the start-up line:
// "in <db_dir>", or "on PostgreSQL (<pg_conninfo, its password masked>)".
std::string storagePlace();

#endif // SERVER_STORAGE_H
