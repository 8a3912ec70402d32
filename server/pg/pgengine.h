// pgengine.h - the PostgreSQL engine (backend = postgresql): every request
// that touches a database, answered from PostgreSQL with the replies, the
// checks and the texts of the SQLite engine.
//
// The engine boundary.  What the request handlers need from an engine is
// the set of functions below, one per request that reaches the data, each
// with the signature and the whole reply of its SQLite counterpart
// (engine.h, catalog.h, admin.h): selecting a database, running a
// statement of the dialect with its streamed reply (and within it the
// explicit transactions and the sequences), the catalog lists, the sizes
// for the statistics, and the administration of databases.  The access
// rules, read_only and the request table's checks are the server's own
// and run before (statement.h), as on SQLite.  Everything an engine keeps for a client
// (its connection, the selected database, an open transaction) is the
// connection's engine session (client_conn.h) and ends with pgEndSession.
//
// Layout and translation: pgsql.h.  Each client connection has a
// PostgreSQL session of its own (pgsession.h), opened at its first request
// that needs one.
//
// Several front ends over one PostgreSQL: what SQLite's engine decides
// within one process is decided in PostgreSQL, so that it holds across
// them all:
//   - a selected database is held by a session-level shared advisory lock
//     (key: the database's name), which drop and move try to take
//     exclusively: "in use by another client" wherever that client is;
//   - "begin" takes the database's write lock (an exclusive transaction
//     advisory lock) and SHARE ROW EXCLUSIVE on each of its tables, which
//     a write of rows waits for (its table's ROW EXCLUSIVE, which
//     PostgreSQL takes on its own), and a sequence's write for the write
//     lock shared; so an explicit transaction holds off every other write
//     from begin to its end as BEGIN IMMEDIATE does, and a definition
//     outside one, which takes the same, waits for every write in flight;
//     a write that waits longer than 10 s is answered "Database busy, try
//     again";
//   - create, copy and move are single transactions: a database is there
//     whole or not at all, and a copy is one snapshot.
//
// Durability: a write is answered once PostgreSQL has committed it.  A
// PostgreSQL that goes away or refuses gives the request in hand "-1:"
// with the reason; the session connects again at the next request, takes
// its database's lock again, and an explicit transaction that was open is
// gone (rolled back), which the next statement of it is told.
//
// Threading: each function runs on conn's thread with conn's session;
// nothing is shared between clients in this process, no lock is taken.
//
// Errors: as the SQLite engine's: a -1 reply with the reason; false only
// when the client went away.
#ifndef SERVER_PGENGINE_H
#define SERVER_PGENGINE_H

#include <memory>
#include <string>

#include "client_conn.h"
#include <utility>
#include <vector>

struct ClientConn;
namespace sqlx {
struct Translation;
struct Bound;
class CatalogView;
}

// True when this server was built with the PostgreSQL engine.
bool pgEngineBuilt();
// Connects once (main, before serving) and makes the server's own schema
// unless another front end has.  False with the reason.
bool pgPrepareServer(std::string *why);
// Creates database name with the statements of the dialect in it, unless
// it exists (the sample database).  False with the reason.
bool pgCreateFilledDatabase(const std::string &name,
                            const std::vector<std::string> &statements,
                            bool *existed, std::string *why);

// The checks of statement.h come before each of these.
bool pgSelectDatabase(ClientConn *conn, const std::string &name);
// Request 3 in the steps of storage.h: the session readied for tr (and
// the sequences run), then tr run as bound.
std::unique_ptr<sqlx::CatalogView> pgBeginStatement(ClientConn *conn,
                                                    const std::string &text,
                                                    sqlx::Translation &tr, bool *result);
bool pgRunBound(ClientConn *conn, const std::string &text, sqlx::Translation &tr,
                sqlx::Bound &bound, sqlx::CatalogView &cat);
// The explicit transactions of storage.h; begin takes the write lock.
TransactionState pgTransactionState(ClientConn *conn);
bool pgBeginTransaction(ClientConn *conn, std::string *why);
bool pgEndTransaction(ClientConn *conn, bool commit, std::string *why);
// Ends conn's use of its database (a transaction still open is rolled
// back) and its session.
void pgCloseDatabase(ClientConn *conn);
// Ends conn's PostgreSQL session (its client has gone).
void pgEndSession(ClientConn *conn);

bool pgListDatabases(ClientConn *conn);
// The view of conn's database's catalog, for the catalog requests.
std::unique_ptr<sqlx::CatalogView> pgCatalogView(ClientConn *conn, bool *result);
bool pgSequenceInfo(ClientConn *conn, const std::string &table);
// The databases conn may read with their sizes in bytes, for the
// statistics; false with the reason when PostgreSQL can't be asked.
bool pgDatabaseSizes(ClientConn *conn,
                     std::vector<std::pair<std::string, long long>> *out,
                     std::string *why);

bool pgCreateDatabase(ClientConn *conn, const std::string &name);
bool pgDropDatabase(ClientConn *conn, const std::string &name);
bool pgMoveDatabase(ClientConn *conn, const std::string &from,
                    const std::string &to);
bool pgCopyDatabase(ClientConn *conn, const std::string &from,
                    const std::string &to);

#endif // SERVER_PGENGINE_H
