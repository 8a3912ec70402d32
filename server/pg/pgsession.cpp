// pgsession.cpp - see pgsession.h.
#include "pgsession.h"

#include "log.h"
#include "pqlib.h"
#include "settings.h"
#include "spinwait.h"
#include "values.h"

#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <algorithm>

namespace {

// The OIDs of the types the parameters are sent as (pg_type.h).
const unsigned int kInt8Oid = 20;
const unsigned int kTextOid = 25;
const unsigned int kFloat8Oid = 701;
const unsigned int kInt8ArrayOid = 1016;
const unsigned int kTextArrayOid = 1009;
const unsigned int kFloat8ArrayOid = 1022;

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

// libpq's word on a failed connection: a line per host it tried
// ("connection to server on socket "/run/pg/.s.PGSQL.5432" failed: why",
// followed by indented hints, left out), each shown reason first, so that
// the reasons fit the client's message: "why (on socket "...")".
std::string eachHost(const char *m) {
  const std::string head = "connection to server ", failed = " failed: ";
  std::string out;
  for (const char *line = m; line && *line;) {
    const char *end = strchr(line, '\n');
    std::string one(line, end ? (size_t)(end - line) : strlen(line));
    line = end ? end + 1 : nullptr;
    if (one.empty() || one[0] == '\t' || one[0] == ' ') continue;
    size_t at = one.find(failed);
    if (startsWith(one, head.c_str()) && at != std::string::npos)
      one = one.substr(at + failed.size()) + " (" + one.substr(head.size(), at - head.size()) + ")";
    if (!out.empty()) out += "; ";
    out += one;
  }
  return out;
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

double monotonicSeconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

void sleepMs(int ms) {
  struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

const char *outcomeWord(PgOutcome o) {
  switch (o) {
  case PgOutcome::NotDone: return "not done";
  case PgOutcome::RolledBack: return "transaction rolled back";
  case PgOutcome::Unknown: return "outcome unknown";
  case PgOutcome::Done: return "done";
  }
  return "?";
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

const char kPgUpsertKeyTwice[] = "An upsert's rows name the same key twice";

std::string pgReasonFor(
    const PGresult *res, PGconn *conn, int queryTimeout,
    const std::function<std::string(const std::string &)> &uniqueColumns) {
  std::string state = field(res, PG_DIAG_SQLSTATE);
  std::string m = field(res, PG_DIAG_MESSAGE_PRIMARY);
  if (m.empty())
    m = firstLine(res ? pq::PQresultErrorMessage(res) : nullptr);
  if (m.empty() && conn) m = firstLine(pq::PQerrorMessage(conn));
  bool gone = conn && pq::PQstatus(conn) == CONNECTION_BAD;
  // The session says what became of the statement when it knows more.
  if (gone || connectionClass(state))
    return pgLostReason(PgOutcome::Unknown, m.empty() ? std::string("no reply") : m);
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
  if (state == "21000") return kPgUpsertKeyTwice;
  // What the binder did not foresee: PostgreSQL's words go to the log,
  // not to the client.
  logLine(nullptr, "statement failed on PostgreSQL (SQLSTATE %s): %s", state.c_str(),
          m.c_str());
  return kPgEngineFailure;
}

PgOutcome pgLostOutcome(const PgAttempt &a) {
  if (a.commitAcknowledged) return PgOutcome::Done;
  if (a.commits && a.reachedCommit) return PgOutcome::Unknown;
  return a.inTransaction ? PgOutcome::RolledBack : PgOutcome::NotDone;
}

std::string pgLostReason(PgOutcome o, const std::string &message) {
  std::string lost = "lost the PostgreSQL server (" + message + ")";
  switch (o) {
  case PgOutcome::RolledBack:
    return "Rolled back: " + lost +
           "; the open transaction was rolled back and nothing of it was kept";
  case PgOutcome::Unknown:
    return "Outcome unknown: " + lost +
           " while the write was being committed; it may or may not have been kept";
  default:
    return "Not done: " + lost + "; nothing of the statement was kept, and the "
                                 "next request connects again";
  }
}

std::string pgTargetSessionAttrs(const std::string &target) {
  for (const char *known : {"read-write", "prefer-standby", "standby"})
    if (target == known) return known;
  return "";
}

bool pgConfigureSessions(std::string *why) {
  std::string attrs = pgTargetSessionAttrs(settings.pgTargetSession);
  if (attrs.empty()) {
    *why = "pg_target_session must be read-write, prefer-standby or standby, not '" +
           settings.pgTargetSession + "'";
    return false;
  }
  // A front end that reads from a standby refuses every write itself, so
  // that a write is refused alike when libpq found no standby and took
  // the primary (prefer-standby).
  if (attrs != "read-write") settings.readOnly = true;
  return true;
}

bool pgReadOnlyFrontEnd() {
  std::string attrs = pgTargetSessionAttrs(settings.pgTargetSession);
  return !attrs.empty() && attrs != "read-write";
}

bool pgCheckReadOnlyHost(std::string *why) {
  PgSession s;
  s.configure(settings.pgConninfo, settings.queryTimeout);
  if (!s.ensure(why)) return false;
  PgResult r = s.exec("SELECT pg_catalog.pg_is_in_recovery(), "
                      "pg_catalog.to_regclass('urlstatd.databases') IS NOT NULL",
                      {}, why);
  if (!r.ok()) return false;
  if (r.text(0, 1) != "t") {
    *why = "PostgreSQL has no databases of urlstatd yet: start a front end that "
           "writes (pg_target_session = read-write) on the primary first";
    return false;
  }
  logLine(nullptr, "read-only front end on PostgreSQL %s, a %s (%s)",
          pq::PQparameterStatus(s.raw(), "server_version")
              ? pq::PQparameterStatus(s.raw(), "server_version")
              : "?",
          r.text(0, 0) == "t" ? "standby" : "primary: no standby took the session",
          redactedConninfo(settings.pgConninfo).c_str());
  return true;
}

bool pgReplicationStatus(std::vector<std::string> *lines, std::string *why) {
  PgSession s;
  s.configure(settings.pgConninfo, settings.queryTimeout);
  if (!s.ensure(why)) return false;
  PgResult role = s.exec("SELECT pg_catalog.pg_is_in_recovery()", {}, why);
  if (!role.ok()) return false;
  if (role.text(0, 0) == "t") {
    PgResult r = s.exec(
        "SELECT COALESCE(pg_catalog.pg_wal_lsn_diff(pg_catalog.pg_last_wal_receive_lsn(), "
        "pg_catalog.pg_last_wal_replay_lsn()), 0)::bigint, "
        "COALESCE(to_char(EXTRACT(epoch FROM now() - "
        "pg_catalog.pg_last_xact_replay_timestamp()), 'FM999999990.000'), 'no'), "
        "pg_catalog.pg_is_wal_replay_paused(), "
        "COALESCE((SELECT status FROM pg_catalog.pg_stat_wal_receiver), 'not receiving')",
        {}, why);
    if (!r.ok()) return false;
    std::string line = "Replication: this PostgreSQL is a standby (" + r.text(0, 3) +
                       "), replay lag " + r.text(0, 0) + " bytes, last replayed commit " +
                       (r.text(0, 1) == "no" ? "none" : r.text(0, 1) + " s ago");
    if (r.text(0, 2) == "t") line += ", replay paused";
    lines->push_back(line);
    return true;
  }
  PgResult r = s.exec(
      "SELECT application_name, state, sync_state, "
      "COALESCE(pg_catalog.pg_wal_lsn_diff(pg_catalog.pg_current_wal_lsn(), replay_lsn), "
      "-1)::bigint, COALESCE(to_char(EXTRACT(epoch FROM replay_lag), 'FM999999990.000'), "
      "'0.000') FROM pg_catalog.pg_stat_replication ORDER BY application_name",
      {}, why);
  if (!r.ok()) return false;
  lines->push_back("Replication: this PostgreSQL is the primary, " +
                   std::to_string(r.rows()) + (r.rows() == 1 ? " standby" : " standbys"));
  for (int i = 0; i < r.rows(); i++)
    lines->push_back("Replication: standby " + printable(r.text(i, 0), 64) + " " +
                     r.text(i, 1) + " (" + r.text(i, 2) + "), replay lag " +
                     r.text(i, 3) + " bytes, " + r.text(i, 4) + " s");
  return true;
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

std::string pgArrayText(const std::vector<sqlx::Value> &values, size_t first,
                        size_t stride, size_t count) {
  std::string out = "{";
  for (size_t n = 0; n < count; n++) {
    const sqlx::Value &v = values[first + n * stride];
    if (n) out += ',';
    if (v.kind == sqlx::Value::Null) {
      out += "NULL";
      continue;
    }
    out += '"';
    for (char c : v.kind == sqlx::Value::Text ? v.s : pgParamText(v)) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

unsigned int pgArrayType(const std::vector<sqlx::Value> &values, size_t first,
                         size_t stride, size_t count) {
  unsigned int type = 0;
  for (size_t n = 0; n < count; n++) {
    unsigned int t = pgParamType(values[first + n * stride]);
    if (t && type && t != type) return 0;
    if (t) type = t;
  }
  switch (type) {
  case kInt8Oid: return kInt8ArrayOid;
  case kFloat8Oid: return kFloat8ArrayOid;
  case kTextOid: return kTextArrayOid;
  default: return 0;
  }
}

PgSession::~PgSession() { close(); }

void PgSession::configure(const std::string &conninfo, int queryTimeout,
                          int reconnectWait) {
  conninfo_ = conninfo;
  queryTimeout_ = queryTimeout;
  reconnectWait_ = reconnectWait;
  configured_ = true;
}

void PgSession::close() {
  if (conn_) pq::PQfinish(conn_);
  conn_ = nullptr;
  idleCheckedIn_ = kNotChecked;
  prepared_.clear(); // the statements went with the connection
  deallocate_ = false;
}

bool PgSession::takeNotifications() {
  if (!conn_) return false;
  // What arrived was read with the statements' replies or by the idle
  // check of ensure(); libpq keeps the notifications apart until asked.
  bool any = false;
  while (PGnotify *n = pq::PQnotifies(conn_)) {
    any = true;
    pq::PQfreemem(n);
  }
  return any;
}

void PgSession::forgetPrepared() {
  if (!prepared_.empty()) deallocate_ = true;
}

namespace {
// A session keeps this many statements prepared at most; past it they are
// all given up and prepared again as they come.
const size_t kMaxPrepared = 256;

// Statements of rows are prepared: the server's definitions and
// transaction commands run once, or cost nothing to parse; a long one (a
// batch of rows, whose count varies) is seldom sent twice in its words.
const size_t kMaxPreparedText = 4096;

bool worthPreparing(const std::string &sql) {
  if (sql.size() > kMaxPreparedText) return false;
  for (const char *w : {"SELECT ", "INSERT ", "UPDATE ", "DELETE ", "WITH "})
    if (strncasecmp(sql.c_str(), w, strlen(w)) == 0) return true;
  return false;
}
} // namespace

const std::string &PgSession::preparedName(const std::string &sql, bool *fresh) {
  static const std::string none;
  *fresh = false;
  if (deallocate_ || !worthPreparing(sql)) return none;
  std::string key = sql;
  key.push_back('\0');
  for (unsigned int t : types_) key += std::to_string(t) + ",";
  auto it = prepared_.find(key);
  if (it != prepared_.end()) return it->second;
  if (prepared_.size() >= kMaxPrepared) {
    forgetPrepared();
    return none;
  }
  *fresh = true;
  return prepared_.emplace(key, "urlstatd_" + std::to_string(++preparedCount_))
      .first->second;
}

void PgSession::dropPrepared(const std::string &name) {
  for (auto it = prepared_.begin(); it != prepared_.end(); ++it)
    if (it->second == name) {
      prepared_.erase(it);
      return;
    }
}

void PgSession::deallocatePending() {
  if (!deallocate_ || !conn_ || pq::PQtransactionStatus(conn_) == PQTRANS_INERROR) return;
  PgResult r(pq::PQexec(conn_, "DEALLOCATE ALL"));
  if (!r.ok()) return;
  prepared_.clear();
  deallocate_ = false;
}

bool PgSession::ensure(std::string *why) {
  lost_ = false;
  cancelled_ = false;
  outcome_ = PgOutcome::NotDone;
  // Once checked in a request, the connection is not checked again until
  // something is sent on it: the statement a request readies its session
  // for follows the request's own ensure() within µs.
  if (conn_ && pq::PQstatus(conn_) == CONNECTION_OK &&
      (idleCheckedIn_ == requestsBegunHere || idleConnectionAlive())) {
    idleCheckedIn_ = requestsBegunHere;
    return true;
  }
  close();
  if (!configured_) {
    conninfo_ = settings.pgConninfo;
    queryTimeout_ = settings.queryTimeout;
    reconnectWait_ = settings.pgReconnectWait;
  }
  if (!pq::load(why)) {
    *why = "Can't reach PostgreSQL: " + *why;
    return false;
  }
  // No host takes the statements while a standby is being promoted: try
  // again, less often the longer it takes, up to reconnectWait_ seconds.
  double deadline = monotonicSeconds() + reconnectWait_;
  int delayMs = 100;
  while (!connectOnce(why)) {
    if (monotonicSeconds() + delayMs / 1000.0 > deadline) {
      logLine(nullptr, "PostgreSQL (%s): %s", redactedConninfo(conninfo_).c_str(),
              why->c_str());
      return false;
    }
    sleepMs(delayMs);
    delayMs = std::min(delayMs * 2, 2000);
  }
  return true;
}

bool PgSession::connectOnce(std::string *why) {
  // Earlier keywords are defaults that the connection string (expanded
  // from dbname) overrides.
  std::string attrs = pgTargetSessionAttrs(settings.pgTargetSession);
  if (attrs.empty()) attrs = "read-write";
  const char *keys[] = {"target_session_attrs", "connect_timeout", "dbname", nullptr};
  const char *values[] = {attrs.c_str(), "10", conninfo_.c_str(), nullptr};
  conn_ = pq::PQconnectdbParams(keys, values, 1);
  if (!conn_ || pq::PQstatus(conn_) != CONNECTION_OK) {
    *why = "Can't reach PostgreSQL: " +
           (conn_ ? eachHost(pq::PQerrorMessage(conn_)) : std::string("out of memory"));
    close();
    return false;
  }
  // Notices (an identifier cut to the name length, ...) are not for the
  // log; a FATAL one arrives while the session is idle, before
  // PostgreSQL closes the connection.
  fatalNotice_ = false;
  pq::PQsetNoticeReceiver(
      conn_,
      [](void *self, const PGresult *r) {
        std::string severity = field(r, PG_DIAG_SEVERITY_NONLOCALIZED);
        if (severity == "FATAL" || severity == "PANIC") {
          PgSession *me = static_cast<PgSession *>(self);
          me->fatalNotice_ = true;
          me->fatalMessage_ = field(r, PG_DIAG_MESSAGE_PRIMARY);
        }
      },
      this);
  std::string setup =
      "SET client_min_messages = warning; SET extra_float_digits = 1; "
      "SET lock_timeout = '10s'; SET statement_timeout = '" +
      std::to_string(queryTimeout_) + "s'; SET application_name = 'urlstatd'";
  if (attrs != "read-write") setup += "; SET default_transaction_read_only = on";
  std::string reason;
  if (!command(setup, &reason) || (onConnect_ && !onConnect_(this, &reason))) {
    *why = "Can't set up the PostgreSQL session: " + reason;
    close();
    return false;
  }
  connections_++;
  return true;
}

bool PgSession::idleConnectionAlive() {
  int fd = pq::PQsocket(conn_);
  if (fd < 0) return false;
  // Nothing is asked while idle, so whatever arrives is PostgreSQL's
  // word that it ends the connection (or a notice, or a notification,
  // which libpq keeps for takeNotifications), then its end.
  for (int round = 0; round < 4; round++) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) break;
    if (!pq::PQconsumeInput(conn_) || pq::PQstatus(conn_) == CONNECTION_BAD) break;
    while (PGresult *r = pq::PQgetResult(conn_)) pq::PQclear(r);
  }
  if (pq::PQstatus(conn_) == CONNECTION_OK && !fatalNotice_) return true;
  std::string why = fatalNotice_ ? fatalMessage_ : firstLine(pq::PQerrorMessage(conn_));
  logLine(nullptr, "PostgreSQL closed an idle connection (%s); connecting again",
          why.c_str());
  close();
  return false;
}

namespace {
// How long a quiet server spins for PostgreSQL's answer.
const long kAnswerSpinUs = 100;
} // namespace

void PgSession::awaitSoon() {
  spinFor(kAnswerSpinUs, [this] {
    // Read what has come without waiting; a connection that failed ends
    // the spin, and the wait that follows reports it.
    return !pq::PQisBusy(conn_) || !pq::PQconsumeInput(conn_) || !pq::PQisBusy(conn_);
  });
}

bool PgSession::inTransaction() const {
  PGTransactionStatusType t = pq::PQtransactionStatus(conn_);
  return t == PQTRANS_INTRANS || t == PQTRANS_INERROR;
}

void PgSession::noteResult(const PGresult *r) {
  if (field(r, PG_DIAG_SQLSTATE) == "57014") cancelled_ = true;
}

void PgSession::noteFailure(const PgAttempt &a, std::string *reason) {
  if (!conn_ || pq::PQstatus(conn_) != CONNECTION_BAD) return;
  std::string message = firstLine(pq::PQerrorMessage(conn_));
  if (message.empty()) message = "no reply";
  lost_ = true;
  outcome_ = pgLostOutcome(a);
  if (reason && outcome_ != PgOutcome::Done) *reason = pgLostReason(outcome_, message);
  logLine(nullptr, "lost the PostgreSQL server (%s): %s", outcomeWord(outcome_),
          message.c_str());
  close();
}

bool PgSession::prepareParams(const std::vector<sqlx::Value> &params,
                              std::string *reason,
                              const std::vector<unsigned int> &types) {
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
  if (types.size() == params.size()) types_ = types;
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
  idleCheckedIn_ = kNotChecked;
  if (!prepareParams(params, reason)) return PgResult();
  deallocatePending();
  PgAttempt a;
  a.inTransaction = inTransaction();
  bool fresh;
  std::string name = preparedName(sql, &fresh);
  PgResult r;
  bool prepared = true;
  if (fresh) {
    r = PgResult(pq::PQprepare(conn_, name.c_str(), sql.c_str(), (int)params.size(),
                               types_.data()));
    prepared = r.ok();
    if (!prepared) dropPrepared(name);
  }
  if (prepared)
    r = PgResult(name.empty()
                     ? pq::PQexecParams(conn_, sql.c_str(), (int)params.size(),
                                        types_.data(), values_.data(), nullptr, nullptr, 0)
                     : pq::PQexecPrepared(conn_, name.c_str(), (int)params.size(),
                                          values_.data(), nullptr, nullptr, 0));
  if (!r.ok()) {
    *reason = pgReasonFor(r.get(), conn_, queryTimeout_, uniqueColumns);
    noteResult(r.get());
    noteFailure(a, reason);
  }
  return r;
}

bool PgSession::command(const std::string &sql, std::string *reason) {
  if (!conn_) {
    *reason = "No PostgreSQL connection";
    return false;
  }
  idleCheckedIn_ = kNotChecked;
  PgAttempt a;
  a.inTransaction = inTransaction();
  a.commits = sql == "COMMIT";
  if (!pq::PQsendQuery(conn_, sql.c_str())) {
    *reason = pgReasonFor(nullptr, conn_, queryTimeout_);
    noteFailure(a, reason);
    return false;
  }
  // Sent whole: a COMMIT may be under way from here on.
  a.reachedCommit = a.commits;
  if (!a.commits) awaitSoon();
  bool ok = true;
  while (PGresult *r = pq::PQgetResult(conn_)) {
    PgResult res(r);
    if (res.ok()) {
      a.commitAcknowledged = a.commits;
    } else if (ok) {
      ok = false;
      *reason = pgReasonFor(r, conn_, queryTimeout_);
      noteResult(r);
    }
  }
  noteFailure(a, reason);
  return ok || (lost_ && outcome_ == PgOutcome::Done);
}

bool PgSession::pipeline(const std::vector<PgStep> &steps,
                         std::vector<long long> *changed, std::string *reason,
                         PgResult *failure) {
  if (changed) changed->clear();
  if (!ensure(reason)) return false;
  idleCheckedIn_ = kNotChecked;
  for (const PgStep &st : steps)
    if (!prepareParams(st.params, reason, st.types)) return false;
  // Where the steps commit: at a COMMIT step, or at the sync when they
  // run outside a transaction block and open none.
  PgAttempt a;
  a.inTransaction = inTransaction();
  size_t commitAt = steps.size();
  bool opens = false;
  for (size_t i = 0; i < steps.size() && commitAt == steps.size(); i++) {
    if (steps[i].sql == "COMMIT") commitAt = i;
    else if (startsWith(steps[i].sql, "BEGIN")) opens = true;
  }
  bool explicitCommit = commitAt < steps.size();
  a.commits = explicitCommit || (!a.inTransaction && !opens);
  deallocatePending();
  if (!pq::PQenterPipelineMode(conn_)) {
    *reason = pgReasonFor(nullptr, conn_, queryTimeout_);
    noteFailure(a, reason);
    return false;
  }
  bool sent = true;
  // For each result to come, in order: the name of a statement being
  // prepared, "" for a step's.
  std::vector<std::string> preparing;
  for (const PgStep &st : steps) {
    // One step's parameters are ready from the check above.
    if (steps.size() > 1) prepareParams(st.params, reason, st.types);
    bool fresh;
    std::string name = preparedName(st.sql, &fresh);
    if (fresh) {
      preparing.push_back(name);
      if (!pq::PQsendPrepare(conn_, name.c_str(), st.sql.c_str(), (int)st.params.size(),
                             types_.data())) {
        sent = false;
        break;
      }
    }
    preparing.push_back("");
    if (!(name.empty() ? pq::PQsendQueryParams(conn_, st.sql.c_str(), (int)st.params.size(),
                                               types_.data(), values_.data(), nullptr,
                                               nullptr, 0)
                       : pq::PQsendQueryPrepared(conn_, name.c_str(), (int)st.params.size(),
                                                 values_.data(), nullptr, nullptr, 0))) {
      sent = false;
      break;
    }
  }
  if (sent && !pq::PQpipelineSync(conn_)) sent = false;
  if (!sent) {
    // The sync did not go, so an implicit transaction never committed; a
    // COMMIT step before it may have.
    a.reachedCommit = explicitCommit;
    *reason = pgReasonFor(nullptr, conn_, queryTimeout_);
    noteFailure(a, reason);
    if (!lost_) { // a half-sent pipeline can't be resumed
      close();
      lost_ = true;
      outcome_ = pgLostOutcome(a);
      if (outcome_ != PgOutcome::Done) *reason = pgLostReason(outcome_, "a request could not be sent");
    }
    return false;
  }
  if (!a.commits) awaitSoon();
  // Each step's results end with a null; the sync's result ends it all.
  bool ok = true, synced = false, refused = false, cutOff = false;
  size_t succeeded = 0, seen = 0;
  std::string why;
  while (!synced) {
    PGresult *r = pq::PQgetResult(conn_);
    if (!r) {
      if (pq::PQstatus(conn_) == CONNECTION_BAD) break;
      continue;
    }
    ExecStatusType status = pq::PQresultStatus(r);
    if (status == PGRES_SINGLE_TUPLE) {
      // libpq keeps single-row mode, once chosen for a statement outside
      // a pipeline, for the first statement of the next pipeline: its
      // rows, whose end (PGRES_TUPLES_OK) is its result.
      pq::PQclear(r);
      continue;
    }
    const std::string *prepare =
        status != PGRES_PIPELINE_SYNC && seen < preparing.size() && !preparing[seen].empty()
            ? &preparing[seen]
            : nullptr;
    if (status != PGRES_PIPELINE_SYNC) seen++;
    if (prepare && status == PGRES_COMMAND_OK) {
      pq::PQclear(r); // the statement is ready; its step's result follows
      continue;
    }
    if (prepare) dropPrepared(*prepare);
    if (status == PGRES_PIPELINE_SYNC) {
      synced = true;
    } else if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
      if (ok) succeeded++;
      if (changed) {
        const char *n = pq::PQcmdTuples(r);
        changed->push_back(n && *n ? strtoll(n, nullptr, 10) : 0);
      }
    } else if (status != PGRES_PIPELINE_ABORTED && ok) {
      ok = false;
      why = pgReasonFor(r, conn_, queryTimeout_);
      // PostgreSQL holds the steps' replies until the sync (or an error)
      // sends them: a step it refused, or ended the connection in,
      // stopped the steps there; libpq's own word (no SQLSTATE) that the
      // connection ended says nothing of how far they got.
      std::string state = field(r, PG_DIAG_SQLSTATE);
      refused = !state.empty() && !connectionClass(state);
      cutOff = state.empty();
      noteResult(r);
      if (failure) {
        *failure = PgResult(r);
        continue;
      }
    }
    pq::PQclear(r);
  }
  if (!synced) {
    a.reachedCommit = !refused && (cutOff || succeeded >= commitAt);
    a.commitAcknowledged = explicitCommit && !refused && succeeded > commitAt;
    *reason = pgReasonFor(nullptr, conn_, queryTimeout_);
    noteFailure(a, reason);
    return lost_ && outcome_ == PgOutcome::Done;
  }
  pq::PQexitPipelineMode(conn_);
  if (!ok) *reason = why;
  return ok;
}

bool PgSession::startRows(const std::string &sql,
                          const std::vector<sqlx::Value> &params,
                          std::string *reason, bool rowByRow) {
  if (!ensure(reason)) return false;
  idleCheckedIn_ = kNotChecked;
  if (!prepareParams(params, reason)) return false;
  deallocatePending();
  rowsAttempt_ = PgAttempt();
  rowsAttempt_.inTransaction = inTransaction();
  bool fresh;
  std::string name = preparedName(sql, &fresh);
  if (fresh) {
    // Prepared in a round trip of its own, once per session: single-row
    // mode is chosen right after the statement is sent.
    PgResult p(pq::PQprepare(conn_, name.c_str(), sql.c_str(), (int)params.size(),
                             types_.data()));
    if (!p.ok()) {
      dropPrepared(name);
      *reason = pgReasonFor(p.get(), conn_, queryTimeout_);
      noteResult(p.get());
      noteFailure(rowsAttempt_, reason);
      return false;
    }
  }
  if (!(name.empty() ? pq::PQsendQueryParams(conn_, sql.c_str(), (int)params.size(),
                                             types_.data(), values_.data(), nullptr,
                                             nullptr, 0)
                     : pq::PQsendQueryPrepared(conn_, name.c_str(), (int)params.size(),
                                               values_.data(), nullptr, nullptr, 0))) {
    *reason = pgReasonFor(nullptr, conn_, queryTimeout_);
    noteFailure(rowsAttempt_, reason);
    return false;
  }
  if (rowByRow) pq::PQsetSingleRowMode(conn_);
  awaitSoon();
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
  noteFailure(rowsAttempt_);
}

std::string PgSession::reasonOf(
    const PgResult &res,
    const std::function<std::string(const std::string &)> &uniqueColumns) {
  std::string why = pgReasonFor(res.get(), conn_, queryTimeout_, uniqueColumns);
  noteResult(res.get());
  // The rest of the statement's results, so that the connection is ready.
  if (conn_)
    while (PGresult *r = pq::PQgetResult(conn_)) pq::PQclear(r);
  noteFailure(rowsAttempt_, &why);
  return why;
}
