// columns.cpp - see columns.h.
#include "columns.h"

#include "client_conn.h"
#include "database.h"
#include "sqlite_stmt.h"

#include <sqlite3.h>

// The name must keep the prefix that isServerTable tests, or the table lists would show this table
// to clients.
const char kColumnTable[] = "urlstatd$columns";

namespace {

// Makes an SQL identifier of name by doubling each quote inside it: a"b becomes "a""b".
std::string quoted(const std::string &name) {
  std::string out = "\"";
  for (char ch : name) {
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + "\"";
}

// A statement of the server on db, which was opened for owner.
Statement own(ClientConn *owner, sqlite3 *db, const std::string &sql) {
  return Statement(db, sql, &owner->internal);
}

bool run(ClientConn *owner, sqlite3 *db, const std::string &sql,
         std::string *error) {
  // One step carries out a statement that returns no rows. A row, should one come, counts as
  // success and is not read.
  Statement st = own(owner, db, sql);
  int rc = st.step();
  if (rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
  *error = sqlite3_errmsg(db);
  return false;
}

bool hasTable(ClientConn *owner, sqlite3 *db, const char *name) {
  Statement st = own(owner, db,
                     "SELECT 1 FROM sqlite_master WHERE type = 'table' AND "
                     "name = ?1");
  st.bindStaticText(1, name);
  return st.step() == SQLITE_ROW;
}

// The first table recorded in a database creates the catalog; later calls find it and change
// nothing. With NOCASE on both key columns, "Item" and "item" are the same key, so a column has
// one declaration however it is spelled.
bool makeCatalog(ClientConn *owner, sqlite3 *db, std::string *error) {
  return run(owner, db,
             std::string("CREATE TABLE IF NOT EXISTS ") + quoted(kColumnTable) +
                 " (tab TEXT NOT NULL COLLATE NOCASE, col TEXT NOT NULL "
                 "COLLATE NOCASE, decl TEXT NOT NULL, PRIMARY KEY (tab, col)) "
                 "STRICT",
             error);
}

bool writeColumns(ClientConn *owner, sqlite3 *db, const std::string &table,
                  const std::vector<sqlx::ColumnDecl> &columns,
                  std::string *error) {
  // The catalog must exist before the statements below are prepared. A failure part way undoes
  // nothing here; that is left to the caller's transaction.
  if (!makeCatalog(owner, db, error)) return false;
  {
    // Rows left under this table name would collide with the new ones on the primary key, or
    // describe columns the new table lacks.
    Statement clear = own(owner, db, std::string("DELETE FROM ") +
                                         quoted(kColumnTable) +
                                         " WHERE tab = ?1");
    clear.bindText(1, table);
    if (clear.step() != SQLITE_DONE) {
      *error = sqlite3_errmsg(db);
      return false;
    }
  }
  Statement add = own(owner, db, std::string("INSERT INTO ") +
                                     quoted(kColumnTable) +
                                     " (tab, col, decl) VALUES (?1, ?2, ?3)");
  for (const sqlx::ColumnDecl &c : columns) {
    add.bindText(1, table);
    add.bindText(2, c.name);
    add.bindText(3, sqlx::declarationOf(c.type));
    if (add.step() != SQLITE_DONE) {
      *error = sqlite3_errmsg(db);
      return false;
    }
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the next
    // column needs this.
    add.reset();
  }
  return true;
}

} // namespace

bool isServerTable(const std::string &name) {
  // Nine is the length of the prefix. The test is case-sensitive, and a shorter name, the empty
  // one included, compares unequal.
  return name.compare(0, 9, "urlstatd$") == 0;
}

std::vector<ColumnInfo> tableColumns(ClientConn *c, const std::string &table) {
  std::vector<ColumnInfo> out;
  // Naming a missing catalog would make the whole query fail, so NULL stands in for the
  // declaration and the result has four columns either way.
  std::string declared = "NULL";
  std::string join;
  if (hasTable(c, c->db, kColumnTable)) {
    declared = "k.decl";
    join = " LEFT JOIN " + quoted(kColumnTable) +
           " AS k ON k.tab = ?1 AND k.col = p.name";
  }
  // The left join keeps columns without a catalog row, with a NULL declaration. "notnull" is
  // quoted because it is an SQLite keyword, and ?1 is bound once for both its uses.
  Statement st = internalStatement(
      c, "SELECT p.name, p.type, p.\"notnull\", " + declared +
             " FROM pragma_table_info(?1) AS p" + join + " ORDER BY p.cid");
  st.bindText(1, table);
  while (st.step() == SQLITE_ROW) {
    ColumnInfo col;
    col.name = st.text(0);
    // A declaration that does not parse is treated like a missing one: the type then comes from
    // the column's SQLite type.
    if (st.isNull(3) || !sqlx::parseColumnType(st.text(3), &col.type)) {
      int code = CHAR_TYPE, length = 0;
      columnTypeOf(st.text(1).c_str(), &code, &length);
      col.type = {code, length};
    }
    col.notNull = st.int64(2) != 0;
    out.push_back(col);
  }
  return out;
}

bool recordColumns(ClientConn *c, const std::string &table,
                   const std::vector<sqlx::ColumnDecl> &columns,
                   std::string *error) {
  return writeColumns(c, c->db, table, columns, error);
}

bool forgetColumns(ClientConn *c, const std::string &table,
                   std::string *error) {
  // Without a catalog there is nothing to remove, and the DELETE would fail for want of its table.
  // A table with no rows in the catalog succeeds as well.
  if (!hasTable(c, c->db, kColumnTable)) return true;
  Statement st = internalStatement(c, std::string("DELETE FROM ") +
                                          quoted(kColumnTable) +
                                          " WHERE tab = ?1");
  st.bindText(1, table);
  if (st.step() == SQLITE_DONE) return true;
  *error = sqlite3_errmsg(c->db);
  return false;
}

