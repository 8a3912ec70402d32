// transaction.h - a client's explicit transactions, and the statements
// that the engine runs in more than one step: an insert of several rows.
//
// An explicit transaction ("begin" ... "commit" or "rollback") runs on the
// client's own SQLite connection, begun with BEGIN IMMEDIATE: it holds the
// database's write lock from begin to its end, so its writes and the
// reads between them see one state and no other writer comes between.
// A statement inside it that fails is undone alone and leaves the
// transaction open; the client decides to commit or roll back.  The
// connection's close (the client gone, or another database selected)
// rolls back what is still open.
//
// Threading: on conn's thread, with conn's database; no lock taken.
#ifndef SERVER_TRANSACTION_H
#define SERVER_TRANSACTION_H

#include <string>
#include <vector>

#include "sqlite_stmt.h"
#include "sqlparse.h"

struct ClientConn;

// Whether conn's connection has an explicit transaction open.
bool transactionOpen(ClientConn *conn);
// Begins one (BEGIN IMMEDIATE), or ends the open one by commit or
// rollback.  False with the reason ("Database busy, try again").
bool beginTransaction(ClientConn *conn, std::string *why);
bool endTransaction(ClientConn *conn, bool commit, std::string *why);

// Binds values to st's parameters 1, 2 ...; texts in place, so values
// must stay as they are while st runs with them.  False when SQLite
// refused one (the connection's error message says why).
bool bindValues(Statement &st, const std::vector<sqlx::Value> &values);

// Runs an insert of rowCount rows: st once per row with the row's
// rowParams values and then the values after the rows, all of the rows or
// none (a savepoint around them).  Returns SQLITE_DONE with the rows
// changed in *changes, or the failure's code; then the connection's error
// message is the failure's, and the caller reads it and calls undoRows,
// which undoes every row of the statement.
int runRows(ClientConn *conn, Statement &st,
            const std::vector<sqlx::Value> &values, size_t rowCount,
            size_t rowParams, long long *changes);
void undoRows(ClientConn *conn);

#endif // SERVER_TRANSACTION_H
