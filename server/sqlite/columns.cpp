// columns.cpp - see columns.h.
#include "columns.h"

#include "client_conn.h"
#include "database.h"
#include "log.h"
#include "sqlite_stmt.h"

#include <sqlite3.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

// Keeps the declared column types of client tables in a catalog table and rebuilds tables that the
// catalog lacks. A conversion first surveys all values of a table to settle each column's new
// type, then copies the rows into a temporary table that takes the old one's name, makes the
// indexes again and records the types. OldColumn carries the survey's findings to the copy and to
// the log text. The steps depend on their order and on the one transaction that convertOldTables
// opens around them, since a failing helper undoes nothing itself.
const char kColumnTable[] = "urlstatd$columns";

namespace {

// The name a table has while it is being filled. It shares the server's prefix, so unknownTables
// never takes it for a client table.
const char kConverting[] = "urlstatd$converting";

// Makes name an SQL identifier whatever characters it holds; an inner quote is doubled, so a"b
// becomes "a""b". Statements built from table and column names rely on it, as identifiers can't be
// bound as parameters.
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
  // db is a parameter of its own, not taken from owner, so the helpers work on a connection that
  // is still being opened as well as on the client's current one.
  return Statement(db, sql, &owner->internal);
}

bool run(ClientConn *owner, sqlite3 *db, const std::string &sql,
         std::string *error) {
  Statement st = own(owner, db, sql);
  int rc = st.step();
  // A single step is enough for the statements passed here, which change data or schema or control
  // the transaction. A row counts as success too, and any rows after it are not read.
  if (rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
  *error = sqlite3_errmsg(db);
  return false;
}

bool hasTable(ClientConn *owner, sqlite3 *db, const char *name) {
  // Callers ask this before they name the catalog in a statement, because SQLite refuses to
  // prepare one that refers to a missing table.
  Statement st = own(owner, db,
                     "SELECT 1 FROM sqlite_master WHERE type = 'table' AND "
                     "name = ?1");
  st.bindStaticText(1, name);
  return st.step() == SQLITE_ROW;
}

// Something of that name (a table or an index, any letter case) exists.
bool nameTaken(ClientConn *owner, sqlite3 *db, const std::string &name) {
  Statement st = own(owner, db,
                     "SELECT 1 FROM sqlite_master WHERE name = ?1 COLLATE "
                     "NOCASE");
  st.bindText(1, name);
  return st.step() == SQLITE_ROW;
}

// The catalog is made on the first write to it, so a database may lack one until then. NOCASE in
// the key makes "Name" and "name" the same column of the same table.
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
  // Runs inside the caller's transaction: the old rows are deleted before the new ones are
  // inserted, and a failure between the two leaves the undoing to the caller's rollback.
  if (!makeCatalog(owner, db, error)) return false;
  {
    // Rows left under the same table name would break the primary key on insert, or describe
    // columns that the new table does not have.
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

// The client tables of db that the catalog does not know.
bool unknownTables(ClientConn *owner, sqlite3 *db,
                   std::vector<std::string> *out, std::string *error) {
  // In LIKE an underscore matches any character, so it is escaped with '!' to exclude just the
  // names that begin "sqlite_". The second pattern leaves out the server's own tables.
  std::string sql =
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
      "'sqlite!_%' ESCAPE '!' AND name NOT LIKE 'urlstatd$%'";
  if (hasTable(owner, db, kColumnTable))
    sql += std::string(" AND name NOT IN (SELECT tab FROM ") +
           quoted(kColumnTable) + ")";
  Statement st = own(owner, db, sql + " ORDER BY name");
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) out->push_back(st.text(0));
  // Names found are appended to *out, which is not cleared here. The loop also ends on an error,
  // so only SQLITE_DONE means that the list is complete.
  if (rc == SQLITE_DONE) return true;
  *error = sqlite3_errmsg(db);
  return false;
}

// A column of a table being converted.
struct OldColumn {
  std::string name;
  bool declared = false; // its declared type is one of the dialect's
  sqlx::ColumnType type;
  std::string declaredAs; // as the old table declares it
  bool notNull = false;
  // Above zero, this turns the whole column into char: surveyTable sets it, and convertedValue
  // then writes every value as text.
  long long misfits = 0;  // values its type can't hold
  std::string example;    // the first of them, as it was shown
  size_t longest = 0;     // bytes of the longest value as it was shown
  sqlx::ColumnType now;   // the type it gets
};

// Column i of the current row of st as the old table held it; written is
// the text SQLite gives it.
sqlx::Value oldValue(const Statement &st, int i) {
  sqlx::Value v;
  // The type and the number are read before the text below, because asking SQLite for a number's
  // text may convert the column, after which its reported type is undefined.
  switch (st.columnType(i)) {
  case SQLITE_NULL: return v;
  case SQLITE_INTEGER: v.kind = sqlx::Value::Int; v.i = st.int64(i); break;
  case SQLITE_FLOAT: v.kind = sqlx::Value::Real; v.r = st.real(i); break;
  default: v.kind = sqlx::Value::Text; v.s = st.text(i); break;
  }
  if (v.kind != sqlx::Value::Text) v.written = st.text(i);
  return v;
}

// The text the old server showed for v in column c: numbers of a money
// column with two decimals, everything else as SQLite gives it.
std::string shownBefore(const sqlx::Value &v, const OldColumn &c) {
  // A money column holding the integer 12 was shown as "12.00". This text is used to measure and
  // to keep misfits, so it must be the same in the survey and in the copy.
  if (c.declared && c.type.code == MONEY_TYPE &&
      (v.kind == sqlx::Value::Int || v.kind == sqlx::Value::Real)) {
    // The largest double has 309 digits before the point; with sign, point, two decimals and
    // terminator it still fits.
    char num[400];
    snprintf(num, sizeof num, "%.2f",
             v.kind == sqlx::Value::Int ? (double)v.i : v.r);
    return num;
  }
  return v.kind == sqlx::Value::Text ? v.s : v.written;
}

// The value that column c of the new table keeps for old.
sqlx::Value convertedValue(const sqlx::Value &old, const OldColumn &c) {
  sqlx::Value v;
  if (old.kind == sqlx::Value::Null) return v;
  // One misfit decides for all values: an int column with 1 and 1.5 has one misfit, so both are
  // kept as the texts "1" and "1.5". Nulls have already returned as null.
  if (c.misfits == 0 && c.declared && convertOldValue(old, c.type, &v))
    return v;
  v.kind = sqlx::Value::Text;
  v.s = shownBefore(old, c);
  return v;
}

// Returns SQLite's result of the bind. The kind picks the storage class, which must match the
// STRICT column's type or the insert is refused.
int bindValue(Statement &st, int idx, const sqlx::Value &v) {
  switch (v.kind) {
  case sqlx::Value::Int: return st.bindInt64(idx, v.i);
  case sqlx::Value::Real: return st.bindDouble(idx, v.r);
  case sqlx::Value::Text: return st.bindText(idx, v.s);
  default: return st.bindNull(idx);
  }
}

// The survey, the read and the insert all use this list, so position i in their rows stands for
// cols[i] each time.
std::string columnList(const std::vector<OldColumn> &cols) {
  std::string out;
  for (const OldColumn &c : cols) out += (out.empty() ? "" : ", ") + quoted(c.name);
  return out;
}

// Reads the columns of table and what its values need.
bool surveyTable(ClientConn *owner, sqlite3 *db, const std::string &table,
                 std::vector<OldColumn> *cols, long long *rows,
                 std::string *error) {
  {
    Statement info = own(owner, db,
                         "SELECT name, type, \"notnull\" FROM "
                         "pragma_table_info(?1) ORDER BY cid");
    info.bindText(1, table);
    while (info.step() == SQLITE_ROW) {
      OldColumn c;
      c.name = info.text(0);
      c.declaredAs = info.text(1);
      // A declaration that the dialect can't parse leaves declared false, and each non-null value
      // of the column then counts as a misfit.
      c.declared = sqlx::parseColumnType(c.declaredAs, &c.type);
      c.notNull = info.int64(2) != 0;
      cols->push_back(c);
    }
  }
  if (cols->empty()) {
    *error = "no columns";
    return false;
  }
  Statement scan = own(owner, db, "SELECT " + columnList(*cols) + " FROM " +
                                      quoted(table));
  int rc;
  *rows = 0;
  while ((rc = scan.step()) == SQLITE_ROW) {
    ++*rows;
    // Nulls fit any type and add nothing to the length. For the others kept is thrown away, as
    // only whether the conversion succeeds matters here; the copy converts again once the whole
    // column is known.
    for (size_t i = 0; i < cols->size(); i++) {
      OldColumn &c = (*cols)[i];
      sqlx::Value old = oldValue(scan, (int)i), kept;
      if (old.kind == sqlx::Value::Null) continue;
      std::string shown = shownBefore(old, c);
      c.longest = std::max(c.longest, shown.size());
      if (!c.declared || !convertOldValue(old, c.type, &kept)) {
        // The count is tested before it is raised, so the example is the first misfit and later
        // ones leave it alone.
        if (c.misfits++ == 0) c.example = shown;
      }
    }
  }
  if (rc != SQLITE_DONE) {
    *error = sqlite3_errmsg(db);
    return false;
  }
  // Types are settled only after the scan has ended, since the last row may still hold a misfit or
  // the longest value.
  for (OldColumn &c : *cols) {
    if (c.declared && c.misfits == 0) {
      c.now = c.type;
      bool sized = c.type.code == CHAR_TYPE || c.type.code == TEXT_TYPE;
      // Only char and text carry a length to outgrow: a char(20) whose longest value has 27 bytes
      // becomes char(27), while a shorter value never shrinks the declaration.
      if (sized && c.longest > (size_t)c.type.length)
        c.now.length = (int)c.longest;
    } else {
      // The length is at least 1, so a column with only nulls or empty texts, or a table without
      // rows, still gets char(1).
      c.now = {CHAR_TYPE, (int)std::max<size_t>(c.longest, 1)};
    }
  }
  return true;
}

// The indexes of table as statements that make them again: those made by
// create index as they were written, and the unique and primary key
// constraints of the table as unique indexes.
bool indexesOf(ClientConn *owner, sqlite3 *db, const std::string &table,
               std::vector<std::string> *out, std::string *error) {
  // Indexes that SQLite makes for constraints have no SQL text and are left to the second query.
  // Both must run before the old table is dropped, as its indexes go with it.
  Statement defs = own(owner, db,
                       "SELECT sql FROM sqlite_master WHERE type = 'index' "
                       "AND tbl_name = ?1 AND sql IS NOT NULL");
  defs.bindText(1, table);
  int rc;
  while ((rc = defs.step()) == SQLITE_ROW) out->push_back(defs.text(0));
  if (rc != SQLITE_DONE) {
    *error = sqlite3_errmsg(db);
    return false;
  }
  // Origin 'c' marks indexes made by create index, already collected above; what remains belongs
  // to unique and primary key constraints, which the new table's definition does not repeat.
  Statement list = own(owner, db,
                       "SELECT name FROM pragma_index_list(?1) WHERE origin "
                       "<> 'c'");
  list.bindText(1, table);
  int n = 0;
  while (list.step() == SQLITE_ROW) {
    std::string index = list.text(0);
    Statement info = own(owner, db,
                         "SELECT name FROM pragma_index_info(?1) ORDER BY "
                         "seqno");
    info.bindText(1, index);
    std::string cols;
    while (info.step() == SQLITE_ROW)
      cols += (cols.empty() ? "" : ", ") + quoted(info.text(0));
    if (cols.empty()) continue; // the rowid's own key
    std::string name;
    // For a table t the names tried are t_key, t_key2, t_key3 and so on. The counter runs on
    // across the table's indexes, so two statements collected here never share a name, though
    // neither index exists yet.
    do {
      name = table + "_key" + (++n > 1 ? std::to_string(n) : "");
    } while (nameTaken(owner, db, name));
    out->push_back("CREATE UNIQUE INDEX " + quoted(name) + " ON " +
                   quoted(table) + " (" + cols + ")");
  }
  return true;
}

// Copies the rows of table into kConverting, rowids kept.
bool copyRows(ClientConn *owner, sqlite3 *db, const std::string &table,
              const std::vector<OldColumn> &cols, std::string *error) {
  std::string list = columnList(cols);
  // A table without rowid gets new rowids.
  bool rowids = own(owner, db, "SELECT rowid FROM " + quoted(table)).ok();
  Statement read = own(owner, db, std::string("SELECT ") +
                                      (rowids ? "rowid" : "NULL") + ", " +
                                      list + " FROM " + quoted(table));
  // The first mark is the rowid's, so column i is read at i + 1 (results count from 0) and bound
  // at i + 2 (parameters count from 1).
  std::string marks = "?";
  for (size_t i = 0; i < cols.size(); i++) marks += ", ?";
  Statement write = own(owner, db, std::string("INSERT INTO ") +
                                       quoted(kConverting) + " (rowid, " +
                                       list + ") VALUES (" + marks + ")");
  if (!read.ok() || !write.ok()) {
    *error = sqlite3_errmsg(db);
    return false;
  }
  int rc;
  while ((rc = read.step()) == SQLITE_ROW) {
    // A null rowid lets SQLite choose a new one; otherwise the old number is kept.
    if (read.isNull(0))
      write.bindNull(1);
    else
      write.bindInt64(1, read.int64(0));
    for (size_t i = 0; i < cols.size(); i++)
      bindValue(write, (int)i + 2,
                convertedValue(oldValue(read, (int)i + 1), cols[i]));
    if (write.step() != SQLITE_DONE) {
      *error = sqlite3_errmsg(db);
      return false;
    }
    write.reset();
  }
  if (rc != SQLITE_DONE) {
    *error = sqlite3_errmsg(db);
    return false;
  }
  return true;
}

// What the log says of a column whose type changed.
std::string changeOf(const OldColumn &c) {
  std::string now = sqlx::declarationOf(c.now);
  if (!c.declared)
    return "column '" + c.name + "' (" + c.declaredAs + ") now " + now;
  // convertTable asks only about columns that changed, so a declared column without misfits can be
  // here only because its length grew.
  if (c.misfits == 0)
    return "column '" + c.name + "' (" + sqlx::declarationOf(c.type) +
           ") now " + now + ": its longest value has " +
           std::to_string(c.longest) + " bytes";
  return "column '" + c.name + "' (" + sqlx::declarationOf(c.type) + ") now " +
         now + ": " + std::to_string(c.misfits) + " value" +
         (c.misfits == 1 ? "" : "s") + " that " + sqlx::typeName(c.type.code) +
         " does not hold, e.g. '" + printable(c.example, 40) + "'";
}

// Leaves the database half changed when a step fails, so it must run inside a transaction that the
// caller rolls back.
bool convertTable(ClientConn *owner, sqlite3 *db, const std::string &database,
                  const std::string &table, std::string *error) {
  std::vector<OldColumn> cols;
  long long rows = 0;
  if (!surveyTable(owner, db, table, &cols, &rows, error)) return false;
  std::vector<std::string> indexes;
  if (!indexesOf(owner, db, table, &indexes, error)) return false;
  std::string make = "CREATE TABLE " + quoted(kConverting) + " (";
  std::vector<sqlx::ColumnDecl> decls;
  for (size_t i = 0; i < cols.size(); i++) {
    const OldColumn &c = cols[i];
    // The new table gets the storage type, such as INTEGER for money; the declared type goes to
    // the catalog through decls.
    make += (i ? ", " : "") + quoted(c.name) + " " +
            sqlx::storageTypeOf(c.now.code) + (c.notNull ? " NOT NULL" : "");
    decls.push_back({c.name, c.now, c.notNull});
  }
  make += ") STRICT";
  // The chain stops at the first failure. The old table is dropped only after every row is copied,
  // and must be gone before the new one can take its name.
  if (!run(owner, db, std::string("DROP TABLE IF EXISTS ") + quoted(kConverting),
           error) ||
      !run(owner, db, make, error) ||
      !copyRows(owner, db, table, cols, error) ||
      !run(owner, db, "DROP TABLE " + quoted(table), error) ||
      !run(owner, db, std::string("ALTER TABLE ") + quoted(kConverting) +
                          " RENAME TO " + quoted(table),
           error))
    return false;
  // The collected statements name the original table, so they can run only after the rename. A
  // unique index also fails here if converted values have become equal.
  for (const std::string &sql : indexes)
    if (!run(owner, db, sql, error)) return false;
  // From this point the catalog knows the table, so unknownTables no longer returns it and it is
  // not converted again.
  if (!writeColumns(owner, db, table, decls, error)) return false;
  std::string changes;
  for (const OldColumn &c : cols)
    if (!c.declared || c.now.code != c.type.code ||
        c.now.length != c.type.length)
      changes += "; " + changeOf(c);
  logLine(owner, "database '%s': table '%s' converted to typed storage (%lld "
                 "row%s)%s",
          database.c_str(), table.c_str(), rows, rows == 1 ? "" : "s",
          changes.c_str());
  return true;
}

} // namespace

bool isServerTable(const std::string &name) {
  // Compares the first nine characters, the length of the prefix; a shorter name, the empty one
  // included, is simply unequal.
  return name.compare(0, 9, "urlstatd$") == 0;
}

std::vector<ColumnInfo> tableColumns(ClientConn *c, const std::string &table) {
  std::vector<ColumnInfo> out;
  std::string declared = "NULL";
  std::string join;
  // Without a catalog the query selects a literal NULL in its place, so the loop finds the same
  // four result columns either way. The left join keeps columns that have no catalog row.
  if (hasTable(c, c->db, kColumnTable)) {
    declared = "k.decl";
    join = " LEFT JOIN " + quoted(kColumnTable) +
           " AS k ON k.tab = ?1 AND k.col = p.name";
  }
  Statement st = internalStatement(
      c, "SELECT p.name, p.type, p.\"notnull\", " + declared +
             " FROM pragma_table_info(?1) AS p" + join + " ORDER BY p.cid");
  st.bindText(1, table);
  while (st.step() == SQLITE_ROW) {
    ColumnInfo col;
    col.name = st.text(0);
    // A missing or unreadable declaration falls back to the type SQLite has for the column,
    // starting from char with length 0.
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
  // With no catalog there is nothing to forget, and the delete could not be prepared. A table
  // without rows in it is a success as well.
  if (!hasTable(c, c->db, kColumnTable)) return true;
  Statement st = internalStatement(c, std::string("DELETE FROM ") +
                                          quoted(kColumnTable) +
                                          " WHERE tab = ?1");
  st.bindText(1, table);
  if (st.step() == SQLITE_DONE) return true;
  *error = sqlite3_errmsg(c->db);
  return false;
}

bool convertOldTables(ClientConn *owner, sqlite3 *db,
                      const std::string &database, std::string *error) {
  std::vector<std::string> tables;
  // This first look takes no write lock, so selecting a database whose tables are all known stays
  // cheap.
  if (!unknownTables(owner, db, &tables, error)) return false;
  if (tables.empty()) return true;
  // Looked at again inside the transaction: another connection may have
  // converted them meanwhile.
  if (!run(owner, db, "BEGIN IMMEDIATE", error)) return false;
  // unknownTables appends, so without this every table would be listed twice and converted a
  // second time.
  tables.clear();
  bool ok = unknownTables(owner, db, &tables, error);
  for (const std::string &t : tables) {
    if (!ok) break;
    ok = convertTable(owner, db, database, t, error);
    // Names the table in front of SQLite's reason; the loop then stops at the next test of ok,
    // leaving the other tables for the rollback.
    if (!ok) *error = "table '" + t + "': " + *error;
  }
  std::string ignored;
  if (ok) ok = run(owner, db, "COMMIT", error);
  // Announced only after the commit has succeeded, when the new schema is really in place.
  if (ok) schemaChanged(database);
  // Also reached when the commit itself fails. The rollback reports into a separate string, so
  // *error keeps the first reason.
  if (!ok) run(owner, db, "ROLLBACK", &ignored);
  return ok;
}
