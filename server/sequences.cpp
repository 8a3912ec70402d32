// sequences.cpp - see sequences.h.
#include "sequences.h"

#include "conn.h"
#include "database.h"
#include "framing.h"
#include "log.h"

#include <sqlite3.h>

// Keeps one sequence per table as a row (tab, step, value) in a table inside the client's own
// database. Creating a sequence makes that table on first use and then inserts the row; reading
// and dropping cope with a database that has no such table yet. The SQL runs through
// prepareInternal and stepInternal, since clients can't name this table themselves.
const char kSequenceTable[] = "urlstatd$sequences";

// Returns false, leaving *step and *value untouched, when no row matches or the statement can't be
// prepared. The match is case-sensitive, so tname must be spelled as it was stored.
bool sequenceOf(ClientConn *c, const std::string &tname, long long *step,
                long long *value) {
  std::string sql = std::string("SELECT step, value FROM \"") + kSequenceTable +
                    "\" WHERE tab = ?1";
  sqlite3_stmt *st = prepareInternal(c, sql.c_str());
  bool found = false;
  if (st) {
    sqlite3_bind_text(st, 1, tname.data(), (int)tname.size(), SQLITE_TRANSIENT);
    if (stepInternal(c, st) == SQLITE_ROW) {
      found = true;
      *step = sqlite3_column_int64(st, 0);
      *value = sqlite3_column_int64(st, 1);
    }
    sqlite3_finalize(st);
  }
  return found;
}

int dropSequenceOf(ClientConn *c, const std::string &table) {
  std::string sql = std::string("DELETE FROM \"") + kSequenceTable +
                    "\" WHERE tab = ?1 COLLATE NOCASE";
  sqlite3_stmt *st = prepareInternal(c, sql.c_str());
  if (!st) return 0; // no sequence table: nothing to remove
  sqlite3_bind_text(st, 1, table.data(), (int)table.size(), SQLITE_TRANSIENT);
  // sqlite3_changes reports the connection's latest finished write, so it is read only after
  // SQLITE_DONE and before anything else runs.
  int removed = stepInternal(c, st) == SQLITE_DONE ? sqlite3_changes(c->db) : 0;
  sqlite3_finalize(st);
  return removed;
}

bool runSequenceStatement(ClientConn *c, bool create, const std::string &table,
                          long long step, long long value) {
  // The row is stored under the name findTable returns, not the client's text; an empty result
  // means an unknown table.
  std::string tname = findTable(c, table);
  if (!create) {
    if (tname.empty())
      return sendError(c->out, "Unknown table '" + printable(table, 64) + "'");
    if (dropSequenceOf(c, tname) == 0)
      return sendError(c->out, "No sequence defined on table '" + tname + "'");
    return c->out.packet("0:\n");
  }
  if (tname.empty())
    return sendError(c->out, "Unknown table '" + printable(table, 64) + "'");
  std::string make = std::string("CREATE TABLE IF NOT EXISTS \"") +
                     kSequenceTable +
                     "\" (tab TEXT PRIMARY KEY, step INTEGER NOT NULL, "
                     "value INTEGER NOT NULL)";
  sqlite3_stmt *st = prepareInternal(c, make.c_str());
  int rc = st ? stepInternal(c, st) : SQLITE_ERROR;
  // Finalizing a null statement does nothing, so a failed prepare needs no branch here.
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE)
    return sendError(c->out, "Can't keep sequences: " +
                            std::string(sqlite3_errmsg(c->db)));
  std::string add = std::string("INSERT INTO \"") + kSequenceTable +
                    "\" (tab, step, value) VALUES (?1, ?2, ?3)";
  st = prepareInternal(c, add.c_str());
  if (!st) return sendError(c->out, "Can't keep sequences");
  sqlite3_bind_text(st, 1, tname.data(), (int)tname.size(), SQLITE_TRANSIENT);
  sqlite3_bind_int64(st, 2, step);
  sqlite3_bind_int64(st, 3, value);
  rc = stepInternal(c, st);
  sqlite3_finalize(st);
  // The mask reduces an extended code to its primary one: a duplicate tab may give 1555, and 1555
  // & 0xff is 19, SQLITE_CONSTRAINT.
  if ((rc & 0xff) == SQLITE_CONSTRAINT)
    return sendError(c->out, "Table '" + tname + "' already has a sequence");
  if (rc != SQLITE_DONE)
    return sendError(c->out, "Can't create the sequence: " +
                            std::string(sqlite3_errmsg(c->db)));
  return c->out.packet("0:\n");
}

