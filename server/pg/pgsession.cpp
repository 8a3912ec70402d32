// pgsession.cpp - see pgsession.h.
#include "pgsession.h"

#include "log.h"
#include "pqlib.h"
#include "settings.h"
#include "values.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The OIDs of the types the parameters are sent as (pg_type.h).
const unsigned int kInt8Oid = 20;
const unsigned int kTextOid = 25;
const unsigned int kFloat8Oid = 701;

bool startsWith(const std::string &s, const char *p) {
  return s.compare(0, strlen(p), p) == 0;
}

// A libpq message on one line, without its line end: the first line
// carries the reason, the rest are hints.
std::string firstLine(const char *m) {
  if (!m) return "";
  std::string s = m;
  size_t nl = s.find('\n');
  if (nl != std::string::npos) s.resize(nl);
  return s;
}

std::string field(const PGresult *res, int code) {
  const char *v = res ? pq::PQresultErrorField(res, code) : nullptr;
  return v ? v : "";
}

// The name between the first pair of double quotes in m, "" when none.
std::string quotedName(const std::string &m) {
  size_t a = m.find('"');
  if (a == std::string::npos) return "";
  size_t b = m.find('"', a + 1);
  if (b == std::string::npos) return "";
  return m.substr(a + 1, b - a - 1);
}

// "schema.name" -> "name".
std::string unqualified(const std::string &name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

// "Key (a, b)=(...) already exists." -> "a, b".
std::string keyColumns(const std::string &detail) {
  if (!startsWith(detail, "Key (")) return "";
  size_t close = detail.find(")=(");
  if (close == std::string::npos) return "";
  return detail.substr(5, close - 5);
}

bool connectionClass(const std::string &state) {
  return startsWith(state, "08") || state == "57P01" || state == "57P02" ||
         state == "57P03";
}

} // namespace

PgResult::~PgResult() {
  if (r_) pq::PQclear(r_);
}

PgResult &PgResult::operator=(PgResult &&o) noexcept {
  if (this != &o) {
    if (r_) pq::PQclear(r_);
    r_ = o.r_;
    o.r_ = nullptr;
  }
  return *this;
}

bool PgResult::ok() const {
  if (!r_) return false;
  ExecStatusType s = pq::PQresultStatus(r_);
  return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK ||
         s == PGRES_SINGLE_TUPLE;
}

int PgResult::rows() const { return r_ ? pq::PQntuples(r_) : 0; }
int PgResult::columns() const { return r_ ? pq::PQnfields(r_) : 0; }
bool PgResult::isNull(int row, int col) const {
  return pq::PQgetisnull(r_, row, col) != 0;
}
std::string PgResult::text(int row, int col) const {
  return std::string(pq::PQgetvalue(r_, row, col), (size_t)pq::PQgetlength(r_, row, col));
}
long long PgResult::changed() const {
  const char *n = r_ ? pq::PQcmdTuples(r_) : nullptr;
  return n && *n ? strtoll(n, nullptr, 10) : 0;
}
std::string PgResult::sqlState() const {
  return field(r_, PG_DIAG_SQLSTATE);
}

const char kPgEngineFailure[] =
    "Statement failed in the database engine; the server's log has the details";

std::string pgReasonFor(
    const PGresult *res, PGconn *conn, int queryTimeout,
    const std::function<std::string(const std::string &)> &uniqueColumns) {
  std::string state = field(res, PG_DIAG_SQLSTATE);
  std::string m = field(res, PG_DIAG_MESSAGE_PRIMARY);
  if (m.empty())
    m = firstLine(res ? pq::PQresultErrorMessage(res) : nullptr);
  if (m.empty() && conn) m = firstLine(pq::PQerrorMessage(conn));
  bool gone = conn && pq::PQstatus(conn) == CONNECTION_BAD;
  if (gone || connectionClass(state))
    return "Lost the PostgreSQL server (" + (m.empty() ? std::string("no reply") : m) +
           "); the statement may not have run, the next one connects again";
  std::string table = field(res, PG_DIAG_TABLE_NAME);
  if (state == "23505") {
    std::string cols;
    if (uniqueColumns) cols = uniqueColumns(field(res, PG_DIAG_CONSTRAINT_NAME));
    if (cols.empty()) {
      std::string keys = keyColumns(field(res, PG_DIAG_MESSAGE_DETAIL));
      // "a, b" -> "t.a, t.b", as SQLite names them.
      size_t at = 0;
      while (!keys.empty() && at <= keys.size()) {
        size_t comma = keys.find(", ", at);
        std::string one = keys.substr(at, comma == std::string::npos
                                              ? std::string::npos
                                              : comma - at);
        if (!cols.empty()) cols += ", ";
        cols += table.empty() ? one : table + "." + one;
        if (comma == std::string::npos) break;
        at = comma + 2;
      }
    }
    return "Non unique value for unique index on " + cols;
  }
  if (state == "23502")
    return "Field " + (table.empty() ? "" : table + ".") +
           field(res, PG_DIAG_COLUMN_NAME) + " cannot be null";
  if (state == "57014")
    return "Statement cancelled: it ran longer than query_timeout (" +
           std::to_string(queryTimeout) + " s)";
  if (state == "40001" || state == "40P01" || state == "55P03" ||
      state == "55006")
    return "Database busy, try again";
  if (state == "42P01") return "Unknown table '" + unqualified(quotedName(m)) + "'";
  if (state == "42703") {
    std::string name = quotedName(m);
    if (name.empty() && startsWith(m, "column ")) {
      name = m.substr(7);
      size_t end = name.find(" does not exist");
      if (end != std::string::npos) name.resize(end);
    }
    return "Unknown field '" + name + "'";
  }
  if (state == "42704" && startsWith(m, "index "))
    return "Unknown index '" + quotedName(m) + "'";
  if (state == "42701") return "Duplicate field '" + quotedName(m) + "'";
  if (state == "42702") return "Ambiguous field '" + quotedName(m) + "'";
  if (state == "42P10")
    return "The fields of 'on conflict' are not those of a unique index";
  if (state == "22003" && startsWith(m, "Value of '")) return m; // the add function
  if (state == "22003") return sqlx::kSumOutOfRange; // checked_sum, or a real's sum
  if (state == "25006")
    return "Server is read-only: writing statements are refused";
  if (state == "42501") return "Statement refused: not allowed on this server";
  if (state == "54000" || state == "54001") return "Value or statement too large";
  if (startsWith(state, "53")) return "Out of memory on the PostgreSQL server";
  if (state == "21000") return "An upsert's rows name the same key twice";
  // What the binder did not foresee: PostgreSQL's words go to the log,
  // not to the client.
  logLine(nullptr, "statement failed on PostgreSQL (SQLSTATE %s): %s", state.c_str(),
          m.c_str());
  return kPgEngineFailure;
}

std::string redactedConninfo(const std::string &conninfo) {
  std::string why;
  if (!pq::load(&why)) return "(libpq not loaded)";
  char *err = nullptr;
  PQconninfoOption *opts = pq::PQconninfoParse(conninfo.c_str(), &err);
  if (!opts) {
    pq::PQfreemem(err);
    return "(unreadable connection string)";
  }
  std::string out;
  for (PQconninfoOption *o = opts; o->keyword; o++) {
    if (!o->val || !*o->val) continue;
    if (!out.empty()) out += ' ';
    out += o->keyword;
    out += '=';
    bool secret = strcmp(o->keyword, "password") == 0 ||
                  (o->dispchar && o->dispchar[0] == '*');
    out += secret ? "********" : o->val;
  }
  pq::PQconninfoFree(opts);
  return out.empty() ? "(libpq's defaults)" : out;
}

unsigned int pgParamType(const sqlx::Value &v) {
  switch (v.kind) {
  case sqlx::Value::Int: return kInt8Oid;
  case sqlx::Value::Real: return kFloat8Oid;
  case sqlx::Value::Text: return kTextOid;
  default: return 0;
  }
}

std::string pgParamText(const sqlx::Value &v) {
  switch (v.kind) {
  case sqlx::Value::Int: return std::to_string(v.i);
  case sqlx::Value::Real: {
    char buf[40];
    snprintf(buf, sizeof buf, "%.17g", v.r);
    return buf;
  }
  case sqlx::Value::Text: return v.s;
  default: return "";
  }
}

PgSession::~PgSession() { close(); }

void PgSession::configure(const std::string &conninfo, int queryTimeout) {
  conninfo_ = conninfo;
  queryTimeout_ = queryTimeout;
  configured_ = true;
}

void PgSession::close() {
  if (conn_) pq::PQfinish(conn_);
  conn_ = nullptr;
}

bool PgSession::ensure(std::string *why) {
  lost_ = false;
  cancelled_ = false;
  if (conn_ && pq::PQstatus(conn_) == CONNECTION_OK) return true;
  close();
  if (!configured_) {
    conninfo_ = settings.pgConninfo;
    queryTimeout_ = settings.queryTimeout;
  }
  if (!pq::load(why)) {
    *why = "Can't reach PostgreSQL: " + *why;
    return false;
  }
  conn_ = pq::PQconnectdb(conninfo_.c_str());
  if (!conn_ || pq::PQstatus(conn_) != CONNECTION_OK) {
    *why = "Can't reach PostgreSQL: " +
           (conn_ ? firstLine(pq::PQerrorMessage(conn_)) : std::string("out of memory"));
    logLine(nullptr, "PostgreSQL (%s): %s", redactedConninfo(conninfo_).c_str(),
            why->c_str());
    close();
    return false;
  }
  // Notices (an identifier cut to the name length, ...) are not for the log.
  pq::PQsetNoticeProcessor(conn_, [](void *, const char *) {}, nullptr);
  std::string setup =
      "SET client_min_messages = warning; SET extra_float_digits = 1; "
      "SET lock_timeout = '10s'; SET statement_timeout = '" +
      std::to_string(queryTimeout_) + "s'; SET application_name = 'urlstatd'";
  std::string reason;
  if (!command(setup, &reason) || (onConnect_ && !onConnect_(this, &reason))) {
    *why = "Can't set up the PostgreSQL session: " + reason;
    logLine(nullptr, "PostgreSQL (%s): %s", redactedConninfo(conninfo_).c_str(),
            why->c_str());
    close();
    return false;
  }
  return true;
}

void PgSession::noteResult(const PGresult *r) {
  if (field(r, PG_DIAG_SQLSTATE) == "57014") cancelled_ = true;
}

void PgSession::noteFailure() {
  if (conn_ && pq::PQstatus(conn_) == CONNECTION_BAD) {
    lost_ = true;
    logLine(nullptr, "lost the PostgreSQL server: %s",
            firstLine(pq::PQerrorMessage(conn_)).c_str());
    close();
  }
}

bool PgSession::prepareParams(const std::vector<sqlx::Value> &params,
                              std::string *reason) {
  texts_.clear();
  values_.clear();
  types_.clear();
  texts_.reserve(params.size());
  for (const sqlx::Value &v : params) {
    if (v.kind == sqlx::Value::Text && v.s.find('\0') != std::string::npos) {
      *reason = "A text with a NUL byte can't be kept on this server";
      return false;
    }
    texts_.push_back(pgParamText(v));
    types_.push_back(pgParamType(v));
  }
  for (size_t i = 0; i < params.size(); i++)
    values_.push_back(params[i].kind == sqlx::Value::Null ? nullptr
                                                          : texts_[i].c_str());
  return true;
}

PgResult PgSession::exec(
    const std::string &sql, const std::vector<sqlx::Value> &params,
    std::string *reason,
    const std::function<std::string(const std::string &)> &uniqueColumns) {
  if (!ensure(reason)) return PgResult();
  if (!prepareParams(params, reason)) return PgResult();
  PgResult r(pq::PQexecParams(conn_, sql.c_str(), (int)params.size(), types_.data(),
                          values_.data(), nullptr, nullptr, 0));
  if (!r.ok()) {
    *reason = pgReasonFor(r.get(), conn_, queryTimeout_, uniqueColumns);
    noteResult(r.get());
    noteFailure();
  }
  return r;
}

bool PgSession::command(const std::string &sql, std::string *reason) {
  if (!conn_) {
    *reason = "No PostgreSQL connection";
    return false;
  }
  PgResult r(pq::PQexec(conn_, sql.c_str()));
  if (r.ok()) return true;
  *reason = pgReasonFor(r.get(), conn_, queryTimeout_);
  noteFailure();
  return false;
}

bool PgSession::pipeline(const std::vector<PgStep> &steps,
                         std::vector<long long> *changed, std::string *reason,
                         PgResult *failure) {
  if (changed) changed->clear();
  if (!ensure(reason)) return false;
  for (const PgStep &st : steps)
    if (!prepareParams(st.params, reason)) return false;
  if (!pq::PQenterPipelineMode(conn_)) {
    *reason = pgReasonFor(nullptr, conn_, queryTimeout_);
    noteFailure();
    return false;
  }
  bool sent = true;
  for (const PgStep &st : steps) {
    prepareParams(st.params, reason);
    if (!pq::PQsendQueryParams(conn_, st.sql.c_str(), (int)st.params.size(),
                           types_.data(), values_.data(), nullptr, nullptr, 0)) {
      sent = false;
      break;
    }
  }
  if (sent && !pq::PQpipelineSync(conn_)) sent = false;
  if (!sent) {
    *reason = pgReasonFor(nullptr, conn_, queryTimeout_);
    noteFailure();
    if (conn_) close(); // a half-sent pipeline can't be resumed
    lost_ = true;
    return false;
  }
  // Each step's results end with a null; the sync's result ends it all.
  bool ok = true, synced = false;
  std::string why;
  while (!synced) {
    PGresult *r = pq::PQgetResult(conn_);
    if (!r) {
      if (pq::PQstatus(conn_) == CONNECTION_BAD) break;
      continue;
    }
    ExecStatusType status = pq::PQresultStatus(r);
    if (status == PGRES_PIPELINE_SYNC) {
      synced = true;
    } else if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
      if (changed) {
        const char *n = pq::PQcmdTuples(r);
        changed->push_back(n && *n ? strtoll(n, nullptr, 10) : 0);
      }
    } else if (status != PGRES_PIPELINE_ABORTED && ok) {
      ok = false;
      why = pgReasonFor(r, conn_, queryTimeout_);
      noteResult(r);
      if (failure) {
        *failure = PgResult(r);
        continue;
      }
    }
    pq::PQclear(r);
  }
  if (!synced) {
    *reason = pgReasonFor(nullptr, conn_, queryTimeout_);
    noteFailure();
    return false;
  }
  pq::PQexitPipelineMode(conn_);
  if (!ok) *reason = why;
  return ok;
}

bool PgSession::startRows(const std::string &sql,
                          const std::vector<sqlx::Value> &params,
                          std::string *reason) {
  if (!ensure(reason)) return false;
  if (!prepareParams(params, reason)) return false;
  if (!pq::PQsendQueryParams(conn_, sql.c_str(), (int)params.size(), types_.data(),
                         values_.data(), nullptr, nullptr, 0)) {
    *reason = pgReasonFor(nullptr, conn_, queryTimeout_);
    noteFailure();
    return false;
  }
  pq::PQsetSingleRowMode(conn_);
  return true;
}

PgResult PgSession::next() {
  if (!conn_) return PgResult();
  return PgResult(pq::PQgetResult(conn_));
}

void PgSession::drain() {
  if (!conn_) return;
  PGcancel *cancel = pq::PQgetCancel(conn_);
  if (cancel) {
    char err[256];
    pq::PQcancel(cancel, err, sizeof err);
    pq::PQfreeCancel(cancel);
  }
  while (PGresult *r = pq::PQgetResult(conn_)) pq::PQclear(r);
  noteFailure();
}

std::string PgSession::reasonOf(
    const PgResult &res,
    const std::function<std::string(const std::string &)> &uniqueColumns) {
  std::string why = pgReasonFor(res.get(), conn_, queryTimeout_, uniqueColumns);
  noteResult(res.get());
  // The rest of the statement's results, so that the connection is ready.
  if (conn_)
    while (PGresult *r = pq::PQgetResult(conn_)) pq::PQclear(r);
  noteFailure();
  return why;
}
