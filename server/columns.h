// columns.h - the dialect's column types as each database keeps them: the
// catalog of declared types that create table writes and drop table
// clears.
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
// Threading: conn's database on conn's thread; no lock is taken.
// Errors: by result, with SQLite's reason in *error.
#ifndef SERVER_COLUMNS_H
#define SERVER_COLUMNS_H

#include <string>
#include <vector>

#include "sqlparse.h"
#include "values.h"

struct ClientConn;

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

#endif // SERVER_COLUMNS_H
