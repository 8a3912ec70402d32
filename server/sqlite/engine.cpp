// engine.cpp - see engine.h.
#include "engine.h"

#include "bind.h"
#include "client_conn.h"
#include "columns.h"
#include "database.h"
#include "framing.h"
#include "log.h"
#include "registry.h"
#include "reply.h"
#include "rows.h"
#include "sequences.h"
#include "settings.h"
#include "sqlite_render.h"
#include "sqlite_stmt.h"
#include "sqlparse.h"
#include "transaction.h"
#include "values.h"
#include "wire.h"
#include "writer.h"

#include <ctype.h>
#include <sqlite3.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <list>
#include <map>
#include <set>
#include <vector>

namespace {

const char kEngineFailure[] =
    "Statement failed in the database engine; the server's log has the details";

// The column part of a constraint failure's message ("t.a" of "UNIQUE
// constraint failed: t.a").
std::string failedColumns(const std::string &m) {
  size_t at = m.find(": ");
  return at == std::string::npos ? m : m.substr(at + 2);
}

// SQLite's message m in the words of this server; rc is the extended
// result code of the failure, timedOut whether the statement clock
// stopped it.
std::string reasonFrom(const std::string &m, int rc, bool timedOut) {
  if (timedOut)
    return "Statement cancelled: it ran longer than query_timeout (" +
           std::to_string(settings.queryTimeout) + " s)";
  switch (rc) {
  case SQLITE_CONSTRAINT_UNIQUE:
  case SQLITE_CONSTRAINT_PRIMARYKEY:
    return "Non unique value for unique index on " + failedColumns(m);
  case SQLITE_CONSTRAINT_NOTNULL:
    return "Field " + failedColumns(m) + " cannot be null";
  case SQLITE_RANGE: // only the dialect's sum() fails a step with it
    return sqlx::kSumOutOfRange;
  case SQLITE_CONSTRAINT_FUNCTION: // msql_add's overflow, in its words
    return m;
  case SQLITE_CONSTRAINT_DATATYPE: // the server's checks keep this from happening
    return "Value of the wrong type for " + failedColumns(m);
  default:
    break;
  }
  switch (rc & 0xff) {
  case SQLITE_AUTH:
    return "Statement refused: not allowed on this server";
  case SQLITE_BUSY:
  case SQLITE_LOCKED:
    return "Database busy, try again";
  case SQLITE_TOOBIG:
    return "Value or statement too large";
  case SQLITE_NOMEM:
    return "Out of memory: the statement was not run";
  default:
    break;
  }
  // What the binder (bind.h) did not foresee, such as a table made by
  // another client in the moment between: SQLite's words go to the log,
  // not to the client.
  logLine(nullptr, "statement failed in SQLite (code %d): %s", rc, m.c_str());
  return kEngineFailure;
}

// The failure of the statement that just ran on db, in those words.
std::string reasonFor(sqlite3 *db, int rc) {
  return reasonFrom(sqlite3_errmsg(db), rc, statementTimedOut());
}

// Why the values of a statement could not be bound (the translator
// numbers its placeholders, so only a value too large for SQLite is
// expected here); SQLite's words go to the log.
std::string bindFailure(ClientConn *c) {
  if ((sqlite3_errcode(c->db) & 0xff) == SQLITE_TOOBIG) return "Value or statement too large";
  logLine(c, "can't bind a statement's values: %s", sqlite3_errmsg(c->db));
  return "Can't bind the statement's values; the server's log has the details";
}

std::string lower(const std::string &s) {
  std::string out = s;
  for (char &ch : out) ch = (char)tolower((unsigned char)ch);
  return out;
}

// A prepared statement kept for the next request with the same text,
// and the field descriptions of its result.  A select also keeps the
// last request that came to it: that text's translation and its values as
// typed, so that the same request again is neither translated nor typed.
// They hold while typed is set, for one schema generation, as the columns
// they were typed against do.
struct CachedStatement {
  std::string sql;
  Statement st;
  bool typed = false;
  std::string request;
  sqlx::Translation tr;
  std::vector<sqlx::Value> values;
  std::vector<FieldDesc> fields;
  CachedStatement(sqlite3 *db, const std::string &text) : sql(text), st(db, text) {}
};

// What the engine keeps for a connection's database between requests:
// the columns and unique columns of the tables its statements named, and
// its most recent statements, prepared, so that a request like one
// before it neither reads the catalog nor prepares again.  All of it
// holds for one schema generation (database.h); SQLite itself prepares a
// kept statement again when the schema changed under it.
struct EngineCache : EngineSession {
  static const size_t kStatements = 16;
  // The longest request a kept select keeps typed: the console's are a
  // few hundred bytes, and a connection keeps little however long the
  // requests it sends.
  static const size_t kTypedRequest = 1024;
  unsigned long long generation = 0;
  std::map<std::string, sqlx::CatalogTable> tables;     // by lower-case name
  // The columns of each unique index, by the table's stored name.
  std::map<std::string, std::vector<std::vector<std::string>>> uniques;
  std::list<CachedStatement> statements;                 // most recent first
  // A table or index was made or dropped inside the explicit transaction
  // that is open: its end changes the schema again, for every connection.
  bool definedInTransaction = false;

  void forgetSchema() {
    tables.clear();
    uniques.clear();
    for (CachedStatement &s : statements) s.typed = false;
  }
};

// conn's cache, emptied of what an earlier schema generation left.
EngineCache &engineCache(ClientConn *c) {
  if (!c->session) c->session.reset(new EngineCache);
  EngineCache &cache = static_cast<EngineCache &>(*c->session);
  unsigned long long now = schemaGeneration(c->database);
  if (now != cache.generation) {
    cache.forgetSchema();
    cache.generation = now;
  }
  return cache;
}

// The kept statement of sql, prepared now when it is not kept yet (null
// when preparing failed: the connection's error tells why, and *rc is
// SQLite's code; a text of more than one statement is refused the same
// way, with *extra set).
CachedStatement *cachedStatement(ClientConn *c, EngineCache &cache,
                                 const std::string &sql, int *rc, bool *extra) {
  for (auto it = cache.statements.begin(); it != cache.statements.end(); ++it) {
    if (it->sql != sql) continue;
    if (it != cache.statements.begin())
      cache.statements.splice(cache.statements.begin(), cache.statements, it);
    return &cache.statements.front();
  }
  cache.statements.emplace_front(c->db, sql);
  CachedStatement &fresh = cache.statements.front();
  *rc = fresh.st.prepareResult();
  // The rendering is one statement; this guards the renderer itself.
  for (const char *p = fresh.st.tail(); fresh.st.ok() && p && *p; p++)
    if (!isspace((unsigned char)*p)) *extra = true;
  if (!fresh.st.ok() || *extra) {
    cache.statements.pop_front();
    return nullptr;
  }
  if (cache.statements.size() > EngineCache::kStatements) cache.statements.pop_back();
  return &fresh;
}

// The kept select whose last request was text, still typed for the
// current schema generation, or null.
CachedStatement *typedSelect(EngineCache &cache, const std::string &text) {
  for (auto it = cache.statements.begin(); it != cache.statements.end(); ++it) {
    if (!it->typed || it->request != text) continue;
    if (it != cache.statements.begin())
      cache.statements.splice(cache.statements.begin(), cache.statements, it);
    return &cache.statements.front();
  }
  return nullptr;
}

// Puts a kept statement back for the next request: reset, so that it
// holds no transaction open, and its values unbound.
class StatementReturn {
 public:
  explicit StatementReturn(sqlite3_stmt *st) : st_(st) {}
  ~StatementReturn() {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
  StatementReturn(const StatementReturn &) = delete;
  StatementReturn &operator=(const StatementReturn &) = delete;

 private:
  sqlite3_stmt *st_;
};

// The binder's view of conn's database (bind.h): each table read once
// for as long as the schema generation holds.
class SqliteCatalog : public sqlx::CatalogView {
 public:
  SqliteCatalog(ClientConn *c, EngineCache &cache) : c_(c), cache_(cache) {}
  const sqlx::CatalogTable *table(const std::string &name) override {
    std::string key = lower(name);
    auto it = cache_.tables.find(key);
    if (it != cache_.tables.end()) return &it->second;
    sqlx::CatalogTable t;
    t.name = findTable(c_, name);
    // A table that is not there is not kept as missing: another program
    // may make it.
    if (t.name.empty() || isServerTable(t.name)) {
      missed_ = true;
      return nullptr;
    }
    for (const ColumnInfo &col : tableColumns(c_, t.name))
      t.columns.push_back({col.name, col.type, col.notNull});
    return &cache_.tables.emplace(key, std::move(t)).first->second;
  }
  const std::vector<std::vector<std::string>> &
  uniqueIndexes(const sqlx::CatalogTable &table) override {
    auto it = cache_.uniques.find(table.name);
    if (it != cache_.uniques.end()) return it->second;
    std::vector<std::vector<std::string>> indexes;
    Statement list = internalStatement(
        c_, "SELECT name FROM pragma_index_list(?1) WHERE \"unique\" = 1");
    list.bindText(1, table.name);
    std::vector<std::string> names;
    while (list.step() == SQLITE_ROW)
      if (!list.isNull(0)) names.push_back(list.text(0));
    for (const std::string &index : names) {
      Statement info = internalStatement(
          c_, "SELECT name FROM pragma_index_info(?1) ORDER BY seqno");
      info.bindText(1, index);
      std::vector<std::string> cols;
      while (info.step() == SQLITE_ROW) cols.push_back(info.text(0));
      indexes.push_back(std::move(cols));
    }
    return cache_.uniques.emplace(table.name, std::move(indexes)).first->second;
  }
  std::string nameKind(const std::string &name, std::string *table) override {
    std::string stored = findTable(c_, name);
    if (!stored.empty()) return "table";
    *table = tableOfIndex(c_, name);
    return table->empty() ? "" : "index";
  }
  bool tableNames(std::vector<std::string> *out) override {
    Statement st = internalStatement(
        c_, "SELECT name FROM sqlite_master WHERE type = 'table' AND "
            "name NOT LIKE 'sqlite!_%' ESCAPE '!' ORDER BY name");
    if (!st.ok()) return false;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW)
      if (!isServerTable(st.text(0))) out->push_back(st.text(0));
    return rc == SQLITE_DONE;
  }
  std::vector<std::string> indexColumns(const sqlx::CatalogTable &table,
                                        const std::string &index) override {
    std::vector<std::string> cols;
    if (strncasecmp(index.c_str(), "sqlite_", 7) == 0) return cols;
    Statement find = internalStatement(
        c_, "SELECT name FROM sqlite_master WHERE type = 'index' AND "
            "name = ?1 COLLATE NOCASE AND tbl_name = ?2 COLLATE NOCASE");
    find.bindText(1, index);
    find.bindText(2, table.name);
    if (find.step() != SQLITE_ROW) return cols;
    std::string name = find.text(0);
    Statement info = internalStatement(
        c_, "SELECT name FROM pragma_index_info(?1) ORDER BY seqno");
    info.bindText(1, name);
    while (info.step() == SQLITE_ROW) cols.push_back(info.text(0));
    return cols;
  }
  // Whether a table looked up was not found (and so is not kept).
  bool missed() const { return missed_; }

 private:
  ClientConn *c_;
  EngineCache &cache_;
  bool missed_ = false;
};

// A statement ready for SQLite: its text and the values to bind, each in
// the form its column keeps (values.h).
struct Typed {
  std::string sql;
  std::vector<sqlx::Value> values;
};

// Hands the current row of st to reply, each value in the class SQLite
// keeps it in.
bool appendRow(SelectReply &reply, sqlite3_stmt *st, size_t fields, bool *tooLarge) {
  reply.beginRow();
  for (int i = 0; i < (int)fields; i++) {
    switch (sqlite3_column_type(st, i)) {
    case SQLITE_NULL:
      reply.null();
      break;
    case SQLITE_INTEGER:
      reply.integer(sqlite3_column_int64(st, i));
      break;
    case SQLITE_FLOAT:
      reply.real(sqlite3_column_double(st, i));
      break;
    default: {
      const unsigned char *v = sqlite3_column_text(st, i);
      reply.text(v ? (const char *)v : "", (size_t)sqlite3_column_bytes(st, i));
    }
    }
  }
  return reply.endRow(tooLarge);
}

// A select's whole reply: header, rows, end marker, field descriptions,
// end marker.
bool streamSelect(ClientConn *c, Statement &st,
                  const std::vector<FieldDesc> &fields) {
  // The first step comes before the header, so that a failure to start
  // the statement is its status reply rather than a failure inside the
  // list.
  int rc = st.step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE)
    return sendError(c->out, reasonFor(c->db, rc));
  SelectReply reply(c->out, fields);
  reply.start();
  long rows = 0;
  sqlite3_stmt *handle = st.handle();
  while (rc == SQLITE_ROW) {
    bool tooLarge = false;
    if (!appendRow(reply, handle, fields.size(), &tooLarge)) {
      if (!tooLarge) return false;
      logLine(c, "row %ld too large for a packet; select ended", rows + 1);
      return sendError(c->out, rowTooLargeReason());
    }
    rows++;
    rc = st.step();
  }
  if (rc != SQLITE_DONE) return sendError(c->out, reasonFor(c->db, rc));
  return reply.finish();
}

// One of the server's own statements without a result (BEGIN, COMMIT).
bool runInternal(ClientConn *c, const char *sql) {
  return internalStatement(c, sql).step() == SQLITE_DONE;
}

// Why a definition failed with rc.  A name taken, or a table gone, in the
// moment between the binder's look and SQLite's (another client's doing)
// is told as the binder tells it, from the schema as it is now.
std::string definitionFailure(ClientConn *c, const sqlx::Translation &tr, int rc) {
  if ((rc & 0xff) == SQLITE_ERROR) {
    EngineCache fresh;
    SqliteCatalog now(c, fresh);
    sqlx::Translation again = tr;
    sqlx::Bound bound;
    std::string reason = sqlx::bindStatement(now, again, &bound);
    if (!reason.empty()) return reason;
  }
  return reasonFor(c->db, rc);
}

// Create and drop table: the table and its declared column types (and on
// a drop, its sequence) change in one transaction.
bool runTableDefinition(ClientConn *c, Statement &st,
                        const sqlx::Translation &tr) {
  // A savepoint, so that the same holds inside an explicit transaction.
  if (!runInternal(c, "SAVEPOINT msql_definition"))
    return sendError(c->out, bindFailure(c));
  int rc = st.step();
  std::string reason, why;
  if (rc != SQLITE_DONE) {
    reason = definitionFailure(c, tr, rc);
  } else if (tr.kind == sqlx::StmtKind::CreateTable
                 ? !recordColumns(c, tr.table, tr.columns, &why)
                 : !forgetColumns(c, tr.table, &why)) {
    reason = "Can't keep the column types: " + why;
  } else {
    if (tr.kind == sqlx::StmtKind::DropTable) dropSequenceOf(c, tr.table);
    if (!runInternal(c, "RELEASE msql_definition"))
      reason = reasonFor(c->db, sqlite3_extended_errcode(c->db));
  }
  if (reason.empty()) return c->out.packet("0:\n");
  if (!sqlite3_get_autocommit(c->db)) {
    runInternal(c, "ROLLBACK TO msql_definition");
    runInternal(c, "RELEASE msql_definition");
  }
  return sendError(c->out, reason);
}

// A statement's failure in the words of this server.
std::string failureOf(const sqlx::Translation &tr, std::string failure) {
  // msql_add knows no field names; the statement does.
  size_t generic = failure.find("'field + N'");
  if (generic != std::string::npos && !tr.arithmetic.empty())
    failure.replace(generic, 11, "'" + tr.arithmetic[0].column + " + N'");
  return failure;
}

bool isDefinition(sqlx::StmtKind k) {
  return k == sqlx::StmtKind::CreateTable || k == sqlx::StmtKind::DropTable ||
         k == sqlx::StmtKind::CreateIndex || k == sqlx::StmtKind::DropIndex;
}

// Create and drop table and index: prepared for this request alone.
bool runDefinition(ClientConn *c, const sqlx::Translation &tr,
                   const Typed &typed) {
  Statement st(c->db, typed.sql);
  if (!st.ok()) return sendError(c->out, definitionFailure(c, tr, st.prepareResult()));
  // The rendering is one statement; this guards the renderer itself.
  for (const char *p = st.tail(); p && *p; p++) {
    if (!isspace((unsigned char)*p)) {
      logLine(c, "translated statement had a second part; refused");
      return sendError(c->out, "Only one statement per request");
    }
  }
  if (!bindValues(st, typed.values))
    return sendError(c->out, bindFailure(c));
  bool ok;
  if (tr.kind == sqlx::StmtKind::CreateTable ||
      tr.kind == sqlx::StmtKind::DropTable) {
    ok = runTableDefinition(c, st, tr);
  } else {
    int rc = st.step();
    ok = rc == SQLITE_DONE ? c->out.packet("0:\n")
                           : sendError(c->out, definitionFailure(c, tr, rc));
  }
  // Whatever it did, what this connection and the others read of the
  // schema is read again, and once more when a transaction it is in ends.
  schemaChanged(c->database);
  if (sqlite3_get_autocommit(c->db) == 0) engineCache(c).definedInTransaction = true;
  return ok;
}

// A write outside an explicit transaction: run by the database's writer,
// committed with the other clients' writes of the moment (writer.h).
bool runGroupWrite(ClientConn *c, const sqlx::Translation &tr, Typed typed) {
  WriteJob job;
  job.sql = std::move(typed.sql);
  job.values = std::move(typed.values);
  job.rowCount = tr.rowCount;
  job.rowParams = tr.rowParams;
  job.deadline = statementDeadlineNow();
  WriteResult r = submitWrite(c->database, std::move(job));
  if (r.rc != SQLITE_DONE) {
    if (r.timedOut) markStatementTimedOut();
    return sendError(c->out, failureOf(tr, reasonFrom(r.message, r.rc, r.timedOut)));
  }
  char reply[32];
  size_t len = sqlx::integerChars(r.changes, reply);
  memcpy(reply + len, ":\n", 2);
  return c->out.packet(reply, len + 2);
}

// Runs tr on its kept statement with values bound and sends the reply,
// then puts the statement back.
bool runKept(ClientConn *c, EngineCache &cache, CachedStatement &kept,
             const sqlx::Translation &tr,
             const std::vector<sqlx::Value> &values,
             const std::vector<FieldDesc> &fields) {
  Statement &st = kept.st;
  StatementReturn putBack(st.handle());
  int reprepared = sqlite3_stmt_status(st.handle(), SQLITE_STMTSTATUS_REPREPARE, 0);
  // An insert of several rows binds each row as it runs it.
  bool rows = tr.rowCount > 1;
  bool ok;
  if (!rows && !bindValues(st, values)) {
    ok = sendError(c->out, bindFailure(c));
  } else if (tr.kind == sqlx::StmtKind::Select) {
    ok = streamSelect(c, st, fields);
  } else {
    long long rowsChanged = 0;
    int rc = rows ? runRows(c, st, values, tr.rowCount, tr.rowParams,
                            &rowsChanged)
                  : st.step();
    if (rc != SQLITE_DONE) {
      std::string failure = failureOf(tr, reasonFor(c->db, rc));
      if (rows) undoRows(c);
      ok = sendError(c->out, failure);
    } else {
      long long n = rows ? rowsChanged : sqlite3_changes64(c->db);
      char reply[32];
      size_t len = sqlx::integerChars(n, reply);
      memcpy(reply + len, ":\n", 2);
      ok = c->out.packet(reply, len + 2);
    }
  }
  // SQLite prepared the statement again: the schema changed under it
  // (another program's doing), so what was read of it is read again.
  if (sqlite3_stmt_status(st.handle(), SQLITE_STMTSTATUS_REPREPARE, 0) != reprepared)
    cache.forgetSchema();
  return ok;
}

// Prepares (or finds kept) and runs tr, the translation of text, as bound;
// missed when binding met a table that was not there.
bool runTypedStatement(ClientConn *c, const std::string &text,
                       sqlx::Translation &tr, sqlx::Bound &bound, bool missed) {
  EngineCache &cache = engineCache(c);
  Typed typed{renderSqlite(tr), std::move(bound.values)};
  // What the values took serves this thread's next statement (unless it
  // moved on with them, to the writer or kept with a select).
  struct GiveBack {
    Typed &typed;
    sqlx::Translation &tr;
    ~GiveBack() { sqlx::reuseValues(std::move(typed.values), std::move(tr.assignedColumn)); }
  } giveBack{typed, tr};
  if (isDefinition(tr.kind)) return runDefinition(c, tr, typed);
  if (tr.writes() && sqlite3_get_autocommit(c->db) != 0)
    return runGroupWrite(c, tr, std::move(typed));
  int prepared = SQLITE_OK;
  bool extra = false;
  CachedStatement *kept = cachedStatement(c, cache, typed.sql, &prepared, &extra);
  if (!kept) {
    if (!extra) return sendError(c->out, reasonFor(c->db, prepared));
    logLine(c, "translated statement had a second part; refused");
    return sendError(c->out, "Only one statement per request");
  }
  // A select keeps its request, typed: the same text again gives the same
  // translation and, for as long as the columns it was typed against stay
  // as they are, the same values.  Not when its typing met a table that
  // was not found, which is looked up again each time, nor a long one.
  if (tr.kind != sqlx::StmtKind::Select || missed ||
      text.size() > EngineCache::kTypedRequest)
    return runKept(c, cache, *kept, tr, typed.values, bound.fields);
  kept->request = text;
  kept->tr = std::move(tr);
  kept->values = std::move(typed.values);
  kept->fields = std::move(bound.fields);
  kept->typed = true;
  return runKept(c, cache, *kept, kept->tr, kept->values, kept->fields);
}

// Runs one statement under the clock of query_timeout.
template <typename Run> bool timed(ClientConn *c, Run run) {
  startStatementClock(settings.queryTimeout);
  bool ok = run();
  if (statementTimedOut())
    logLine(c, "statement cancelled after query_timeout (%d s)",
            settings.queryTimeout);
  stopStatementClock();
  return ok || !c->out.broken;
}

} // namespace

bool selectDatabase(ClientConn *conn, const std::string &name) {
  std::string error;
  {
    // Counted as in use before the file is opened, so that a drop or move
    // that comes between sees the client and refuses.
    DatabaseRegistryLock lock;
    if (isCopyTarget(name))
      return sendError(conn->out, "Unknown database '" + name + "'");
    addDatabaseUse(name);
  }
  sqlite3 *db = openDatabase(name, false, conn, &error);
  if (db && !convertOldTables(conn, db, name, &error)) {
    logLine(conn, "can't convert database '%s': %s", name.c_str(),
            error.c_str());
    error = "Can't convert database '" + name + "' to typed storage: " + error;
    sqlite3_close_v2(db);
    db = nullptr;
  }
  if (!db) {
    releaseDatabaseUse(name);
    return sendError(conn->out, error);
  }
  closeDatabase(conn);
  conn->db = db;
  conn->database = name;
  return conn->out.packet("0:\n");
}

bool runKeptSelect(ClientConn *c, const std::string &text,
                   bool (*mayRead)(ClientConn *c, bool *result), bool *isKept) {
  EngineCache &cache = engineCache(c);
  CachedStatement *kept = typedSelect(cache, text);
  *isKept = kept != nullptr;
  if (!kept) return false;
  bool result = false;
  if (!mayRead(c, &result)) return result;
  return timed(c, [&] { return runKept(c, cache, *kept, kept->tr, kept->values, kept->fields); });
}

std::unique_ptr<sqlx::CatalogView> beginStatement(ClientConn *c, const std::string &,
                                                  sqlx::Translation &tr, bool *result) {
  if (tr.kind == sqlx::StmtKind::CreateSequence ||
      tr.kind == sqlx::StmtKind::DropSequence) {
    *result = runSequenceStatement(c, tr.kind == sqlx::StmtKind::CreateSequence,
                                   tr.table, tr.seqStep, tr.seqValue);
    return nullptr;
  }
  return std::unique_ptr<sqlx::CatalogView>(new SqliteCatalog(c, engineCache(c)));
}

std::unique_ptr<sqlx::CatalogView> catalogView(ClientConn *c, bool *) {
  return std::unique_ptr<sqlx::CatalogView>(new SqliteCatalog(c, engineCache(c)));
}

TransactionState transactionState(ClientConn *c) {
  return transactionOpen(c) ? TransactionState::Open : TransactionState::None;
}

bool beginClientTransaction(ClientConn *c, std::string *why) {
  return beginTransaction(c, why);
}

bool endClientTransaction(ClientConn *c, bool commit, std::string *why) {
  bool ok = endTransaction(c, commit, why);
  EngineCache &cache = engineCache(c);
  if (cache.definedInTransaction && !transactionOpen(c)) {
    // Committed, the others' reading of the schema from before is old;
    // rolled back, this connection's from within is.
    cache.definedInTransaction = false;
    schemaChanged(c->database);
  }
  return ok;
}

bool runBound(ClientConn *c, const std::string &text, sqlx::Translation &tr,
              sqlx::Bound &bound, sqlx::CatalogView &cat) {
  bool missed = static_cast<SqliteCatalog &>(cat).missed();
  return timed(c, [&] { return runTypedStatement(c, text, tr, bound, missed); });
}
