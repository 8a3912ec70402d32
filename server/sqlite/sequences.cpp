// sequences.cpp - see sequences.h.
#include "sequences.h"

#include "client_conn.h"
#include "database.h"
#include "framing.h"
#include "log.h"
#include "sqlite_stmt.h"

#include <sqlite3.h>

// Keeps at most one step and value per table as rows of an ordinary SQLite table, read, inserted
// and deleted through internal statements on the client's connection. Creating and dropping first
// resolve the client's table name with findTable, and the name it returns keys the row.
const char kSequenceTable[] = "urlstatd$sequences";

namespace {

// Both the table's key and a unique index refuse a second row for a table.
bool isUniquenessViolation(int rc) {
  // These are extended result codes; a plain SQLITE_CONSTRAINT matches neither.
  return rc == SQLITE_CONSTRAINT_PRIMARYKEY || rc == SQLITE_CONSTRAINT_UNIQUE;
}

} // namespace

bool sequenceOf(ClientConn *c, const std::string &tname, long long *step,
                long long *value) {
  Statement st = internalStatement(
      c, std::string("SELECT step, value FROM \"") + kSequenceTable +
             "\" WHERE tab = ?1");
  st.bindText(1, tname);
  // Anything but a row, a failed step included, returns false and leaves step and value untouched.
  if (st.step() != SQLITE_ROW) return false;
  *step = st.int64(0);
  *value = st.int64(1);
  return true;
}

int dropSequenceOf(ClientConn *c, const std::string &table) {
  Statement st = internalStatement(
      c, std::string("DELETE FROM \"") + kSequenceTable +
             "\" WHERE tab = ?1 COLLATE NOCASE");
  if (!st.ok()) return 0; // no sequence table: nothing to remove
  st.bindText(1, table);
  // sqlite3_changes is read only after SQLITE_DONE, because a failed delete would leave the count
  // of an earlier statement there.
  return st.step() == SQLITE_DONE ? sqlite3_changes(c->db) : 0;
}

bool runSequenceStatement(ClientConn *c, bool create, const std::string &table,
                          long long step, long long value) {
  std::string tname = findTable(c, table);
  if (tname.empty())
    return sendError(c->out, "Unknown table '" + printable(table, 64) + "'");
  if (!create) {
    if (dropSequenceOf(c, tname) == 0)
      return sendError(c->out, "No sequence defined on table '" + tname + "'");
    return c->out.packet("0:\n");
  }
  {
    // This must run before the insert is prepared, since SQLite resolves table names when it
    // prepares.
    Statement make = internalStatement(
        c, std::string("CREATE TABLE IF NOT EXISTS \"") + kSequenceTable +
               "\" (tab TEXT PRIMARY KEY, step INTEGER NOT NULL, "
               "value INTEGER NOT NULL)");
    if (make.step() != SQLITE_DONE)
      return sendError(c->out, "Can't keep sequences: " +
                                   std::string(sqlite3_errmsg(c->db)));
  }
  Statement add = internalStatement(
      c, std::string("INSERT INTO \"") + kSequenceTable +
             "\" (tab, step, value) VALUES (?1, ?2, ?3)");
  if (!add.ok()) return sendError(c->out, "Can't keep sequences");
  add.bindText(1, tname);
  add.bindInt64(2, step);
  add.bindInt64(3, value);
  int rc = add.step();
  // A second create for the same table ends here: tab is the primary key, so the insert is refused
  // and the first step and value stay.
  if (isUniquenessViolation(rc))
    return sendError(c->out, "Table '" + tname + "' already has a sequence");
  if (rc != SQLITE_DONE)
    return sendError(c->out, "Can't create the sequence: " +
                                 std::string(sqlite3_errmsg(c->db)));
  return c->out.packet("0:\n");
}
