// transaction.cpp - see transaction.h.
#include "transaction.h"

#include "client_conn.h"
#include "database.h"
#include "framing.h"
#include "log.h"

#include <sqlite3.h>

namespace {

// The server's own statement, run to its end; SQLite's code.
int execInternal(ClientConn *c, const char *sql) {
  Statement st = internalStatement(c, sql);
  if (!st.ok()) return st.prepareResult();
  int rc = st.step();
  // A first row counts as success, so callers need to test for SQLITE_DONE alone.
  return rc == SQLITE_ROW ? SQLITE_DONE : rc;
}

bool bindValue(Statement &st, int idx, const sqlx::Value &p) {
  int rc;
  switch (p.kind) {
  case sqlx::Value::Int: rc = st.bindInt64(idx, p.i); break;
  case sqlx::Value::Real: rc = st.bindDouble(idx, p.r); break;
  case sqlx::Value::Text: rc = st.bindTextInPlace(idx, p.s); break;
  default: rc = st.bindNull(idx); break;
  }
  return rc == SQLITE_OK;
}

} // namespace

bool bindValues(Statement &st, const std::vector<sqlx::Value> &values) {
  for (size_t i = 0; i < values.size(); i++)
    if (!bindValue(st, (int)i + 1, values[i])) return false;
  return true;
}

namespace {

// Runs the transaction's own statement sql; false with the reason.
bool transactionStep(ClientConn *c, const char *sql, std::string *why) {
  int rc = execInternal(c, sql);
  if (rc == SQLITE_DONE) return true;
  // The low byte of an extended code is the primary one: SQLITE_BUSY_SNAPSHOT, 517, gives 5,
  // SQLITE_BUSY.
  int base = rc & 0xff;
  if (base == SQLITE_BUSY || base == SQLITE_LOCKED) {
    *why = "Database busy, try again";
  } else {
    logLine(c, "transaction failed in SQLite (code %d): %s", rc, sqlite3_errmsg(c->db));
    *why = "Transaction failed in the database engine; the server's log has the details";
  }
  return false;
}

} // namespace

// SQLite leaves autocommit at BEGIN, but also at a savepoint taken outside a transaction, so this
// is true within runRows as well.
bool transactionOpen(ClientConn *c) { return sqlite3_get_autocommit(c->db) == 0; }

bool beginTransaction(ClientConn *c, std::string *why) {
  return transactionStep(c, "BEGIN IMMEDIATE", why);
}

bool endTransaction(ClientConn *c, bool commit, std::string *why) {
  return transactionStep(c, commit ? "COMMIT" : "ROLLBACK", why);
}

int runRows(ClientConn *c, Statement &st,
            const std::vector<sqlx::Value> &values, size_t rowCount,
            size_t rowParams, long long *changes) {
  *changes = 0;
  // A savepoint works inside an open transaction, where a second BEGIN would fail, and starts one
  // by itself when none is open.
  int rc = execInternal(c, "SAVEPOINT msql_rows");
  if (rc != SQLITE_DONE) return rc;
  // Index of the first value that all rows share. With 3 rows of 2 values and 7 values in all it
  // is 6: row 1 binds values 2 and 3, then value 6 as its third parameter.
  size_t shared = rowCount * rowParams;
  for (size_t r = 0; r < rowCount && rc == SQLITE_DONE; r++) {
    // SQLite refuses to bind to a statement that has been stepped and not reset.
    st.reset();
    int idx = 1;
    for (size_t j = 0; j < rowParams; j++)
      if (!bindValue(st, idx++, values[r * rowParams + j])) rc = SQLITE_RANGE;
    for (size_t j = shared; j < values.size(); j++)
      if (!bindValue(st, idx++, values[j])) rc = SQLITE_RANGE;
    if (rc != SQLITE_DONE) break;
    rc = st.step();
    // SQLite's count covers the latest statement only, so it is added up after each row.
    if (rc == SQLITE_DONE) *changes += sqlite3_changes64(c->db);
  }
  // On failure the savepoint stays for undoRows, so that the caller
  // can read the failure's message first.
  if (rc != SQLITE_DONE) return rc;
  // Outside an explicit transaction this release is the commit and can fail itself; *changes holds
  // only if it returns SQLITE_DONE.
  return execInternal(c, "RELEASE msql_rows");
}

void undoRows(ClientConn *c) {
  // ROLLBACK TO undoes the rows but keeps the savepoint; the release after it removes it, and ends
  // the transaction if the savepoint had started one.
  execInternal(c, "ROLLBACK TO msql_rows");
  execInternal(c, "RELEASE msql_rows");
}
