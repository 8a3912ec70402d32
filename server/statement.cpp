// statement.cpp - see statement.h.
#include "statement.h"

#include "access.h"
#include "bind.h"
#include "client_conn.h"
#include "framing.h"
#include "log.h"
#include "registry.h"
#include "rows.h"
#include "settings.h"
#include "sqlparse.h"
#include "storage.h"

const char kReadOnlyReason[] =
    "Server is read-only: writing statements are refused";

namespace {

// Read access to the current database; the refusal is sent otherwise.
bool mayReadCurrent(ClientConn *c, bool *result) {
  std::string why;
  if (mayUse(c, c->database, false, &why)) return true;
  *result = sendError(c->out, why);
  return false;
}

// begin, commit or rollback: the rules of explicit transactions, the
// same on every engine, which only begins and ends them.
bool runTransaction(ClientConn *c, const StorageEngine &engine, sqlx::StmtKind kind) {
  TransactionState state = engine.transactionState(c);
  std::string why;
  bool ok;
  if (kind == sqlx::StmtKind::Begin) {
    if (state == TransactionState::Open)
      return sendError(c->out, "A transaction is open already");
    ok = engine.beginTransaction(c, &why);
  } else {
    if (state == TransactionState::None) return sendError(c->out, "No transaction is open");
    ok = engine.endTransaction(c, kind == sqlx::StmtKind::Commit, &why);
  }
  return ok ? c->out.packet("0:\n") : sendError(c->out, why);
}

} // namespace

bool selectDatabaseChecked(ClientConn *c, const std::string &name) {
  if (!validDatabaseName(name)) {
    logLine(c, "refused database name '%.64s'", name.c_str());
    return sendError(c->out, kBadDatabaseName);
  }
  std::string why;
  if (!mayUse(c, name, false, &why)) return sendError(c->out, why);
  return storage().selectDatabase(c, name);
}

bool runStatementChecked(ClientConn *c, const std::string &text) {
  const StorageEngine &engine = storage();
  bool result = false;
  if (engine.runKeptSelect) {
    // A kept select: one the parse found to be a select before.
    bool kept = false;
    result = engine.runKeptSelect(c, text, mayReadCurrent, &kept);
    if (kept) return result;
  }
  sqlx::Translation tr;
  std::string error;
  if (!sqlx::translateStatement(text, &tr, &error))
    return sendError(c->out, error);
  if (!mayUse(c, c->database, tr.writes(), &error))
    return sendError(c->out, error);
  if (tr.writes() && settings.readOnly)
    return sendError(c->out, kReadOnlyReason);
  std::unique_ptr<sqlx::CatalogView> cat = engine.beginStatement(c, text, tr, &result);
  if (!cat) return result;
  if (tr.transactionControl()) return runTransaction(c, engine, tr.kind);
  sqlx::Bound bound;
  std::string reason = sqlx::bindStatement(*cat, tr, &bound);
  if (!reason.empty()) return sendError(c->out, reason);
  return engine.runBound(c, text, tr, bound, *cat);
}

bool listTablesChecked(ClientConn *c) {
  bool result = false;
  if (!mayReadCurrent(c, &result)) return result;
  std::unique_ptr<sqlx::CatalogView> cat = storage().catalogView(c, &result);
  if (!cat) return result;
  std::vector<std::string> names;
  if (!cat->tableNames(&names)) return sendError(c->out, "Can't read the table list");
  return sendValueRows(c->out, names);
}

// The table a catalog request names, in the catalog view of the client's
// database.  nullptr when the request has been answered instead (a
// refusal, an unknown table, a catalog that can't be read), with *result
// the outcome of that answer.
static const sqlx::CatalogTable *listedTable(ClientConn *c, const std::string &table,
                                             std::unique_ptr<sqlx::CatalogView> *cat,
                                             bool *result) {
  *result = false;
  if (!mayReadCurrent(c, result)) return nullptr;
  *cat = storage().catalogView(c, result);
  if (!*cat) return nullptr;
  const sqlx::CatalogTable *t = validDatabaseName(table) ? (*cat)->table(table) : nullptr;
  if (!(*cat)->failure().empty()) {
    *result = sendError(c->out, (*cat)->failure());
    return nullptr;
  }
  if (!t) *result = sendError(c->out, "Unknown table '" + printable(table, 64) + "'");
  return t;
}

bool listFieldsChecked(ClientConn *c, const std::string &table) {
  bool result = false;
  std::unique_ptr<sqlx::CatalogView> cat;
  const sqlx::CatalogTable *t = listedTable(c, table, &cat, &result);
  if (!t) return result;
  // The descriptions a select of the table's columns has, on every engine.
  return sendFieldDescriptions(c->out, sqlx::describeTable(*cat, *t));
}

bool listIndexChecked(ClientConn *c, const std::string &table,
                      const std::string &index) {
  bool result = false;
  std::unique_ptr<sqlx::CatalogView> cat;
  const sqlx::CatalogTable *t = listedTable(c, table, &cat, &result);
  if (!t) return result;
  std::vector<std::string> cols;
  if (validDatabaseName(index)) cols = cat->indexColumns(*t, index);
  if (!cat->failure().empty()) return sendError(c->out, cat->failure());
  if (cols.empty())
    return sendError(c->out, "Unknown index '" + printable(index, 64) + "' on table '" +
                                 t->name + "'");
  return sendValueRows(c->out, cols);
}

bool sequenceInfoChecked(ClientConn *c, const std::string &table) {
  bool result = false;
  if (!mayReadCurrent(c, &result)) return result;
  return storage().sequenceInfo(c, table);
}
