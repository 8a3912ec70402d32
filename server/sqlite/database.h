// database.h - a client's SQLite connection: opening a database with the
// server's safety settings, closing it, the server's own (internal)
// statements on it, and what they look up in its schema.
//
// Threading: a ClientConn's database connection belongs to that
// connection's thread (it is opened without SQLite's own mutexes); only
// that thread calls these functions with it.  closeDatabase takes the
// database registry's lock; closeDatabaseLocked is for a caller that holds
// it.  No other function here takes or needs a lock.
//
// Memory: each connection keeps at most sqlite_cache_size KiB of pages,
// and SQLite as a whole at most sqlite_heap_limit MiB (main sets that
// once with setDatabaseMemoryLimits; sqlite_heap.h counts it): past a
// quarter of the limit the caches stop growing and reuse their pages,
// and beyond the limit a statement fails with "out of memory" rather
// than the server growing.
//
// Ownership: openDatabase hands the caller a connection that it closes
// with sqlite3_close_v2, or stores in conn->db, which closeDatabase closes.
//
// Time limit: a statement of a client runs under the clock of its thread
// (startStatementClock); once the clock has run out, SQLite's progress
// handler and the pattern functions stop the statement, which then fails
// with SQLITE_INTERRUPT and statementTimedOut() tells why.  The clock is
// the calling thread's own, as the connection is.
//
// Safety: whatever SQL text a client's statement reaches SQLite with, the
// authorizer lets through only plain selects, writes and table and index
// definitions (no writes at all when system/read_only is set), and the
// connection can't attach, load extensions, run triggers or views, or
// reach beyond its file.  Internal statements run with conn->internal set,
// which lifts those restrictions for the server's own queries.
#ifndef SERVER_DATABASE_H
#define SERVER_DATABASE_H

#include <chrono>
#include <set>
#include <string>

#include "registry.h"
#include "sqlite_stmt.h"

struct ClientConn;

// Puts sqlite_heap_limit in force for the whole process (main, before
// any database is opened).
void setDatabaseMemoryLimits();
// Gives back what conn's database keeps cached (after a large select).
void releaseDatabaseMemory(ClientConn *conn);

// Opens the database name (created when create is set; otherwise it must
// exist as a regular file) with the server's safety settings; statements
// on it are authorized as owner's (null: as nobody's, for administration).
// The file is opened through the VFS named vfs (null: SQLite's default).
// Returns null with a reason in *error.
sqlite3 *openDatabase(const std::string &name, bool create,
                      ClientConn *owner, std::string *error,
                      const char *vfs = nullptr);
// Closes conn's database, if any, and releases its use in the registry
// (taking the registry's lock); conn has no database afterwards.  The file
// is closed outside the lock: the last close of a database folds its
// write-ahead log in, which may take a while.
void closeDatabase(ClientConn *conn) EXCLUDES(databaseRegistry);
// closeDatabase for a caller that holds the registry's lock.
void closeDatabaseLocked(ClientConn *conn) REQUIRES(databaseRegistry);

// The server's own statement on conn's database, prepared and stepped
// with the client's restrictions lifted (conn->internal).  Not ok() on
// failure or without a database.
Statement internalStatement(ClientConn *c, const std::string &sql);

// SQLite's NOCASE collation function (the connections of openDatabase
// use it in SQLite's place): the same order, compared faster.
int nocaseCompare(void *unused, int n1, const void *key1, int n2,
                  const void *key2);

// Type code and length of a declared column type: the dialect's own
// (values.h), else char with the length in parentheses, if any.
void columnTypeOf(const char *decl, int *type, int *length);

// From now on, statements on this thread may run for seconds (0: without
// a limit) until stopStatementClock.
void startStatementClock(int seconds);
void stopStatementClock();
// True when the clock ran out and stopped a statement since it started.
bool statementTimedOut();
// The deadline of this thread's clock (time_point::max() when it has
// none), and a clock started with a deadline of its own: a statement run
// for another thread's client keeps that client's deadline.
std::chrono::steady_clock::time_point statementDeadlineNow();
void startStatementClockUntil(std::chrono::steady_clock::time_point deadline);
// Records that this thread's statement was stopped by its clock although
// another thread ran it (statementTimedOut() is true from now on).
void markStatementTimedOut();
// A count of the changes of database's schema that this server made
// (tables and indexes created or dropped, tables converted): what a
// connection read of the schema holds while the count is the same.
// Changes made by other programs on the file are not counted (SQLite
// still prepares statements again after them).  Takes a lock of this
// module's own for a moment.
unsigned long long schemaGeneration(const std::string &database);
void schemaChanged(const std::string &database);

// The stored name of a client's table (names compare without regard to
// case, as SQLite does), or "" when there is none or the name is not one
// a client may look up.
std::string findTable(ClientConn *c, const std::string &table);
// The table that index belongs to (compared without regard to case), or
// "" when there is no such index.
std::string tableOfIndex(ClientConn *c, const std::string &index);

#endif // SERVER_DATABASE_H
