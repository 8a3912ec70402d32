// statement.h - the requests that reach a database's data, checked once
// for every engine: selecting a database (request 2), one statement of
// the dialect (3) and the catalog lists of the current database (5, 6,
// 11, 13).
//
// Each function makes the checks that every engine needs, in one place,
// before the engine in force (storage.h) is touched at all:
//   - request 2: a valid database name, and read access to it;
//   - request 3: the statement parsed (sqlparse.h), read access to the
//     current database for any statement, write access for one that
//     writes, and read_only refusing every writing statement; a select
//     that the engine keeps in the same words (typed for the schema of
//     the moment) skips the parse, never the read check;
//   - begin, commit and rollback by the rules of explicit transactions
//     (one at a time; a transaction the engine lost is ended by the
//     client as an open one), the engine only beginning and ending them;
//   - then, for a statement the engine does not answer itself (the
//     sequences), the binder (bind.h)
//     against the engine's view of the catalog, once for every engine,
//     before the engine runs the statement as bound;
//   - the catalog lists: read access to the current database; the lists
//     of tables, fields and an index's columns are then made here from
//     the engine's view of the catalog (bind.h), the sequence's by the
//     engine.
// A refusal is the -1 reply with its reason (and, for access, a log
// line); the engine then never sees the request.  So an engine, or a
// request added to it, can't forget a check.
//
// Threading: on conn's thread, as the engine's handlers; no lock is taken
// here.  Errors: as the engines': false only when the client went away.
#ifndef SERVER_STATEMENT_H
#define SERVER_STATEMENT_H

#include <string>

struct ClientConn;

bool selectDatabaseChecked(ClientConn *conn, const std::string &name);
bool runStatementChecked(ClientConn *conn, const std::string &text);
bool listTablesChecked(ClientConn *conn);
bool listFieldsChecked(ClientConn *conn, const std::string &table);
bool listIndexChecked(ClientConn *conn, const std::string &table,
                      const std::string &index);
bool sequenceInfoChecked(ClientConn *conn, const std::string &table);

// The reason read_only gives a writing statement.
extern const char kReadOnlyReason[];

#endif // SERVER_STATEMENT_H
