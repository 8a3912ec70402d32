// storage.h - the engine boundary: what the request handlers need from a
// storage engine, and the engine that general/backend chooses.
//
// An engine answers every request that reaches the data, each handler
// sending its whole reply as the request table asks (requests.h):
// selecting a database (request 2); running one statement of the dialect
// with its streamed reply (3), the explicit transactions and the
// sequences among them; the catalog lists (4, 5, 6, 11, 13); the
// statistics with the databases' sizes (12); and the administration of
// databases (7, 8, 14, 15).  It also ends what it keeps for a client when
// the connection closes.  Everything else, the access rules, read_only,
// the request loop's checks, the logs and the limits, is the server's
// own and the same for every engine.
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

#include <string>

struct ClientConn;

struct StorageEngine {
  const char *name; // as general/backend names it
  bool (*selectDatabase)(ClientConn *conn, const std::string &name);
  bool (*runStatement)(ClientConn *conn, const std::string &text);
  // The client has gone: its database closed, its transaction rolled back.
  void (*closeClient)(ClientConn *conn);
  bool (*listDatabases)(ClientConn *conn);
  bool (*listTables)(ClientConn *conn);
  bool (*listFields)(ClientConn *conn, const std::string &table);
  bool (*listIndex)(ClientConn *conn, const std::string &table,
                    const std::string &index);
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
