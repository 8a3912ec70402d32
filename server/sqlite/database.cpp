// database.cpp - see database.h.
#include "database.h"

#include "client_conn.h"
#include "files.h"
#include "registry.h"
#include "settings.h"
#include "sqlite_heap.h"
#include "thread_safety.h"
#include "sqlparse.h"
#include "values.h"

#include "msql_protocol.h"

#include <ctype.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <stdint.h>

#include <chrono>
#include <cmath>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The statement clock of this thread: no deadline is time_point::max().
thread_local Clock::time_point statementDeadline = Clock::time_point::max();
thread_local bool statementStopped = false;

// SQLite's progress handler: a non-zero result interrupts the statement.
int onProgress(void *) {
  if (statementDeadline == Clock::time_point::max()) return 0;
  if (Clock::now() < statementDeadline) return 0;
  statementStopped = true;
  return 1;
}

// VM instructions between two calls of the progress handler.
const int kProgressSteps = 1000;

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
  sqlx::MatchResult r = sqlx::patternMatchUntil(
      text, (size_t)textLen, pat, (size_t)patLen, blind, statementDeadline);
  if (r == sqlx::MatchResult::TimedOut) {
    statementStopped = true;
    sqlite3_result_error_code(ctx, SQLITE_INTERRUPT);
    return;
  }
  sqlite3_result_int(ctx, r == sqlx::MatchResult::Match ? 1 : 0);
}

// msql_add(a, b, lo, hi): a + b when both are whole numbers and the sum
// lies in lo..hi; NULL when either is NULL; otherwise the statement fails
// ("Value of 'c' ..."), which undoes it.
void addFunction(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
  (void)argc;
  int ta = sqlite3_value_type(argv[0]), tb = sqlite3_value_type(argv[1]);
  if (ta == SQLITE_NULL || tb == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  if (ta != SQLITE_INTEGER || tb != SQLITE_INTEGER) {
    sqlite3_result_error(ctx, "Value of 'field + N' is not a whole number", -1);
    sqlite3_result_error_code(ctx, SQLITE_CONSTRAINT_FUNCTION);
    return;
  }
  long long a = sqlite3_value_int64(argv[0]), b = sqlite3_value_int64(argv[1]);
  long long lo = sqlite3_value_int64(argv[2]), hi = sqlite3_value_int64(argv[3]);
  long long sum;
  if (__builtin_add_overflow(a, b, &sum) || sum < lo || sum > hi) {
    // Not the operands: which row fails first is the engine's order.
    char msg[160];
    snprintf(msg, sizeof msg,
             "Value of 'field + N' out of range: a sum outside %lld to %lld", lo, hi);
    sqlite3_result_error(ctx, msg, -1);
    // The code the engine knows the failure by (its words are these).
    sqlite3_result_error_code(ctx, SQLITE_CONSTRAINT_FUNCTION);
    return;
  }
  sqlite3_result_int64(ctx, sum);
}

// sum() of the dialect, in place of SQLite's own: whole numbers added
// exactly in 64 bits, reals one after the other as PostgreSQL adds them;
// a sum past what its type holds (a 64-bit count, a finite double) fails
// the statement with SQLITE_RANGE, which no step gives otherwise (the
// engine words it as kSumOutOfRange).  NULLs are left out; no value
// leaves NULL.
struct SumState {
  bool any = false, real = false, overflow = false;
  long long whole = 0;
  double r = 0;
};

void sumStep(sqlite3_context *ctx, int, sqlite3_value **argv) {
  SumState *s = static_cast<SumState *>(sqlite3_aggregate_context(ctx, sizeof(SumState)));
  if (!s) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  int type = sqlite3_value_type(argv[0]);
  if (type == SQLITE_NULL) return;
  s->any = true; // the state starts zeroed, as SQLite gives it
  if (type == SQLITE_INTEGER && !s->real) {
    if (__builtin_add_overflow(s->whole, sqlite3_value_int64(argv[0]), &s->whole))
      s->overflow = true;
    return;
  }
  if (!s->real) {
    s->real = true;
    s->r = (double)s->whole;
  }
  s->r += sqlite3_value_double(argv[0]);
}

void sumFinal(sqlite3_context *ctx) {
  SumState *s = static_cast<SumState *>(sqlite3_aggregate_context(ctx, 0));
  if (!s || !s->any) {
    sqlite3_result_null(ctx);
  } else if (s->overflow || (s->real && !std::isfinite(s->r))) {
    sqlite3_result_error_code(ctx, SQLITE_RANGE);
  } else if (s->real) {
    sqlite3_result_double(ctx, s->r);
  } else {
    sqlite3_result_int64(ctx, s->whole);
  }
}

} // namespace

// SQLite's NOCASE collation, compared eight bytes at a time while both
// texts are the same there: the same order, to the byte, as SQLite's
// own (ASCII letters folded, the comparison stopping at a NUL byte of
// the first text, then the shorter first), so that indexes made with
// either stay in order.  Case-blind indexes on URLs compare long common
// beginnings ("http://www.example.net/..."), which this passes quickly.
int nocaseCompare(void *, int n1, const void *key1, int n2, const void *key2) {
  const unsigned char *a = static_cast<const unsigned char *>(key1);
  const unsigned char *b = static_cast<const unsigned char *>(key2);
  int r;
  if (a == nullptr) {
    r = b ? -1 : 0;
  } else if (b == nullptr) {
    r = 1;
  } else {
    int n = n1 < n2 ? n1 : n2, i = 0;
    const uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    while (i + 8 <= n) {
      uint64_t x, y;
      memcpy(&x, a + i, 8);
      memcpy(&y, b + i, 8);
      if (x != y || ((x - ones) & ~x & highs) != 0) break; // differs, or a NUL
      i += 8;
    }
    r = 0;
    for (; i < n; i++) {
      unsigned char x = a[i], y = b[i];
      unsigned char lx = x >= 'A' && x <= 'Z' ? (unsigned char)(x + 32) : x;
      unsigned char ly = y >= 'A' && y <= 'Z' ? (unsigned char)(y + 32) : y;
      if (x == 0 || lx != ly) {
        r = (int)lx - (int)ly;
        break;
      }
    }
  }
  return r != 0 ? r : n1 - n2;
}

namespace {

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
    if (b && (strcmp(b, "msql_like") == 0 || strcmp(b, "msql_clike") == 0 ||
              strcmp(b, "msql_add") == 0))
      return SQLITE_OK;
    // The dialect's aggregates.
    if (b && (strcmp(b, "sum") == 0 || strcmp(b, "count") == 0 ||
              strcmp(b, "min") == 0 || strcmp(b, "max") == 0))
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

} // namespace

void columnTypeOf(const char *decl, int *type, int *length) {
  std::string d = decl ? decl : "";
  sqlx::ColumnType t;
  if (sqlx::parseColumnType(d, &t)) {
    *type = t.code;
    *length = sqlx::fieldLengthOf(t);
    return;
  }
  size_t open = d.find('(');
  *type = CHAR_TYPE;
  *length = open != std::string::npos ? atoi(d.c_str() + open + 1) : 0;
}

void startStatementClock(int seconds) {
  statementStopped = false;
  statementDeadline = seconds > 0 ? Clock::now() + std::chrono::seconds(seconds)
                                  : Clock::time_point::max();
}

void stopStatementClock() { statementDeadline = Clock::time_point::max(); }

bool statementTimedOut() { return statementStopped; }

Clock::time_point statementDeadlineNow() { return statementDeadline; }

void startStatementClockUntil(Clock::time_point deadline) {
  statementStopped = false;
  statementDeadline = deadline;
}

void markStatementTimedOut() { statementStopped = true; }

Statement internalStatement(ClientConn *c, const std::string &sql) {
  return Statement(c->db, sql, &c->internal);
}

sqlite3 *openDatabase(const std::string &name, bool create, ClientConn *owner,
                      std::string *error, const char *vfs) {
  if (!validDatabaseName(name)) {
    *error = kBadDatabaseName;
    return nullptr;
  }
  std::string path = databasePath(name);
  if (!create && !leadsToRegularFile(path)) {
    *error = "Unknown database '" + name + "'";
    return nullptr;
  }
  sqlite3 *db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX |
              SQLITE_OPEN_NOFOLLOW | (create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, vfs);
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
  if (settings.sqliteCacheSize > 0) {
    // A negative cache size counts KiB.
    std::string cache =
        "PRAGMA cache_size=-" + std::to_string(settings.sqliteCacheSize);
    sqlite3_exec(db, cache.c_str(), nullptr, nullptr, nullptr);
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
  sqlite3_create_collation_v2(db, "NOCASE", SQLITE_UTF8, nullptr,
                              nocaseCompare, nullptr);
  sqlite3_create_function(db, "msql_like", 2,
                          SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                          likeFunction, nullptr, nullptr);
  sqlite3_create_function(db, "msql_clike", 2,
                          SQLITE_UTF8 | SQLITE_DETERMINISTIC, (void *)1,
                          likeFunction, nullptr, nullptr);
  sqlite3_create_function(db, "msql_add", 4,
                          SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                          addFunction, nullptr, nullptr);
  sqlite3_create_function(db, "sum", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                          nullptr, nullptr, sumStep, sumFinal);
  sqlite3_set_authorizer(db, authorize, owner);
  sqlite3_progress_handler(db, kProgressSteps, onProgress, nullptr);
  return db;
}

void setDatabaseMemoryLimits() {
  // No page cache taken in bulk at a connection's first read (SQLite's
  // default takes 20 pages at once): pages are taken as they are needed,
  // so that a connection that reads little costs little.  Only before
  // SQLite starts, which the heap limits below do.
  sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
  sqlite3_int64 limit = (sqlite3_int64)settings.sqliteHeapLimit << 20;
  if (!installSqliteHeap(limit)) {
    // SQLite had started: its own counting, under its mutex, then.
    sqlite3_hard_heap_limit64(limit);
    sqlite3_soft_heap_limit64(limit / 4);
  }
}

void releaseDatabaseMemory(ClientConn *conn) {
  if (conn->db) sqlite3_db_release_memory(conn->db);
}

void closeDatabaseLocked(ClientConn *conn) {
  conn->session.reset();
  if (conn->db) {
    sqlite3_close_v2(conn->db);
    releaseDatabaseUseLocked(conn->database);
  }
  conn->db = nullptr;
  conn->database.clear();
}

// The file is closed outside the lock: the last close of a database
// folds its write-ahead log in, which may take a while.
void closeDatabase(ClientConn *conn) {
  conn->session.reset();
  if (conn->db) {
    sqlite3_close_v2(conn->db);
    releaseDatabaseUse(conn->database);
  }
  conn->db = nullptr;
  conn->database.clear();
}

namespace {

Mutex generationsMutex;
std::unordered_map<std::string, unsigned long long> generations
    GUARDED_BY(generationsMutex);

} // namespace

unsigned long long schemaGeneration(const std::string &database) {
  MutexLock lock(generationsMutex);
  auto it = generations.find(database);
  return it == generations.end() ? 0 : it->second;
}

void schemaChanged(const std::string &database) {
  MutexLock lock(generationsMutex);
  generations[database]++;
}

std::string findTable(ClientConn *c, const std::string &table) {
  if (!validDatabaseName(table) ||
      strncasecmp(table.c_str(), "sqlite_", 7) == 0)
    return "";
  Statement st = internalStatement(
      c, "SELECT name FROM sqlite_master WHERE type = 'table' AND "
         "name = ?1 COLLATE NOCASE");
  st.bindText(1, table);
  return st.step() == SQLITE_ROW ? st.text(0) : "";
}

std::string tableOfIndex(ClientConn *c, const std::string &index) {
  Statement st = internalStatement(
      c, "SELECT tbl_name FROM sqlite_master WHERE type = 'index' "
         "AND name = ?1 COLLATE NOCASE");
  st.bindText(1, index);
  std::string owner;
  while (st.step() == SQLITE_ROW)
    if (!st.isNull(0)) owner = st.text(0);
  return owner;
}
