// engine.cpp - databases on SQLite: opening them safely, selecting one, and
// running one statement of the dialect with its whole reply.
#include "server.h"

#include "dbclient.h"
#include "sqlparse.h"
#include "wire.h"

#include <ctype.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace {

void likeFunction(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
  (void)argc;
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL ||
      sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  bool blind = sqlite3_user_data(ctx) != nullptr;
  const char *text = (const char *)sqlite3_value_text(argv[0]);
  int textLen = sqlite3_value_bytes(argv[0]);
  const char *pat = (const char *)sqlite3_value_text(argv[1]);
  int patLen = sqlite3_value_bytes(argv[1]);
  if (!text || !pat) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  sqlite3_result_int(ctx, sqlx::patternMatch(text, (size_t)textLen, pat,
                                             (size_t)patLen, blind)
                              ? 1
                              : 0);
}

// What a client's statement may make SQLite do.  The parser emits only
// plain selects, writes and table/index definitions; everything else
// (attach, pragma, other functions, triggers, views, transactions) is
// refused here as well, whatever text reached the engine.
int authorize(void *userData, int action, const char *a, const char *b,
              const char *, const char *) {
  (void)a;
  const ClientConn *c = static_cast<const ClientConn *>(userData);
  if (c == nullptr || c->internal) return SQLITE_OK;
  switch (action) {
  case SQLITE_SELECT:
  case SQLITE_READ:
    return SQLITE_OK;
  case SQLITE_FUNCTION:
    if (b && (strcmp(b, "msql_like") == 0 || strcmp(b, "msql_clike") == 0))
      return SQLITE_OK;
    return SQLITE_DENY;
  case SQLITE_INSERT:
  case SQLITE_UPDATE:
  case SQLITE_DELETE:
  case SQLITE_CREATE_TABLE:
  case SQLITE_CREATE_INDEX:
  case SQLITE_DROP_TABLE:
  case SQLITE_DROP_INDEX:
  case SQLITE_REINDEX: // creating an index asks for this as well
    return settings.readOnly ? SQLITE_DENY : SQLITE_OK;
  default:
    return SQLITE_DENY;
  }
}

bool startsWith(const std::string &s, const char *p) {
  return s.compare(0, strlen(p), p) == 0;
}

bool endsWith(const std::string &s, const char *p) {
  size_t n = strlen(p);
  return s.size() >= n && s.compare(s.size() - n, n, p) == 0;
}

std::string unquoted(const std::string &s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
    return s.substr(1, s.size() - 2);
  return s;
}

// SQLite's message in the words of this server.
std::string reasonFor(sqlite3 *db, int rc) {
  std::string m = sqlite3_errmsg(db);
  if (startsWith(m, "no such table: ")) return "Unknown table '" + m.substr(15) + "'";
  if (startsWith(m, "no such column: ")) return "Unknown field '" + m.substr(16) + "'";
  if (startsWith(m, "no such index: ")) return "Unknown index '" + m.substr(15) + "'";
  if (startsWith(m, "table ") && endsWith(m, " already exists"))
    return "Table '" + unquoted(m.substr(6, m.size() - 6 - 15)) + "' exists";
  if (startsWith(m, "index ") && endsWith(m, " already exists"))
    return "Index '" + unquoted(m.substr(6, m.size() - 6 - 15)) + "' exists";
  if (startsWith(m, "there is already a table named "))
    return "Name '" + m.substr(31) + "' is taken by a table";
  if (startsWith(m, "there is already an index named "))
    return "Index '" + m.substr(32) + "' exists";
  size_t noCol = m.find(" has no column named ");
  if (startsWith(m, "table ") && noCol != std::string::npos)
    return "Unknown field '" + m.substr(noCol + 21) + "'";
  if (startsWith(m, "UNIQUE constraint failed: "))
    return "Non unique value for unique index on " + m.substr(26);
  if (startsWith(m, "NOT NULL constraint failed: "))
    return "Field " + m.substr(28) + " cannot be null";
  if (startsWith(m, "duplicate column name: "))
    return "Duplicate field '" + m.substr(23) + "'";
  if (startsWith(m, "ambiguous column name: "))
    return "Ambiguous field '" + m.substr(23) + "'";
  if ((rc & 0xff) == SQLITE_AUTH) {
    if (settings.readOnly) return "Server is read-only: writing statements are refused";
    return "Statement refused: not allowed on this server";
  }
  if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED)
    return "Database busy, try again";
  if ((rc & 0xff) == SQLITE_TOOBIG) return "Value or statement too large";
  return "SQL error: " + m;
}

bool isNumericType(int type) {
  return type == INT_TYPE || type == UINT_TYPE || type == REAL_TYPE ||
         type == MONEY_TYPE;
}

// Runs one of the server's own statements (not the client's) with arg
// bound to its parameter and calls onRow for each row.
template <typename F>
void internalQuery(ClientConn *c, const char *sql, const std::string &arg,
                   F onRow) {
  sqlite3_stmt *st = prepareInternal(c, sql);
  if (!st) return;
  sqlite3_bind_text(st, 1, arg.c_str(), (int)arg.size(), SQLITE_TRANSIENT);
  while (stepInternal(c, st) == SQLITE_ROW) onRow(st);
  sqlite3_finalize(st);
}

std::vector<FieldDesc> describe(ClientConn *c, sqlite3_stmt *st,
                                const sqlx::Translation &tr) {
  std::vector<FieldDesc> out;
  std::map<std::string, std::set<std::string>> uniques;
  int n = sqlite3_column_count(st);
  for (int i = 0; i < n; i++) {
    FieldDesc f;
    const char *table = sqlite3_column_table_name(st, i);
    const char *origin = sqlite3_column_origin_name(st, i);
    f.table = table ? table : tr.table;
    if ((size_t)i < tr.selectNames.size())
      f.name = tr.selectNames[i];
    else
      f.name = sqlite3_column_name(st, i) ? sqlite3_column_name(st, i) : "";
    columnTypeOf(sqlite3_column_decltype(st, i), &f.type, &f.length);
    if (table && origin) {
      int notNull = 0, pk = 0, autoinc = 0;
      if (sqlite3_table_column_metadata(c->db, "main", table, origin, nullptr,
                                        nullptr, &notNull, &pk,
                                        &autoinc) == SQLITE_OK)
        f.notNull = notNull != 0;
      auto it = uniques.find(table);
      if (it == uniques.end())
        it = uniques.emplace(table, uniqueColumnsOf(c, table)).first;
      f.unique = it->second.count(origin) > 0;
    }
    out.push_back(f);
  }
  return out;
}

// Encodes the current row of st into buf; -1 when it does not fit.
long encodeRow(sqlite3_stmt *st, const std::vector<FieldDesc> &fields,
               char *buf, size_t cap) {
  size_t used = 0;
  int n = sqlite3_column_count(st);
  for (int i = 0; i < n; i++) {
    long w;
    int t = sqlite3_column_type(st, i);
    if (t == SQLITE_NULL) {
      w = wireEncodeNull(buf + used, cap - used);
    } else if ((t == SQLITE_FLOAT || t == SQLITE_INTEGER) &&
               fields[(size_t)i].type == MONEY_TYPE) {
      // A whole amount is stored as an integer; it reads as 12.00 all
      // the same.
      char num[64];
      int len = snprintf(num, sizeof num, "%.2f", sqlite3_column_double(st, i));
      w = wireEncodeValue(buf + used, cap - used, num, (size_t)len);
    } else {
      const unsigned char *v = sqlite3_column_text(st, i);
      int len = sqlite3_column_bytes(st, i);
      w = wireEncodeValue(buf + used, cap - used, v ? (const char *)v : "",
                          (size_t)len);
    }
    if (w < 0) return -1;
    used += (size_t)w;
  }
  return (long)used;
}

bool streamSelect(ClientConn *c, sqlite3_stmt *st,
                  const sqlx::Translation &tr) {
  std::vector<FieldDesc> fields = describe(c, st, tr);
  std::vector<char> buf(MSQL_PKT_LEN);
  // The first step comes before the header, so that a failure to start
  // the statement is its status reply rather than a failure inside the
  // list.
  int rc = sqlite3_step(st);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE)
    return sendError(c, reasonFor(c->db, rc));
  c->out.packet("1:" + std::to_string(fields.size()) + "\n");
  long rows = 0;
  while (rc == SQLITE_ROW) {
    long len = encodeRow(st, fields, buf.data(), buf.size());
    if (len < 0) {
      logLine(c, "row %ld too large for a packet; select ended", rows + 1);
      return sendError(c, "Row too large to send: a row may take at most " +
                              std::to_string(MSQL_PKT_LEN) + " bytes");
    }
    if (!c->out.packet(buf.data(), (size_t)len)) return false;
    rows++;
    rc = sqlite3_step(st);
  }
  if (rc != SQLITE_DONE) return sendError(c, reasonFor(c->db, rc));
  if (!sendEndMarker(c)) return false;
  return sendFieldDescriptions(c, fields);
}

bool bindParams(sqlite3_stmt *st, const sqlx::Translation &tr) {
  for (size_t i = 0; i < tr.params.size(); i++) {
    const sqlx::Param &p = tr.params[i];
    int idx = (int)i + 1, rc;
    switch (p.kind) {
    case sqlx::Param::Int: rc = sqlite3_bind_int64(st, idx, p.i); break;
    case sqlx::Param::Real: rc = sqlite3_bind_double(st, idx, p.r); break;
    case sqlx::Param::Text:
      rc = sqlite3_bind_text(st, idx, p.s.data(), (int)p.s.size(),
                             SQLITE_TRANSIENT);
      break;
    default: rc = sqlite3_bind_null(st, idx); break;
    }
    if (rc != SQLITE_OK) return false;
  }
  return true;
}

// A text for a numeric field or a number for a text field is refused, as
// the dialect's typed fields ask.  Empty reason when all values fit.
std::string checkValueTypes(ClientConn *c, const sqlx::Translation &tr) {
  for (size_t i = 0; i < tr.params.size(); i++) {
    const std::string &col = tr.assignedColumn[i];
    const sqlx::Param &p = tr.params[i];
    if (col.empty() || p.kind == sqlx::Param::Null) continue;
    const char *decl = nullptr;
    if (sqlite3_table_column_metadata(c->db, "main", tr.table.c_str(),
                                      col.c_str(), &decl, nullptr, nullptr,
                                      nullptr, nullptr) != SQLITE_OK)
      continue; // the statement itself reports the unknown field
    int type, length;
    columnTypeOf(decl, &type, &length);
    bool numeric = isNumericType(type);
    bool isText = p.kind == sqlx::Param::Text;
    if (numeric == isText)
      return "Literal value for '" + col + "' is wrong type";
    if (type == UINT_TYPE && p.kind == sqlx::Param::Int && p.i < 0)
      return "Literal value for '" + col + "' is wrong type";
  }
  return "";
}

std::mutex databasesMutex;
std::map<std::string, int> databaseUseCount; // name -> clients with it selected

} // namespace

std::vector<std::string> copyTargets, copySources;

std::unique_lock<std::mutex> lockDatabases() {
  return std::unique_lock<std::mutex>(databasesMutex);
}

int databaseUsers(const std::string &name) {
  auto it = databaseUseCount.find(name);
  return it == databaseUseCount.end() ? 0 : it->second;
}

void columnTypeOf(const char *decl, int *type, int *length) {
  std::string d = decl ? decl : "";
  for (char &ch : d) ch = (char)tolower((unsigned char)ch);
  int n = 0;
  size_t open = d.find('(');
  if (open != std::string::npos) n = atoi(d.c_str() + open + 1);
  std::string base = d.substr(0, open);
  struct { const char *name; int type, length; } kTypes[] = {
      {"int", INT_TYPE, 4},    {"uint", UINT_TYPE, 4},
      {"real", REAL_TYPE, 8},  {"date", DATE_TYPE, 4},
      {"time", TIME_TYPE, 4},  {"money", MONEY_TYPE, 4},
      {"char", CHAR_TYPE, 0},  {"text", TEXT_TYPE, 0}};
  *type = CHAR_TYPE;
  *length = n;
  for (const auto &t : kTypes) {
    if (base == t.name) {
      *type = t.type;
      *length = open != std::string::npos ? n : t.length;
      return;
    }
  }
}

std::set<std::string> uniqueColumnsOf(ClientConn *c,
                                      const std::string &table) {
  std::vector<std::string> indexes;
  internalQuery(c, "SELECT name FROM pragma_index_list(?) WHERE \"unique\" = 1",
                table, [&](sqlite3_stmt *st) {
                  const unsigned char *n = sqlite3_column_text(st, 0);
                  if (n) indexes.push_back((const char *)n);
                });
  std::set<std::string> cols;
  for (const std::string &idx : indexes) {
    std::vector<std::string> names;
    internalQuery(c, "SELECT name FROM pragma_index_info(?)", idx,
                  [&](sqlite3_stmt *st) {
                    const unsigned char *n = sqlite3_column_text(st, 0);
                    names.push_back(n ? (const char *)n : "");
                  });
    if (names.size() == 1) cols.insert(names[0]);
  }
  return cols;
}

bool sendFieldDescriptions(ClientConn *c,
                           const std::vector<FieldDesc> &fields) {
  std::vector<char> buf;
  for (const FieldDesc &f : fields) {
    std::string vals[6] = {f.table,
                           f.name,
                           std::to_string(f.type),
                           std::to_string(f.length),
                           f.notNull ? "Y" : "N",
                           f.unique ? "Y" : "N"};
    // Each value takes its bytes, its length in digits and a colon.
    size_t need = 0;
    for (const std::string &v : vals) need += v.size() + 24;
    buf.resize(std::min(need, (size_t)MSQL_PKT_LEN));
    size_t used = 0;
    for (const std::string &v : vals) {
      long w = wireEncodeValue(buf.data() + used, buf.size() - used, v.data(),
                               v.size());
      if (w < 0) return sendError(c, "Field description too large to send");
      used += (size_t)w;
    }
    if (!c->out.packet(buf.data(), used)) return false;
  }
  return sendEndMarker(c);
}

sqlite3_stmt *prepareInternal(ClientConn *c, const char *sql) {
  if (!c->db) return nullptr;
  bool was = c->internal;
  c->internal = true;
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v2(c->db, sql, -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    st = nullptr;
  }
  c->internal = was;
  return st;
}

int stepInternal(ClientConn *c, sqlite3_stmt *st) {
  bool was = c->internal;
  c->internal = true;
  int rc = sqlite3_step(st);
  c->internal = was;
  return rc;
}

const char kBadDatabaseName[] =
    "Bad database name: use 1 to 64 letters, digits or underscores";

bool validDatabaseName(const std::string &name) {
  if (name.empty() || name.size() > 64) return false;
  for (unsigned char ch : name)
    if (!isalnum(ch) && ch != '_') return false;
  return true;
}

std::string databasePath(const std::string &name) {
  return settings.dbDir + "/" + name + ".db";
}

sqlite3 *openDatabase(const std::string &name, bool create, ClientConn *owner,
                      std::string *error) {
  if (!validDatabaseName(name)) {
    *error = kBadDatabaseName;
    return nullptr;
  }
  std::string path = databasePath(name);
  struct stat sb;
  if (!create && (stat(path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode))) {
    *error = "Unknown database '" + name + "'";
    return nullptr;
  }
  sqlite3 *db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX |
              SQLITE_OPEN_NOFOLLOW | (create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    *error = "Can't open database '" + name + "': " +
             (db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  // A double-quoted name that matches no column must not turn into a text.
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  sqlite3_enable_load_extension(db, 0);
  sqlite3_busy_timeout(db, 10000);
  // Every answered write is committed to the write-ahead log and synced
  // before the reply goes out.
  char *msg = nullptr;
  rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;",
                    nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    *error = "Can't open database '" + name + "': " +
             (msg ? msg : sqlite3_errmsg(db));
    sqlite3_free(msg);
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 1000000);
  sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, 400000);
  sqlite3_limit(db, SQLITE_LIMIT_COLUMN, 1000);
  sqlite3_limit(db, SQLITE_LIMIT_EXPR_DEPTH, 200);
  sqlite3_limit(db, SQLITE_LIMIT_COMPOUND_SELECT, 1);
  sqlite3_limit(db, SQLITE_LIMIT_FUNCTION_ARG, 4);
  sqlite3_limit(db, SQLITE_LIMIT_TRIGGER_DEPTH, 1);
  sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, 10000);
  sqlite3_limit(db, SQLITE_LIMIT_WORKER_THREADS, 0);
  sqlite3_create_function(db, "msql_like", 2,
                          SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                          likeFunction, nullptr, nullptr);
  sqlite3_create_function(db, "msql_clike", 2,
                          SQLITE_UTF8 | SQLITE_DETERMINISTIC, (void *)1,
                          likeFunction, nullptr, nullptr);
  sqlite3_set_authorizer(db, authorize, owner);
  return db;
}

namespace {

// One client fewer has name selected (lock held).
void releaseUseLocked(const std::string &name) {
  auto it = databaseUseCount.find(name);
  if (it != databaseUseCount.end() && --it->second <= 0)
    databaseUseCount.erase(it);
}

void releaseUse(const std::string &name) {
  std::lock_guard<std::mutex> lock(databasesMutex);
  releaseUseLocked(name);
}

} // namespace

void closeDatabaseLocked(ClientConn *conn) {
  if (conn->db) {
    sqlite3_close_v2(conn->db);
    releaseUseLocked(conn->database);
  }
  conn->db = nullptr;
  conn->database.clear();
}

// The file is closed outside the lock: the last close of a database
// folds its write-ahead log in, which may take a while.
void closeDatabase(ClientConn *conn) {
  if (conn->db) {
    sqlite3_close_v2(conn->db);
    releaseUse(conn->database);
  }
  conn->db = nullptr;
  conn->database.clear();
}

bool selectDatabase(ClientConn *conn, const std::string &name) {
  std::string error;
  if (!validDatabaseName(name)) {
    logLine(conn, "refused database name '%.64s'", name.c_str());
    return sendError(conn, kBadDatabaseName);
  }
  if (!mayUse(conn, name, false, &error)) return sendError(conn, error);
  {
    // Counted as in use before the file is opened, so that a drop or move
    // that comes between sees the client and refuses.
    std::lock_guard<std::mutex> lock(databasesMutex);
    if (std::find(copyTargets.begin(), copyTargets.end(), name) !=
        copyTargets.end())
      return sendError(conn, "Unknown database '" + name + "'");
    databaseUseCount[name]++;
  }
  sqlite3 *db = openDatabase(name, false, conn, &error);
  if (!db) {
    releaseUse(name);
    return sendError(conn, error);
  }
  closeDatabase(conn);
  conn->db = db;
  conn->database = name;
  return conn->out.packet("0:\n");
}

bool runStatement(ClientConn *c, const std::string &text) {
  logQuery(c, text);
  statementsServed++;
  if (!c->db) return sendError(c, "No database selected");
  sqlx::Translation tr;
  std::string error;
  if (!sqlx::translateStatement(text, &tr, &error)) return sendError(c, error);
  if (!mayUse(c, c->database, tr.writes(), &error)) return sendError(c, error);
  if (tr.writes() && settings.readOnly)
    return sendError(c, "Server is read-only: writing statements are refused");
  if (tr.kind == sqlx::StmtKind::CreateSequence ||
      tr.kind == sqlx::StmtKind::DropSequence)
    return runSequenceStatement(c, tr.kind == sqlx::StmtKind::CreateSequence,
                                tr.table, tr.seqStep, tr.seqValue);

  if (tr.kind == sqlx::StmtKind::DropIndex && !tr.table.empty()) {
    // "drop index I from T" removes I only when it belongs to T.
    std::string owner;
    internalQuery(c,
                  "SELECT tbl_name FROM sqlite_master WHERE type = 'index' "
                  "AND name = ?1 COLLATE NOCASE",
                  tr.index, [&](sqlite3_stmt *q) {
                    const unsigned char *n = sqlite3_column_text(q, 0);
                    if (n) owner = (const char *)n;
                  });
    if (!owner.empty() && strcasecmp(owner.c_str(), tr.table.c_str()) != 0)
      return sendError(c, "Unknown index '" + tr.index + "' on table '" +
                              tr.table + "'");
  }

  sqlite3_stmt *st = nullptr;
  const char *tail = nullptr;
  int rc = sqlite3_prepare_v3(c->db, tr.sql.c_str(), (int)tr.sql.size(), 0,
                              &st, &tail);
  if (rc != SQLITE_OK || st == nullptr) {
    std::string why = reasonFor(c->db, rc);
    sqlite3_finalize(st);
    return sendError(c, why);
  }
  // The translation is one statement; this guards the translator itself.
  for (const char *p = tail; p && *p; p++) {
    if (!isspace((unsigned char)*p)) {
      sqlite3_finalize(st);
      logLine(c, "translated statement had a second part; refused");
      return sendError(c, "Only one statement per request");
    }
  }
  if (!bindParams(st, tr)) {
    sqlite3_finalize(st);
    return sendError(c, "Can't bind values: " + std::string(sqlite3_errmsg(c->db)));
  }
  bool ok;
  if (tr.kind == sqlx::StmtKind::Select) {
    ok = streamSelect(c, st, tr);
  } else {
    std::string typeError =
        (tr.kind == sqlx::StmtKind::Insert || tr.kind == sqlx::StmtKind::Update)
            ? checkValueTypes(c, tr)
            : "";
    if (!typeError.empty()) {
      ok = sendError(c, typeError);
    } else {
      rc = sqlite3_step(st);
      if (rc == SQLITE_DONE && tr.kind == sqlx::StmtKind::DropTable)
        dropSequenceOf(c, tr.table);
      if (rc == SQLITE_DONE) {
        bool dml = tr.kind == sqlx::StmtKind::Insert ||
                   tr.kind == sqlx::StmtKind::Update ||
                   tr.kind == sqlx::StmtKind::Delete;
        long long n = dml ? sqlite3_changes64(c->db) : 0;
        ok = c->out.packet(std::to_string(n) + ":\n");
      } else {
        ok = sendError(c, reasonFor(c->db, rc));
      }
    }
  }
  sqlite3_finalize(st);
  return ok || !c->out.broken;
}
