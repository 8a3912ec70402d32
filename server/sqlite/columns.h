// columns.h - the dialect's column types as each database keeps them: the
// catalog of declared types that create table writes and drop table
// clears, and the one-time conversion of tables made before it was kept.
//
// Every client table is a STRICT SQLite table whose columns have the
// SQLite type that keeps their values as they are (storageTypeOf,
// values.h), so SQLite converts nothing.  The declared type of each
// column ("char(255)", "money") is a row of kColumnTable in the same
// database, written in the transaction of its create table and removed in
// that of its drop table.  Its name holds a '$', which the dialect's
// identifiers never do: no client statement can name it, and the catalog
// lists leave it out, as they leave out the sequences' table.
//
// A table that the catalog does not know was made before the types were
// kept: a plain SQLite table whose declared types SQLite read by affinity.
// convertOldTables rebuilds each such table once, when its database is
// selected, into the form above, with its rows (rowid included), indexes
// and not-null columns, in one transaction, with a log line per table.
// Each value is converted as convertOldValue (values.h) says; a column
// holding a value that its type can't hold (a date that affinity turned
// into 2019.1, an int of 1.5) becomes char(n), n the longest text of its
// values, and every value of it keeps the text it was shown as; a char(n)
// or text(n) column with a longer value gets that value's length.  No
// value is lost.
//
// Threading: conn's database on conn's thread; no lock is taken.
// Errors: by result, with SQLite's reason in *error.
#ifndef SERVER_COLUMNS_H
#define SERVER_COLUMNS_H

#include <string>
#include <vector>

#include "sqlparse.h"
#include "values.h"

struct ClientConn;
struct sqlite3;

// The catalog table of declared column types in every database.
extern const char kColumnTable[];
// True for the tables the server keeps for itself (this catalog and the
// sequences'): their names begin "urlstatd$".
bool isServerTable(const std::string &name);

struct ColumnInfo {
  std::string name;
  sqlx::ColumnType type;
  bool notNull = false;
};

// The columns of table (named in any letter case) in table order with
// their declared types; a column that the catalog lacks is read from its
// SQLite type (columnTypeOf).  Empty when there is no such table.
std::vector<ColumnInfo> tableColumns(ClientConn *c, const std::string &table);

// Writes the declared types of the new table's columns, in place of any
// the catalog had for that name (inside the caller's transaction).
bool recordColumns(ClientConn *c, const std::string &table,
                   const std::vector<sqlx::ColumnDecl> &columns,
                   std::string *error);
// Removes the declared types of table (inside the caller's transaction).
bool forgetColumns(ClientConn *c, const std::string &table,
                   std::string *error);

// Converts the tables of db that the catalog does not know, as described
// above.  db has just been opened for owner (whose internal flag lifts
// the authorizer for these statements); database names it in the log.
// Nothing happens when every table is known.  On failure nothing is
// changed and *error says why.
bool convertOldTables(ClientConn *owner, sqlite3 *db,
                      const std::string &database, std::string *error);

#endif // SERVER_COLUMNS_H
