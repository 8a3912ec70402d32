// engine.h - the statement runner: selecting a database (request 2) and
// running one statement of the dialect with its whole reply (request 3).
//
// Threading: on conn's thread, with conn's database.  selectDatabase takes
// the database registry's lock for a moment (the caller must not hold
// it); beginStatement and runBound take no lock.
//
// Types: every value of a statement is checked against its column's
// declared type (columns.h) and bound in the form that type keeps
// (values.h) before SQLite sees it; a select shows each value as its type
// says.  Create and drop table change the table and its declared types in
// one transaction.
//
// Time limit: a statement runs under the clock of system/query_timeout
// (database.h); one that runs out is answered "Statement cancelled: it ran
// longer than query_timeout (N s)", and SQLite has rolled back what it
// changed.
//
// Errors: a refused or failed statement is answered with a -1 reply and
// its reason; the result is false only when the client went away.
//
// Transactions: "begin", "commit" and "rollback" run an explicit
// transaction on the client's own SQLite connection, begun with BEGIN
// IMMEDIATE (transaction.h), so it holds the write lock until it ends;
// every statement inside one runs on that connection.  An insert, update
// or delete outside one goes to its database's writer (writer.h), which
// commits it with the other clients' writes of the moment; selects and
// table and index definitions run on the client's connection and commit
// by themselves.
//
// Caches: each connection keeps its most recent statements prepared
// (keyed by their SQLite text, in which every literal is a parameter) and
// the columns of the tables they named, for as long as the database's
// schema generation (database.h) stays the same.  A kept select also
// keeps the last request text that came to it when that is short (up to
// 1 KiB), translated and typed, so that the same text again goes straight
// to SQLite.
#ifndef SERVER_ENGINE_H
#define SERVER_ENGINE_H

#include <memory>
#include <string>

#include "client_conn.h"

struct ClientConn;

namespace sqlx {
struct Translation;
struct Bound;
class CatalogView;
}

// Request 2: makes name conn's current database, or answers -1.  Tables
// made before the types were kept are converted first (convertOldTables).
// The name is valid and conn may read it (statement.h).
bool selectDatabase(ClientConn *conn, const std::string &name);
// Request 3, on conn's current database (the request loop has checked that
// there is one, logged the statement and counted it; statement.h has
// parsed text into tr and checked it against the access rules and
// read_only), in the steps of storage.h: beginStatement runs the
// sequences, or gives the view of the
// database's catalog that the binder reads; runBound runs tr as bound and
// sends its whole reply: the row count of a write, or a select's header,
// rows and field descriptions.
std::unique_ptr<sqlx::CatalogView> beginStatement(ClientConn *conn,
                                                  const std::string &text,
                                                  sqlx::Translation &tr, bool *result);
bool runBound(ClientConn *conn, const std::string &text, sqlx::Translation &tr,
              sqlx::Bound &bound, sqlx::CatalogView &cat);
// The view of conn's database's catalog, for the catalog requests.
std::unique_ptr<sqlx::CatalogView> catalogView(ClientConn *conn, bool *result);
// The explicit transactions of storage.h (see Transactions).
TransactionState transactionState(ClientConn *conn);
bool beginClientTransaction(ClientConn *conn, std::string *why);
bool endClientTransaction(ClientConn *conn, bool commit, std::string *why);
// Runs the select conn keeps typed for text (see Caches), as storage.h's
// runKeptSelect promises.
bool runKeptSelect(ClientConn *conn, const std::string &text,
                   bool (*mayRead)(ClientConn *conn, bool *result), bool *kept);

#endif // SERVER_ENGINE_H
