// pgengine.cpp - see pgengine.h.
#include "pgengine.h"

#include "access.h"
#include "bind.h"
#include "client_conn.h"
#include "framing.h"
#include "log.h"
#include "pgsession.h"
#include "pqlib.h"
#include "pgsql.h"
#include "registry.h"
#include "reply.h"
#include "rows.h"
#include "settings.h"
#include "sqlparse.h"
#include "values.h"
#include "wire.h"

#include "msql_protocol.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <set>

namespace {

using sqlx::Value;

// Advisory lock keys: the first number names what is locked, the second
// is hashtext() of the database's name.
const char kUseLock[] = "1970433073";   // a client has the database selected
const char kWriteLock[] = "1970433074"; // the database's write lock
const char kSetupLock[] = "1970433072"; // making the server's schema
const char kCopyLock[] = "1970433075";  // a copy reads or writes the database

const char kSavepoint[] = "urlstatd_statement";

Value text(const std::string &s) {
  Value v;
  v.kind = Value::Text;
  v.s = s;
  return v;
}

Value integer(long long i) {
  Value v;
  v.kind = Value::Int;
  v.i = i;
  return v;
}

std::string registry() {
  return pgx::quoted(pgx::kServerSchema) + ".databases";
}

using Column = sqlx::CatalogColumn;
using Table = sqlx::CatalogTable; // name "" when there is no such table

// The channel on which a change of a database's schema is told to every
// session of every front end (LISTEN / NOTIFY): a catalog a session keeps
// is read again after it.
const char kSchemaChannel[] = "urlstatd_schema";

// Counts the schema changes this front end has committed, so that its
// other sessions read their catalogs again at once, before PostgreSQL's
// notification reaches them.
std::atomic<unsigned long> schemaEpoch{0};

// What has been read of a database's catalog (see Catalog).
struct CatalogCache {
  std::map<std::string, Table> tables; // by folded name
  struct Unique {
    // The columns (as stored) of each unique index, in PostgreSQL's
    // order of the index names.
    std::vector<std::vector<std::string>> columns;
    // By index name: each column's folded name, and whether it is
    // compared without regard to case (collate nocase).
    std::map<std::string, std::map<std::string, bool>> folded;
  };
  std::map<std::string, Unique> unique; // by folded table name
};

// What a client has on PostgreSQL: the engine's session of its
// connection (client_conn.h).
struct PgClient : EngineSession {
  PgSession session;
  std::string database; // selected, "" for none
  std::string schema;
  bool transaction = false; // an explicit transaction is open
  bool transactionLost = false;
  bool schemaChanged = false; // by the open transaction

  // The catalog of schema as read on connection catalogConnection of the
  // session at schemaEpoch catalogEpoch; kept while the session listens
  // for schema changes, read again after any (keptCatalog).
  CatalogCache catalog;
  std::string catalogSchema;
  unsigned long catalogConnection = 0;
  unsigned long catalogEpoch = 0;
  bool catalogStale = false; // this session changed the schema, or undid a change
  bool listening = false;    // this connection LISTENs on kSchemaChannel

  // The session takes the database's lock again at each reconnection.
  PgClient() {
    session.onConnect([this](PgSession *s, std::string *why) {
      if (transaction) {
        transaction = false;
        transactionLost = true;
        schemaChanged = false; // undone with it, never seen by others
      }
      // A standby can't listen: a read-only front end reads its catalog
      // for each statement.
      std::string ignored;
      listening = !pgReadOnlyFrontEnd() &&
                  s->command(std::string("LISTEN ") + kSchemaChannel, &ignored);
      if (database.empty()) return true;
      PgResult r = s->exec(std::string("SELECT pg_advisory_lock_shared(") + kUseLock +
                               ", hashtext($1))",
                           {text(database)}, why);
      return r.ok();
    });
  }
};

// c's client on PostgreSQL, made at its first request that needs one and
// kept by the connection until it goes.
PgClient &client(ClientConn *c) {
  if (!c->session) c->session.reset(new PgClient);
  return static_cast<PgClient &>(*c->session);
}

std::string wordsOf(const std::string &s) { return printable(s, 64); }

// ---- the catalog of a database's schema ----

// The binder's view of the schema of a database (bind.h): each table's
// columns and unique indexes read once into cache, which the caller keeps
// for as long as the schema stays the same (keptCatalog), or without one
// into a cache of this view's own.  What failed to be read is kept for
// this view alone.
class Catalog : public sqlx::CatalogView {
 public:
  Catalog(PgSession &s, const std::string &schema, CatalogCache *cache = nullptr)
      : s_(s), schema_(schema), cache_(cache ? cache : &own_) {}

  const Table *table(const std::string &name) override {
    const Table &t = of(name);
    return t.name.empty() ? nullptr : &t;
  }
  const std::vector<std::vector<std::string>> &uniqueIndexes(const Table &table) override {
    return unique(table.name).columns;
  }
  // The unique indexes of table (any case).
  const CatalogCache::Unique &unique(const std::string &table) {
    std::string key = pgx::folded(table);
    for (CatalogCache *c : {&own_, cache_}) {
      auto it = c->unique.find(key);
      if (it != c->unique.end()) return it->second;
    }
    CatalogCache::Unique out;
    std::string why;
    PgResult r = s_.exec("SELECT idx, col, lower(col), nocase FROM " + pgx::quoted(schema_) +
                             "." + pgx::quoted(pgx::kIndexesTable) +
                             " WHERE tab = $1 AND is_unique ORDER BY idx, pos",
                         {text(key)}, &why);
    if (!r.ok() && failure_.empty()) failure_ = why;
    std::string last;
    for (int i = 0; r.ok() && i < r.rows(); i++) {
      if (out.columns.empty() || r.text(i, 0) != last) out.columns.emplace_back();
      last = r.text(i, 0);
      out.columns.back().push_back(r.text(i, 1));
      out.folded[last][r.text(i, 2)] = r.text(i, 3) == "t";
    }
    CatalogCache *into = r.ok() ? cache_ : &own_;
    return into->unique.emplace(key, std::move(out)).first->second;
  }
  std::string nameKind(const std::string &name, std::string *table) override {
    // Tables and indexes share one namespace in PostgreSQL, as in SQLite.
    std::string why;
    PgResult r = s_.exec(
        "SELECT 'table', tab_name FROM " + pgx::quoted(schema_) + "." +
            pgx::quoted(pgx::kColumnsTable) + " WHERE tab = $1 UNION ALL "
            "SELECT 'index', tab FROM " + pgx::quoted(schema_) + "." +
            pgx::quoted(pgx::kIndexesTable) + " WHERE idx = $1 LIMIT 1",
        {text(pgx::folded(name))}, &why);
    if (!r.ok()) {
      if (failure_.empty()) failure_ = why;
      return "";
    }
    if (r.rows() == 0) return "";
    std::string kind = r.text(0, 0);
    if (kind == "index") *table = of(r.text(0, 1)).name;
    return kind;
  }
  bool tableNames(std::vector<std::string> *out) override {
    std::string why;
    PgResult r = s_.exec("SELECT tab_name FROM " + pgx::quoted(schema_) + "." +
                             pgx::quoted(pgx::kColumnsTable) +
                             " WHERE pos = 0 ORDER BY tab_name COLLATE \"C\"",
                         {}, &why);
    if (!r.ok()) return false;
    for (int i = 0; i < r.rows(); i++) out->push_back(r.text(i, 0));
    return true;
  }
  std::vector<std::string> indexColumns(const Table &table, const std::string &index) override {
    std::vector<std::string> cols;
    std::string why;
    PgResult r = s_.exec("SELECT col FROM " + pgx::quoted(schema_) + "." +
                             pgx::quoted(pgx::kIndexesTable) +
                             " WHERE idx = $1 AND tab = $2 ORDER BY pos",
                         {text(pgx::folded(index)), text(pgx::folded(table.name))}, &why);
    if (!r.ok() && failure_.empty()) failure_ = why;
    for (int i = 0; r.ok() && i < r.rows(); i++) cols.push_back(r.text(i, 0));
    return cols;
  }
  std::string failure() const override { return failure_; }

  // The table (any case), read once.
  const Table &of(const std::string &table) {
    std::string key = pgx::folded(table);
    for (CatalogCache *c : {&own_, cache_}) {
      auto it = c->tables.find(key);
      if (it != c->tables.end()) return it->second;
    }
    Table t;
    std::string why;
    PgResult r = s_.exec(
        "SELECT tab_name, col_name, decl, not_null FROM " + pgx::quoted(schema_) +
            "." + pgx::quoted(pgx::kColumnsTable) + " WHERE tab = $1 ORDER BY pos",
        {text(key)}, &why);
    if (!r.ok() && failure_.empty()) failure_ = why;
    for (int i = 0; r.ok() && i < r.rows(); i++) {
      t.name = r.text(i, 0);
      Column c;
      c.name = r.text(i, 1);
      if (!sqlx::parseColumnType(r.text(i, 2), &c.type)) c.type = {CHAR_TYPE, 0};
      c.notNull = r.text(i, 3) == "t";
      t.columns.push_back(c);
    }
    CatalogCache *into = r.ok() ? cache_ : &own_;
    return into->tables.emplace(key, std::move(t)).first->second;
  }
  const Column *find(const std::string &table, const std::string &column) {
    for (const Column &c : of(table).columns)
      if (strcasecmp(c.name.c_str(), column.c_str()) == 0) return &c;
    return nullptr;
  }
 private:
  std::string failure_;
  PgSession &s_;
  std::string schema_;
  CatalogCache own_;
  CatalogCache *cache_;
};

// The cache of me's catalog for the statement about to run, read anew
// when anything may have changed the schema since it was read: a change
// of this session's (or one it undid), of another session of this front
// end, or of another front end (its notification), a new connection, a
// database selected since; null when the session can't hear of other
// front ends' changes (it then reads for each statement).  The prepared
// statements go with the catalog: one may no longer give the result it
// was prepared for.
CatalogCache *keptCatalog(PgClient &me) {
  bool notified = me.session.takeNotifications();
  unsigned long epoch = schemaEpoch.load();
  bool changed = notified || me.catalogStale || epoch != me.catalogEpoch;
  if (changed) me.session.forgetPrepared();
  if (changed || me.catalogConnection != me.session.connectionNumber() ||
      me.catalogSchema != me.schema) {
    me.catalog = CatalogCache();
    me.catalogSchema = me.schema;
    me.catalogConnection = me.session.connectionNumber();
    me.catalogEpoch = epoch;
    me.catalogStale = false;
  }
  return me.listening ? &me.catalog : nullptr;
}

// A schema change of me's: its own catalog is read again at the next
// statement, and once committed every other session's too.
void schemaChangedBy(PgClient &me) {
  me.catalogStale = true;
  if (me.transaction) me.schemaChanged = true;
  else schemaEpoch.fetch_add(1);
}

// Hands row of res to reply.  PostgreSQL gives every value as text:
// money's cents and a real are read back into their numbers, which the
// reply shows as the SQLite engine does.
bool appendRow(SelectReply &reply, const PgResult &res, int row, size_t fields,
               bool *tooLarge) {
  PGresult *r = res.get();
  int n = pq::PQnfields(r);
  reply.beginRow();
  for (int i = 0; i < n && (size_t)i < fields; i++) {
    if (pq::PQgetisnull(r, row, i)) {
      reply.null();
      continue;
    }
    const char *v = pq::PQgetvalue(r, row, i);
    switch (reply.typeOf((size_t)i)) {
    case MONEY_TYPE:
      reply.integer(strtoll(v, nullptr, 10));
      break;
    case REAL_TYPE:
      reply.real(strtod(v, nullptr));
      break;
    default:
      reply.text(v, (size_t)pq::PQgetlength(r, row, i));
    }
  }
  return reply.endRow(tooLarge);
}

// The columns of the unique index named constraint, as SQLite names them.
std::function<std::string(const std::string &)> uniqueNames(PgSession &s,
                                                            const std::string &schema) {
  return [&s, schema](const std::string &index) {
    std::string why;
    PgResult r = s.exec("SELECT c.tab_name, i.col FROM " + pgx::quoted(schema) + "." +
                            pgx::quoted(pgx::kIndexesTable) + " i JOIN " +
                            pgx::quoted(schema) + "." + pgx::quoted(pgx::kColumnsTable) +
                            " c ON c.tab = i.tab AND c.col = lower(i.col) "
                            "WHERE i.idx = $1 ORDER BY i.pos",
                        {text(index)}, &why);
    std::string cols;
    for (int i = 0; r.ok() && i < r.rows(); i++) {
      if (!cols.empty()) cols += ", ";
      cols += r.text(i, 0) + "." + r.text(i, 1);
    }
    return cols;
  };
}

std::string lockStep(const char *key, bool shared, bool session = false) {
  return std::string("SELECT pg_advisory_") + (session ? "" : "xact_") + "lock" +
         (shared ? "_shared(" : "(") + key + ", hashtext($1))";
}

// The steps that hold every table of me's database against writes until
// the transaction ends: the write lock (exclusive), which also keeps out
// every other definition and explicit transaction, then SHARE ROW
// EXCLUSIVE on each table, which waits for the writes of rows in flight
// (each holds its table's ROW EXCLUSIVE) and holds off new ones.
std::vector<PgStep> holdDatabaseSteps(PgClient &me) {
  return {{lockStep(kWriteLock, false), {text(me.database)}},
          {"SELECT " + pgx::quoted(pgx::kServerSchema) + ".lock_tables($1)",
           {text(me.schema)}}};
}

// What a write outside an explicit transaction holds of its database.
enum class WriteLock {
  Rows,   // a statement of rows: its table's own ROW EXCLUSIVE lock alone
  Shared, // the write lock shared (a sequence, which has no table)
  Whole   // a definition: the whole database (holdDatabaseSteps)
};

// Runs the steps of one write: outside a transaction as one transaction
// holding what lock says, inside one as a savepoint of it, undone alone
// when it fails.  *changed: the rows each step changed.  A definition
// waits for every other write of the database, so that two clients'
// create table of one name meet as SQLite's do: the second finds the
// table there.
bool runWrite(PgClient &me, std::vector<PgStep> steps,
              std::vector<long long> *changed, std::string *reason,
              WriteLock lock = WriteLock::Rows) {
  std::vector<PgStep> all;
  size_t count = steps.size();
  if (me.transaction)
    all.push_back({std::string("SAVEPOINT ") + kSavepoint, {}});
  else if (lock == WriteLock::Shared)
    all.push_back({lockStep(kWriteLock, true), {text(me.database)}});
  else if (lock == WriteLock::Whole)
    all = holdDatabaseSteps(me);
  size_t first = all.size(); // the first of steps
  for (PgStep &s : steps) all.push_back(std::move(s));
  if (me.transaction) all.push_back({std::string("RELEASE SAVEPOINT ") + kSavepoint, {}});
  std::vector<long long> counts;
  PgResult failure;
  bool ok = me.session.pipeline(all, &counts, reason, &failure);
  if (!ok) {
    if (me.session.lost()) {
      me.transactionLost = me.transaction;
      me.transaction = false;
    } else if (me.transaction) {
      std::string ignored;
      me.session.command(std::string("ROLLBACK TO SAVEPOINT ") + kSavepoint +
                             "; RELEASE SAVEPOINT " + kSavepoint,
                         &ignored);
    }
    // A unique index is named by its columns, which the catalog knows.
    if (failure && failure.sqlState() == "23505" && me.session.connected())
      *reason = pgReasonFor(failure.get(), me.session.raw(), me.session.queryTimeout(),
                            uniqueNames(me.session, me.schema));
    return false;
  }
  if (changed && counts.size() >= first + count)
    changed->assign(counts.begin() + (long)first, counts.begin() + (long)(first + count));
  return true;
}

// ---- statements ----

// Begins an explicit transaction holding the whole database against
// other writes, as BEGIN IMMEDIATE does.
bool beginIn(PgClient &me, std::string *why) {
  std::vector<PgStep> steps = {{"BEGIN", {}}};
  for (PgStep &s : holdDatabaseSteps(me)) steps.push_back(std::move(s));
  if (!me.session.pipeline(steps, nullptr, why)) {
    std::string ignored;
    if (me.session.connected()) me.session.command("ROLLBACK", &ignored);
    return false;
  }
  me.transaction = true;
  me.transactionLost = false;
  me.schemaChanged = false;
  return true;
}

// Ends the open transaction, or forgets the lost one with its reason.
bool endIn(PgClient &me, bool commit, std::string *why) {
  if (!me.transaction) {
    me.transactionLost = false;
    *why = "The transaction was rolled back: the connection to PostgreSQL was lost";
    return false;
  }
  me.transaction = false;
  bool ok = me.session.command(commit ? "COMMIT" : "ROLLBACK", why);
  if (me.schemaChanged) schemaChangedBy(me);
  me.schemaChanged = false;
  if (ok) return true;
  if (!me.session.lost()) *why = "Transaction failed: " + *why;
  return false;
}

// Runs a select with its reply; oneRow: it gives one row at most
// (pgx::atMostOneRow), read in one result rather than row by row.
bool streamSelect(ClientConn *c, PgClient &me, const pgx::Statement &st,
                  const std::vector<Value> &values,
                  const std::vector<FieldDesc> &fields, bool oneRow) {
  std::string why;
  if (me.transaction &&
      !me.session.command(std::string("SAVEPOINT ") + kSavepoint, &why))
    return sendError(c->out, why);
  auto finish = [&](bool ok) {
    if (!me.transaction || !me.session.connected()) {
      if (me.session.lost() && me.transaction) {
        me.transaction = false;
        me.transactionLost = true;
      }
      return;
    }
    std::string ignored;
    if (ok)
      me.session.command(std::string("RELEASE SAVEPOINT ") + kSavepoint, &ignored);
    else
      me.session.command(std::string("ROLLBACK TO SAVEPOINT ") + kSavepoint +
                             "; RELEASE SAVEPOINT " + kSavepoint,
                         &ignored);
  };
  if (!me.session.startRows(st.sql, values, &why, !oneRow)) {
    finish(false);
    return sendError(c->out, why);
  }
  PgResult res = me.session.next();
  if (!res.ok()) {
    why = me.session.reasonOf(res);
    finish(false);
    return sendError(c->out, why);
  }
  SelectReply reply(c->out, fields);
  reply.start();
  long rows = 0;
  // The rows of res: one per result row by row, those of the final
  // result otherwise (none after single-row mode's).
  auto append = [&](bool *failed) {
    for (int i = 0; i < pq::PQntuples(res.get()); i++) {
      bool tooLarge = false;
      if (!appendRow(reply, res, i, fields.size(), &tooLarge)) {
        me.session.drain();
        finish(false);
        *failed = true;
        if (!tooLarge) return false;
        logLine(c, "row %ld too large for a packet; select ended", rows + 1);
        return sendError(c->out, rowTooLargeReason());
      }
      rows++;
    }
    return true;
  };
  bool failed = false;
  while (res && pq::PQresultStatus(res.get()) == PGRES_SINGLE_TUPLE) {
    bool sent = append(&failed);
    if (failed) return sent;
    res = me.session.next();
  }
  if (!res.ok()) {
    why = me.session.reasonOf(res);
    finish(false);
    return sendError(c->out, why);
  }
  bool sent = append(&failed);
  if (failed) return sent;
  // The final result, then the null that ends the statement.
  while (PgResult more = me.session.next()) {
  }
  finish(true);
  return reply.finish();
}

// The catalog rows of a new table, after its create table.
void recordTable(PgClient &me, const sqlx::Translation &tr, std::vector<PgStep> *steps) {
  std::string into = pgx::quoted(me.schema) + "." + pgx::quoted(pgx::kColumnsTable);
  int pos = 0;
  for (const sqlx::ColumnDecl &c : tr.columns) {
    Value notNull = text(c.notNull ? "t" : "f");
    steps->push_back({"INSERT INTO " + into +
                          " (tab, col, pos, decl, not_null, tab_name, col_name) "
                          "VALUES ($1, $2, $3, $4, $5::boolean, $6, $7)",
                      {text(pgx::folded(tr.table)), text(pgx::folded(c.name)),
                       integer(pos++), text(sqlx::declarationOf(c.type)), notNull,
                       text(tr.table), text(c.name)}});
  }
}

void forgetTable(PgClient &me, const std::string &table, std::vector<PgStep> *steps) {
  std::string s = pgx::quoted(me.schema) + ".";
  steps->push_back({"DELETE FROM " + s + pgx::quoted(pgx::kColumnsTable) +
                        " WHERE tab = $1",
                    {text(pgx::folded(table))}});
  steps->push_back({"DELETE FROM " + s + pgx::quoted(pgx::kIndexesTable) +
                        " WHERE tab = $1",
                    {text(pgx::folded(table))}});
  steps->push_back({"DROP SEQUENCE IF EXISTS " + s +
                        pgx::quoted(pgx::sequenceNameOf(table)),
                    {}});
}

// create index I on T (c [collate nocase], ...): the index's columns for
// the catalog, from the statement's tree.
void recordIndex(PgClient &me, const sqlx::Translation &tr, Catalog &cat,
                 std::vector<PgStep> *steps) {
  int pos = 0;
  for (const sqlx::GroupKey &key : tr.indexColumns) {
    const std::string &col = key.column.name;
    const Column *known = cat.find(tr.table, col);
    steps->push_back(
        {"INSERT INTO " + pgx::quoted(me.schema) + "." + pgx::quoted(pgx::kIndexesTable) +
             " (idx, pos, tab, col, is_unique, nocase, idx_name) "
             "VALUES ($1, $2, $3, $4, $5::boolean, $6::boolean, $7)",
         {text(pgx::folded(tr.index)), integer(pos++), text(pgx::folded(tr.table)),
          text(known ? known->name : col), text(tr.uniqueIndex ? "t" : "f"),
          text(key.nocase ? "t" : "f"), text(tr.index)}});
  }
}

bool runDefinition(ClientConn *c, PgClient &me, Catalog &cat,
                   const sqlx::Translation &tr, const pgx::Statement &st) {
  std::vector<PgStep> steps;
  std::string why, shown;
  switch (tr.kind) {
  case sqlx::StmtKind::CreateTable: {
    // The binder has checked the names (bind.h).
    steps.push_back({st.sql, {}});
    recordTable(me, tr, &steps);
    break;
  }
  case sqlx::StmtKind::DropTable:
    steps.push_back({st.sql, {}});
    forgetTable(me, tr.table, &steps);
    break;
  case sqlx::StmtKind::CreateIndex: {
    // The binder has checked the names, the table and its columns.
    std::vector<PgStep> rows;
    recordIndex(me, tr, cat, &rows);
    steps.push_back({st.sql, {}});
    for (PgStep &r : rows) steps.push_back(std::move(r));
    break;
  }
  case sqlx::StmtKind::DropIndex: {
    steps.push_back({st.sql, {}});
    steps.push_back({"DELETE FROM " + pgx::quoted(me.schema) + "." +
                         pgx::quoted(pgx::kIndexesTable) + " WHERE idx = $1",
                     {text(pgx::folded(tr.index))}});
    break;
  }
  default:
    break;
  }
  // Every session that keeps this database's catalog reads it again once
  // the change is committed (and never hears of one undone).
  steps.push_back({std::string("NOTIFY ") + kSchemaChannel, {}});
  bool done = runWrite(me, steps, nullptr, &why, WriteLock::Whole);
  schemaChangedBy(me);
  if (!done) {
    if (why == kPgEngineFailure && me.session.connected()) {
      // A name taken, or a table gone, in the moment between the binder's
      // look and PostgreSQL's (another client's doing): told as the
      // binder tells it, from the schema as it is now.
      Catalog now(me.session, me.schema);
      sqlx::Translation again = tr;
      sqlx::Bound bound;
      std::string reason = sqlx::bindStatement(now, again, &bound);
      if (!reason.empty()) why = reason;
    }
    return sendError(c->out, why);
  }
  return c->out.packet("0:\n");
}

bool runSequence(ClientConn *c, PgClient &me, Catalog &cat, const sqlx::Translation &tr) {
  const Table &t = cat.of(tr.table);
  if (t.name.empty())
    return sendError(c->out, "Unknown table '" + wordsOf(tr.table) + "'");
  std::string why;
  std::string seq = pgx::sequenceNameOf(t.name);
  PgResult have = me.session.exec(
      "SELECT 1 FROM pg_catalog.pg_sequences WHERE schemaname = $1 AND sequencename = $2",
      {text(me.schema), text(seq)}, &why);
  if (!have.ok()) return sendError(c->out, why);
  bool exists = have.rows() > 0;
  std::vector<PgStep> steps;
  if (tr.kind == sqlx::StmtKind::DropSequence) {
    if (!exists)
      return sendError(c->out, "No sequence defined on table '" + t.name + "'");
    steps.push_back({"DROP SEQUENCE " + pgx::quoted(me.schema) + "." + pgx::quoted(seq), {}});
  } else {
    if (exists) return sendError(c->out, "Table '" + t.name + "' already has a sequence");
    if (tr.seqStep == 0)
      return sendError(c->out, "A sequence needs a step other than 0 on this server");
    steps.push_back({"SELECT " + pgx::quoted(pgx::kServerSchema) +
                         ".make_sequence($1, $2, $3, $4)",
                     {text(me.schema), text(seq), integer(tr.seqStep), integer(tr.seqValue)}});
  }
  if (!runWrite(me, steps, nullptr, &why, WriteLock::Shared)) {
    if (why.find("already exists") != std::string::npos)
      why = "Table '" + t.name + "' already has a sequence";
    return sendError(c->out, why);
  }
  return c->out.packet("0:\n");
}

// text with each placeholder $N numbered from (N >= from) moved by
// offset.  Names are quoted and every literal is a parameter, so a $
// followed by digits is a placeholder.
std::string renumbered(const std::string &text, size_t from, size_t offset) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '$' || i + 1 >= text.size() || !isdigit((unsigned char)text[i + 1])) {
      out += text[i];
      continue;
    }
    size_t end = i + 1;
    while (end < text.size() && isdigit((unsigned char)text[end])) end++;
    size_t n = strtoul(text.substr(i + 1, end - i - 1).c_str(), nullptr, 10);
    out += "$" + std::to_string(n >= from ? n + offset : n);
    i = end - 1;
  }
  return out;
}

// An upsert of several rows as statements of as many rows as PostgreSQL's
// parameters allow, each row's placeholders after the one's before and
// those the rows share (of its do update) after all rows; false when the
// statement is not of the form "... VALUES (row) ON CONFLICT ...".  The
// same as a statement per row while no two rows meet the same key, which
// PostgreSQL refuses (and runRows then runs a statement per row).
bool upsertInBatches(const sqlx::Translation &tr, const pgx::Statement &st,
                     const std::vector<Value> &values, std::vector<PgStep> *steps) {
  size_t open = st.sql.find(" VALUES (");
  if (open == std::string::npos || tr.rowParams == 0) return false;
  open += 8;
  size_t close = open, depth = 0;
  for (; close < st.sql.size(); close++) {
    if (st.sql[close] == '(') depth++;
    else if (st.sql[close] == ')' && --depth == 0) break;
    else if (st.sql[close] == '"' || st.sql[close] == '\'') return false;
  }
  if (close >= st.sql.size() || st.sql.compare(close + 1, 13, " ON CONFLICT ") != 0)
    return false;
  std::string head = st.sql.substr(0, open), row = st.sql.substr(open, close + 1 - open),
              tail = st.sql.substr(close + 1);
  size_t k = tr.rowParams, shared = tr.rowCount * k;
  if (values.size() < shared || values.size() - shared > 1000) return false;
  size_t perStatement = (60000 - (values.size() - shared)) / k;
  for (size_t first = 0; first < tr.rowCount; first += perStatement) {
    size_t last = std::min(tr.rowCount, first + perStatement);
    PgStep step{head, {}};
    for (size_t r = first; r < last; r++) {
      if (r > first) step.sql += ", ";
      step.sql += renumbered(row, 1, (r - first) * k);
      for (size_t j = 0; j < k; j++) step.params.push_back(values[r * k + j]);
    }
    step.sql += renumbered(tail, k + 1, (last - first - 1) * k);
    for (size_t j = shared; j < values.size(); j++) step.params.push_back(values[j]);
    steps->push_back(std::move(step));
  }
  return true;
}

// An insert of several rows as st.rowsSql: for each field an array of
// every row's value, then the values after the rows as they are.  False
// when st has no such form, or when a field's values are of two kinds
// (a number in one row, a text in another) or null in every row, which
// no one array type takes as each value's own type would be taken.
bool insertAsArrays(const sqlx::Translation &tr, const pgx::Statement &st,
                    const std::vector<Value> &values, PgStep *step) {
  size_t k = tr.rowParams, shared = tr.rowCount * k;
  if (st.rowsSql.empty() || k == 0 || values.size() < shared) return false;
  *step = PgStep{st.rowsSql, {}, {}};
  for (size_t j = 0; j < k; j++) {
    unsigned int type = pgArrayType(values, j, k, tr.rowCount);
    if (type == 0) return false;
    step->params.push_back(text(pgArrayText(values, j, k, tr.rowCount)));
    step->types.push_back(type);
  }
  for (size_t j = shared; j < values.size(); j++) {
    step->params.push_back(values[j]);
    step->types.push_back(pgParamType(values[j]));
  }
  return true;
}

// The rows of a statement: an insert of several rows runs as if once per
// row, as on SQLite, so that each row sees the ones before it (an
// upsert's second row of a key updates the first).
bool runRows(ClientConn *c, PgClient &me, const sqlx::Translation &tr,
             const pgx::Statement &st, const std::vector<Value> &values) {
  std::vector<PgStep> steps;
  std::vector<long long> changed;
  std::string why;
  bool done = false, failed = false;
  PgStep arrays;
  if (tr.kind == sqlx::StmtKind::Insert && tr.rowCount > 1 &&
      insertAsArrays(tr, st, values, &arrays)) {
    // One statement, the same text for any number of rows (so prepared
    // once): all or none of the rows, and as with a statement per row
    // while no two rows meet one key.  Rows of an upsert that do are
    // refused whole (and undone): then one statement per row.
    steps.push_back(std::move(arrays));
    done = runWrite(me, steps, &changed, &why);
    failed = !done && (!tr.upsert || why != kPgUpsertKeyTwice);
    steps.clear();
  } else if (tr.kind == sqlx::StmtKind::Insert && tr.rowCount > 1 && tr.upsert &&
      upsertInBatches(tr, st, values, &steps)) {
    // Rows that meet one key twice are refused whole (and undone): then
    // one statement per row.
    done = runWrite(me, steps, &changed, &why);
    failed = !done && why != kPgUpsertKeyTwice;
    steps.clear();
  }
  size_t valuesAt = st.sql.find(" VALUES (");
  if (done || failed) {
  } else if (tr.kind == sqlx::StmtKind::Insert && tr.rowCount > 1 && !tr.upsert &&
      valuesAt != std::string::npos && tr.rowParams > 0 &&
      st.sql.find(')', valuesAt) == st.sql.size() - 1) {
    // Without an upsert no row depends on another: the rows go in one
    // statement (as many as PostgreSQL's parameters allow), all or none.
    std::string head = st.sql.substr(0, valuesAt) + " VALUES ";
    size_t perStatement = 60000 / tr.rowParams;
    for (size_t first = 0; first < tr.rowCount; first += perStatement) {
      size_t last = std::min(tr.rowCount, first + perStatement);
      PgStep step{head, {}};
      for (size_t r = first; r < last; r++) {
        step.sql += r == first ? "(" : ", (";
        for (size_t j = 0; j < tr.rowParams; j++) {
          step.params.push_back(values[r * tr.rowParams + j]);
          step.sql += (j ? ", $" : "$") + std::to_string(step.params.size());
        }
        step.sql += ")";
      }
      steps.push_back(std::move(step));
    }
  } else if (tr.kind == sqlx::StmtKind::Insert && tr.rowCount > 1) {
    size_t shared = tr.rowCount * tr.rowParams;
    for (size_t r = 0; r < tr.rowCount; r++) {
      PgStep s{st.sql, {}};
      for (size_t j = 0; j < tr.rowParams; j++)
        s.params.push_back(values[r * tr.rowParams + j]);
      for (size_t j = shared; j < values.size(); j++) s.params.push_back(values[j]);
      steps.push_back(std::move(s));
    }
  } else {
    steps.push_back({st.sql, values});
  }
  if (failed || (!done && !runWrite(me, steps, &changed, &why))) {
    size_t generic = why.find("'field + N'");
    if (generic != std::string::npos && !tr.arithmetic.empty())
      why.replace(generic, 11, "'" + tr.arithmetic[0].column + " + N'");
    return sendError(c->out, why);
  }
  long long n = 0;
  for (long long k : changed) n += k;
  return c->out.packet(std::to_string(n) + ":\n");
}

// "on conflict (cols)": PostgreSQL finds the unique index by its
// expressions, so a case-blind one (collate nocase) is named by the
// lower(c) that it is made of, as SQLite finds it by its columns.  Which
// of cols are case-blind in the unique index of tr's table that has
// exactly them, none when no such index has one.
std::vector<bool> conflictBlind(Catalog &cat, const sqlx::Translation &tr) {
  std::vector<bool> blind(tr.conflictColumns.size(), false);
  if (!tr.upsert) return blind;
  std::vector<std::string> cols;
  for (const std::string &c : tr.conflictColumns) cols.push_back(pgx::folded(c));
  for (const auto &idx : cat.unique(tr.table).folded) { // idx -> col -> nocase
    const std::map<std::string, bool> &of = idx.second;
    bool same = of.size() == cols.size(), any = false;
    for (const std::string &c : cols) {
      auto it = of.find(c);
      if (it == of.end()) same = false;
      else any = any || it->second;
    }
    if (!same || !any) continue;
    for (size_t i = 0; i < cols.size(); i++) blind[i] = of.at(cols[i]);
    return blind;
  }
  return blind;
}

// True when conn has a database selected on this engine; otherwise the
// reply says it has none and the caller returns.
bool needDatabase(ClientConn *c, PgClient &me) {
  if (!me.database.empty() && me.database == c->database) return true;
  sendError(c->out, "No database selected");
  return false;
}

// The stored name of a client's table, "" for none.
std::string findTable(Catalog &cat, const std::string &table) {
  if (!validDatabaseName(table)) return "";
  return cat.of(table).name;
}

// The server's own statements of a transaction, one after another; false
// with the reason of the first that failed (the transaction is then rolled
// back).
bool transactionOf(PgSession &s, const std::vector<PgStep> &steps, std::string *why,
                   const char *begin = "BEGIN") {
  std::vector<PgStep> all = {{begin, {}}};
  for (const PgStep &st : steps) all.push_back(st);
  all.push_back({"COMMIT", {}});
  if (s.pipeline(all, nullptr, why)) return true;
  std::string ignored;
  if (s.connected()) s.command("ROLLBACK", &ignored);
  return false;
}

// tr as the binder bound it (bind.h) in PostgreSQL SQL on the selected
// schema: *st, with bound's values made ready for it (like patterns in
// PostgreSQL's reading).  False with the reason.
bool translateBound(PgClient &me, Catalog &cat, const sqlx::Translation &tr,
                    sqlx::Bound &bound, pgx::Statement *st, std::string *error) {
  auto columnsOf = [&](const std::string &t) {
    std::vector<std::string> names;
    for (const Column &col : cat.of(t).columns) names.push_back(col.name);
    return names;
  };
  bool oneRow = pgx::atMostOneRow(tr, [&]() -> const pgx::UniqueColumns & {
    return cat.unique(tr.table).folded;
  });
  if (!pgx::translate(tr, me.schema, columnsOf, conflictBlind(cat, tr), st, error, oneRow))
    return false;
  for (size_t p : st->likeParams)
    if (p < bound.values.size() && bound.values[p].kind == Value::Text)
      bound.values[p].s = pgx::likePattern(bound.values[p].s);
  return true;
}

} // namespace

bool pgEngineBuilt() { return true; }

bool pgPrepareServer(std::string *why) {
  PgSession s;
  s.configure(settings.pgConninfo, settings.queryTimeout);
  if (!s.ensure(why)) return false;
  std::vector<PgStep> steps = {{std::string("SELECT pg_advisory_xact_lock(") +
                                    kSetupLock + ", 0)",
                                {}}};
  for (const std::string &sql : pgx::serverSchemaSql()) steps.push_back({sql, {}});
  if (!transactionOf(s, steps, why)) {
    *why = "Can't make the server's schema on PostgreSQL: " + *why;
    return false;
  }
  logLine(nullptr, "databases on PostgreSQL %s (%s)",
          pq::PQparameterStatus(s.raw(), "server_version")
              ? pq::PQparameterStatus(s.raw(), "server_version")
              : "?",
          redactedConninfo(settings.pgConninfo).c_str());
  return true;
}

bool pgSelectDatabase(ClientConn *c, const std::string &name) {
  PgClient &me = client(c);
  std::string why;
  if (!me.session.ensure(&why)) return sendError(c->out, why);
  bool same = me.database == name;
  if (!same) {
    PgResult lock = me.session.exec(lockStep(kUseLock, true, true), {text(name)}, &why);
    if (!lock.ok()) return sendError(c->out, why);
  }
  PgResult r = me.session.exec("SELECT schema_name FROM " + registry() + " WHERE name = $1",
                               {text(name)}, &why);
  if (!r.ok() || r.rows() == 0) {
    if (!same && me.session.connected()) {
      std::string ignored;
      me.session.exec(std::string("SELECT pg_advisory_unlock_shared(") + kUseLock +
                          ", hashtext($1))",
                      {text(name)}, &ignored);
    }
    if (!r.ok()) return sendError(c->out, why);
    return sendError(c->out, "Unknown database '" + name + "'");
  }
  std::string schema = r.text(0, 0);
  pgCloseDatabase(c); // the one selected before, with its transaction
  if (same) {
    // Closing gave up the lock that this selection holds as well.
    PgResult lock = me.session.exec(lockStep(kUseLock, true, true), {text(name)}, &why);
    if (!lock.ok()) return sendError(c->out, why);
  }
  me.database = name;
  me.schema = schema;
  c->database = name;
  return c->out.packet("0:\n");
}

void pgCloseDatabase(ClientConn *c) {
  if (!c->session) return;
  PgClient &me = client(c);
  if (!me.database.empty() && me.session.connected()) {
    std::string ignored;
    if (me.transaction) me.session.command("ROLLBACK", &ignored);
    me.session.exec(std::string("SELECT pg_advisory_unlock_shared(") + kUseLock +
                        ", hashtext($1))",
                    {text(me.database)}, &ignored);
  }
  me.schemaChanged = false;
  // A database selected again may have been dropped and made anew meanwhile
  // (under the same schema's name): its catalog is read again.
  me.catalogSchema.clear();
  me.transaction = false;
  me.transactionLost = false;
  me.database.clear();
  me.schema.clear();
  c->database.clear();
}

void pgEndSession(ClientConn *c) {
  pgCloseDatabase(c);
  c->session.reset();
}

std::unique_ptr<sqlx::CatalogView> pgBeginStatement(ClientConn *c, const std::string &,
                                                    sqlx::Translation &tr, bool *result) {
  PgClient &me = client(c);
  *result = !c->out.broken;
  if (!needDatabase(c, me)) return nullptr;
  std::string error;
  if (!me.session.ensure(&error)) {
    *result = sendError(c->out, error);
    return nullptr;
  }
  // Until the client ends the transaction it thinks open, none of its
  // statements runs outside it.
  if (me.transactionLost && !tr.transactionControl()) {
    *result = sendError(c->out, "The transaction was rolled back: the connection to "
                                "PostgreSQL was lost");
    return nullptr;
  }
  std::unique_ptr<Catalog> cat(new Catalog(me.session, me.schema, keptCatalog(me)));
  if (tr.kind == sqlx::StmtKind::CreateSequence || tr.kind == sqlx::StmtKind::DropSequence) {
    *result = runSequence(c, me, *cat, tr);
    return nullptr;
  }
  return cat;
}

TransactionState pgTransactionState(ClientConn *c) {
  PgClient &me = client(c);
  if (me.transaction) return TransactionState::Open;
  return me.transactionLost ? TransactionState::Lost : TransactionState::None;
}

bool pgBeginTransaction(ClientConn *c, std::string *why) { return beginIn(client(c), why); }

bool pgEndTransaction(ClientConn *c, bool commit, std::string *why) {
  return endIn(client(c), commit, why);
}

bool pgRunBound(ClientConn *c, const std::string &, sqlx::Translation &tr,
                sqlx::Bound &bound, sqlx::CatalogView &view) {
  PgClient &me = client(c);
  Catalog &cat = static_cast<Catalog &>(view);
  pgx::Statement st;
  std::string error;
  if (!translateBound(me, cat, tr, bound, &st, &error)) return sendError(c->out, error);
  bool ok;
  switch (tr.kind) {
  case sqlx::StmtKind::Select:
    ok = streamSelect(c, me, st, bound.values, bound.fields, st.oneRow);
    break;
  case sqlx::StmtKind::CreateTable:
  case sqlx::StmtKind::DropTable:
  case sqlx::StmtKind::CreateIndex:
  case sqlx::StmtKind::DropIndex:
    ok = runDefinition(c, me, cat, tr, st);
    break;
  default:
    ok = runRows(c, me, tr, st, bound.values);
    break;
  }
  if (me.session.lost()) logLine(c, "statement failed: PostgreSQL went away");
  if (me.session.cancelled())
    logLine(c, "statement cancelled after query_timeout (%d s)", settings.queryTimeout);
  return ok || !c->out.broken;
}

// ---- catalog requests ----

namespace {

// The check that begins a catalog request: a database is selected on
// this session (statement.h has checked that the client may read it).
// False when it fails; the refusal is then sent and *result is what the
// request returns.
bool catalogReadable(ClientConn *c, PgClient &me, bool *result) {
  if (!needDatabase(c, me)) {
    *result = !c->out.broken;
    return false;
  }
  return true;
}

// Those of a request about one table, and then: PostgreSQL is there and
// cat has the table, whose stored name goes to *name.  False as above.
bool catalogTable(ClientConn *c, PgClient &me, Catalog &cat,
                  const std::string &table, std::string *name, bool *result) {
  if (!catalogReadable(c, me, result)) return false;
  std::string why;
  if (!me.session.ensure(&why)) {
    *result = sendError(c->out, why);
    return false;
  }
  *name = findTable(cat, table);
  if (name->empty()) {
    *result = sendError(c->out, "Unknown table '" + wordsOf(table) + "'");
    return false;
  }
  return true;
}

} // namespace

bool pgListDatabases(ClientConn *c) {
  PgClient &me = client(c);
  std::string why;
  PgResult r = me.session.exec("SELECT name FROM " + registry() + " ORDER BY name", {}, &why);
  if (!r.ok()) return sendError(c->out, why);
  for (int i = 0; i < r.rows(); i++) {
    std::string name = r.text(i, 0);
    if (mayRead(c, name) && !sendValueRow(c->out, name)) return false;
  }
  return sendEndMarker(c->out);
}

std::unique_ptr<sqlx::CatalogView> pgCatalogView(ClientConn *c, bool *result) {
  PgClient &me = client(c);
  if (!catalogReadable(c, me, result)) return nullptr;
  std::string why;
  if (!me.session.ensure(&why)) {
    *result = sendError(c->out, why);
    return nullptr;
  }
  return std::unique_ptr<sqlx::CatalogView>(
      new Catalog(me.session, me.schema, keptCatalog(me)));
}

bool pgSequenceInfo(ClientConn *c, const std::string &table) {
  PgClient &me = client(c);
  Catalog cat(me.session, me.schema);
  std::string tname;
  bool result;
  if (!catalogTable(c, me, cat, table, &tname, &result)) return result;
  std::string why;
  PgResult r = me.session.exec(
      "SELECT increment_by, COALESCE(last_value + increment_by, start_value) "
      "FROM pg_catalog.pg_sequences WHERE schemaname = $1 AND sequencename = $2",
      {text(me.schema), text(pgx::sequenceNameOf(tname))}, &why);
  if (!r.ok()) return sendError(c->out, why);
  if (r.rows() == 0)
    return sendError(c->out, "No sequence defined on table '" + tname + "'");
  return c->out.packet("1:" + r.text(0, 0) + ":" + r.text(0, 1) + "\n");
}

bool pgDatabaseSizes(ClientConn *c, std::vector<std::pair<std::string, long long>> *out,
                     std::string *why) {
  PgClient &me = client(c);
  PgResult r = me.session.exec(
      "SELECT d.name, COALESCE(sum(pg_catalog.pg_total_relation_size(k.oid)), 0) "
      "FROM " + registry() + " d LEFT JOIN pg_catalog.pg_namespace n ON "
      "n.nspname = d.schema_name LEFT JOIN pg_catalog.pg_class k ON "
      "k.relnamespace = n.oid AND k.relkind = 'r' GROUP BY d.name ORDER BY d.name",
      {}, why);
  if (!r.ok()) return false;
  for (int i = 0; i < r.rows(); i++)
    if (mayRead(c, r.text(i, 0)))
      out->push_back({r.text(i, 0), strtoll(r.text(i, 1).c_str(), nullptr, 10)});
  return true;
}

// ---- administration ----

namespace {

std::vector<PgStep> newDatabaseSteps(const std::string &name) {
  std::string schema = pgx::schemaOf(name);
  std::vector<PgStep> steps = {
      {"INSERT INTO " + registry() + " (name, schema_name) VALUES ($1, $2)",
       {text(name), text(schema)}}};
  for (const std::string &sql : pgx::databaseSchemaSql(schema)) steps.push_back({sql, {}});
  return steps;
}

std::string existsReason(const std::string &why, const std::string &name) {
  if (why.rfind("Non unique value", 0) == 0 || why.find("already exists") != std::string::npos)
    return "Database '" + name + "' exists";
  return why;
}

// Inside an open transaction of s: true when no client (of any front end)
// has name selected but conn itself, taking the database's use lock
// exclusively until the transaction ends.
bool nobodyElseUses(PgSession &s, const std::string &name, std::string *why) {
  PgResult copy = s.exec(std::string("SELECT pg_try_advisory_xact_lock(") + kCopyLock +
                             ", hashtext($1))",
                         {text(name)}, why);
  if (!copy.ok()) return false;
  if (copy.text(0, 0) != "t") {
    *why = "Database '" + name + "' is being copied; try again later";
    return false;
  }
  PgResult r = s.exec(std::string("SELECT pg_try_advisory_xact_lock(") + kUseLock +
                          ", hashtext($1))",
                      {text(name)}, why);
  if (!r.ok()) return false;
  if (r.text(0, 0) == "t") return true;
  *why = "Database '" + name + "' is in use by another client";
  return false;
}

// The schema of database name, "" when there is none (inside a
// transaction, the row locked against other administrators).
std::string schemaFor(PgSession &s, const std::string &name, std::string *why) {
  PgResult r = s.exec("SELECT schema_name FROM " + registry() +
                          " WHERE name = $1 FOR UPDATE",
                      {text(name)}, why);
  if (!r.ok() || r.rows() == 0) return "";
  return r.text(0, 0);
}

bool rollbackWith(ClientConn *c, PgSession &s, const std::string &why) {
  std::string ignored;
  if (s.connected()) s.command("ROLLBACK", &ignored);
  return sendError(c->out, why);
}

// The session of an administration request: the client's own, unless it
// is inside an explicit transaction, which the request must not join.
class AdminSession {
 public:
  explicit AdminSession(PgClient &me) : me_(me) {}
  PgSession &get() {
    if (!me_.transaction) return me_.session;
    if (!own_) own_.reset(new PgSession());
    return *own_;
  }

 private:
  PgClient &me_;
  std::unique_ptr<PgSession> own_;
};

} // namespace

bool pgCreateDatabase(ClientConn *c, const std::string &name) {
  PgClient &me = client(c);
  AdminSession session(me);
  PgSession &s = session.get();
  std::string why;
  if (!validDatabaseName(name)) return sendError(c->out, kBadDatabaseName);
  if (!s.ensure(&why)) return sendError(c->out, why);
  if (!transactionOf(s, newDatabaseSteps(name), &why))
    return sendError(c->out, existsReason(why, name));
  logLine(c, "created database %s", name.c_str());
  return c->out.packet("0:\n");
}

bool pgDropDatabase(ClientConn *c, const std::string &name) {
  PgClient &me = client(c);
  AdminSession session(me);
  PgSession &s = session.get();
  std::string why;
  if (!validDatabaseName(name)) return sendError(c->out, kBadDatabaseName);
  if (!s.ensure(&why)) return sendError(c->out, why);
  if (me.transaction && me.database == name) pgCloseDatabase(c);
  if (!s.command("BEGIN", &why)) return sendError(c->out, why);
  std::string schema = schemaFor(s, name, &why);
  if (schema.empty())
    return rollbackWith(c, s, why.empty() ? "Unknown database '" + name + "'" : why);
  if (!nobodyElseUses(s, name, &why)) {
    logLine(c, "refused to drop %s: %s", name.c_str(), why.c_str());
    return rollbackWith(c, s, why);
  }
  std::vector<PgStep> steps = {
      {"DROP SCHEMA " + pgx::quoted(schema) + " CASCADE", {}},
      {"DELETE FROM " + registry() + " WHERE name = $1", {text(name)}},
      {"COMMIT", {}}};
  if (!s.pipeline(steps, nullptr, &why))
    return rollbackWith(c, s, "Can't drop database '" + name + "': " + why);
  if (me.database == name) pgCloseDatabase(c);
  logLine(c, "dropped database %s", name.c_str());
  return c->out.packet("0:\n");
}

bool pgMoveDatabase(ClientConn *c, const std::string &from, const std::string &to) {
  PgClient &me = client(c);
  AdminSession session(me);
  PgSession &s = session.get();
  std::string why;
  if (!validDatabaseName(from) || !validDatabaseName(to))
    return sendError(c->out, kBadDatabaseName);
  if (!s.ensure(&why)) return sendError(c->out, why);
  if (me.transaction && me.database == from) pgCloseDatabase(c);
  if (!s.command("BEGIN", &why)) return sendError(c->out, why);
  std::string schema = schemaFor(s, from, &why);
  if (schema.empty())
    return rollbackWith(c, s, why.empty() ? "Unknown database '" + from + "'" : why);
  std::string taken;
  if (from == to || !schemaFor(s, to, &taken).empty())
    return rollbackWith(c, s, "Database '" + to + "' exists");
  if (!nobodyElseUses(s, from, &why)) {
    logLine(c, "refused to move %s: %s", from.c_str(), why.c_str());
    return rollbackWith(c, s, why);
  }
  std::string target = pgx::schemaOf(to);
  std::vector<PgStep> steps = {
      {"ALTER SCHEMA " + pgx::quoted(schema) + " RENAME TO " + pgx::quoted(target), {}},
      {"UPDATE " + registry() + " SET name = $2, schema_name = $3 WHERE name = $1",
       {text(from), text(to), text(target)}},
      {"COMMIT", {}}};
  if (!s.pipeline(steps, nullptr, &why))
    return rollbackWith(c, s, existsReason(why, to));
  if (me.database == from) pgCloseDatabase(c);
  logLine(c, "moved database %s to %s", from.c_str(), to.c_str());
  return c->out.packet("0:\n");
}

bool pgCopyDatabase(ClientConn *c, const std::string &from, const std::string &to) {
  PgClient &me = client(c);
  AdminSession session(me);
  PgSession &s = session.get();
  std::string why;
  if (!validDatabaseName(from) || !validDatabaseName(to))
    return sendError(c->out, kBadDatabaseName);
  if (!s.ensure(&why)) return sendError(c->out, why);
  // One snapshot of the source, which no drop or move can take away
  // meanwhile (its use lock, shared, until the copy commits).
  std::vector<PgStep> start = {
      {"BEGIN ISOLATION LEVEL REPEATABLE READ", {}},
      {"SET LOCAL statement_timeout = 0", {}},
      {lockStep(kUseLock, true), {text(from)}},
      {lockStep(kCopyLock, true), {text(from)}}};
  if (!s.pipeline(start, nullptr, &why)) return rollbackWith(c, s, why);
  std::string src = schemaFor(s, from, &why);
  if (src.empty())
    return rollbackWith(c, s, why.empty() ? "Unknown database '" + from + "'" : why);
  std::string taken;
  if (from == to || !schemaFor(s, to, &taken).empty())
    return rollbackWith(c, s, "Database '" + to + "' exists");
  std::string dst = pgx::schemaOf(to);
  std::vector<PgStep> steps = newDatabaseSteps(to);
  // Every table as its catalog describes it, its rows in their order.
  PgResult cols = s.exec(
      "SELECT tab, col, decl, not_null, tab_name, col_name FROM " + pgx::quoted(src) + "." +
          pgx::quoted(pgx::kColumnsTable) + " ORDER BY tab, pos",
      {}, &why);
  if (!cols.ok()) return rollbackWith(c, s, why);
  std::map<std::string, sqlx::Translation> tables;
  for (int i = 0; i < cols.rows(); i++) {
    sqlx::Translation &t = tables[cols.text(i, 0)];
    t.table = cols.text(i, 4);
    sqlx::ColumnDecl d;
    d.name = cols.text(i, 5);
    if (!sqlx::parseColumnType(cols.text(i, 2), &d.type)) d.type = {CHAR_TYPE, 255};
    d.notNull = cols.text(i, 3) == "t";
    t.columns.push_back(d);
  }
  for (const auto &entry : tables) {
    const sqlx::Translation &t = entry.second;
    steps.push_back({pgx::createTableSql(dst, t.table, t.columns), {}});
    std::string list;
    for (const sqlx::ColumnDecl &d : t.columns)
      list += pgx::quoted(pgx::folded(d.name)) + ", ";
    list += pgx::quoted(pgx::kRowColumn);
    std::string q = pgx::quoted(entry.first);
    steps.push_back({"INSERT INTO " + pgx::quoted(dst) + "." + q + " (" + list +
                         ") SELECT " + list + " FROM " + pgx::quoted(src) + "." + q +
                         " ORDER BY " + pgx::quoted(pgx::kRowColumn),
                     {}});
    steps.push_back({"SELECT pg_catalog.setval(pg_catalog.pg_get_serial_sequence($1, $2), "
                     "COALESCE((SELECT max(" + pgx::quoted(pgx::kRowColumn) + ") FROM " +
                         pgx::quoted(src) + "." + q + "), 0) + 1, false)",
                     {text(pgx::quoted(dst) + "." + q), text(pgx::kRowColumn)}});
  }
  for (const char *cat : {pgx::kColumnsTable, pgx::kIndexesTable})
    steps.push_back({"INSERT INTO " + pgx::quoted(dst) + "." + pgx::quoted(cat) +
                         " SELECT * FROM " + pgx::quoted(src) + "." + pgx::quoted(cat),
                     {}});
  // The indexes, under their own names, and the sequences.
  PgResult idx = s.exec(
      "SELECT idx, bool_or(is_unique), string_agg(CASE WHEN nocase THEN "
      "'(lower(' || quote_ident(lower(col)) || ' COLLATE \"C\"))' ELSE "
      "quote_ident(lower(col)) END, ', ' ORDER BY pos), min(tab) FROM " +
          pgx::quoted(src) + "." + pgx::quoted(pgx::kIndexesTable) + " GROUP BY idx",
      {}, &why);
  if (!idx.ok()) return rollbackWith(c, s, why);
  for (int i = 0; i < idx.rows(); i++) {
    std::string name = idx.text(i, 0);
    if (!validDatabaseName(name) || !validDatabaseName(idx.text(i, 3))) continue;
    steps.push_back({std::string("CREATE ") + (idx.text(i, 1) == "t" ? "UNIQUE " : "") +
                         "INDEX " + pgx::quoted(name) + " ON " + pgx::quoted(dst) + "." +
                         pgx::quoted(idx.text(i, 3)) + " (" + idx.text(i, 2) + ")",
                     {}});
  }
  PgResult seqs = s.exec(
      "SELECT sequencename, increment_by, start_value FROM pg_catalog.pg_sequences "
      "WHERE schemaname = $1 AND sequencename LIKE 's$%'",
      {text(src)}, &why);
  if (!seqs.ok()) return rollbackWith(c, s, why);
  for (int i = 0; i < seqs.rows(); i++)
    steps.push_back({"SELECT " + pgx::quoted(pgx::kServerSchema) +
                         ".make_sequence($1, $2, $3, $4)",
                     {text(dst), text(seqs.text(i, 0)),
                      integer(strtoll(seqs.text(i, 1).c_str(), nullptr, 10)),
                      integer(strtoll(seqs.text(i, 2).c_str(), nullptr, 10))}});
  steps.push_back({"COMMIT", {}});
  if (!s.pipeline(steps, nullptr, &why)) {
    logLine(c, "copy of %s to %s failed: %s", from.c_str(), to.c_str(), why.c_str());
    return rollbackWith(c, s, existsReason(why, to) == why
                                           ? "Can't copy database '" + from + "': " + why
                                           : existsReason(why, to));
  }
  logLine(c, "copied database %s to %s", from.c_str(), to.c_str());
  return c->out.packet("0:\n");
}

bool pgCreateFilledDatabase(const std::string &name,
                            const std::vector<std::string> &statements, bool *existed,
                            std::string *why) {
  // The server's own, before any client: a session of its own.
  PgClient me;
  *existed = false;
  if (!me.session.ensure(why)) return false;
  PgResult r = me.session.exec("SELECT 1 FROM " + registry() + " WHERE name = $1",
                               {text(name)}, why);
  if (!r.ok()) return false;
  if (r.rows() > 0) {
    *existed = true;
    return true;
  }
  // One transaction: the database is there whole, or not at all (another
  // front end that made it first wins).
  std::string ignored;
  if (!me.session.command("BEGIN", why)) return false;
  if (!me.session.pipeline(newDatabaseSteps(name), nullptr, why)) {
    me.session.command("ROLLBACK", &ignored);
    *existed = why->find("Non unique") != std::string::npos;
    return *existed;
  }
  me.database = name;
  me.schema = pgx::schemaOf(name);
  me.transaction = true;
  bool ok = true;
  for (const std::string &statement : statements) {
    sqlx::Translation tr;
    std::string error;
    if (!sqlx::translateStatement(statement, &tr, &error) || tr.rowCount > 1) {
      *why = error.empty() ? "one row per statement" : error;
      ok = false;
      break;
    }
    Catalog cat(me.session, me.schema);
    pgx::Statement st;
    sqlx::Bound bound;
    error = sqlx::bindStatement(cat, tr, &bound);
    if (error.empty()) translateBound(me, cat, tr, bound, &st, &error);
    std::vector<Value> &values = bound.values;
    if (!error.empty()) {
      *why = error;
      ok = false;
      break;
    }
    std::vector<PgStep> steps = {{st.sql, values}};
    if (tr.kind == sqlx::StmtKind::CreateTable) recordTable(me, tr, &steps);
    if (tr.kind == sqlx::StmtKind::CreateIndex) recordIndex(me, tr, cat, &steps);
    if (!runWrite(me, steps, nullptr, why)) {
      ok = false;
      break;
    }
  }
  me.transaction = false;
  me.database.clear();
  me.schema.clear();
  if (ok) ok = me.session.command("COMMIT", why);
  else if (me.session.connected()) me.session.command("ROLLBACK", &ignored);
  me.session.close();
  return ok;
}
