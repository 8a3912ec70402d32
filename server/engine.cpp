// engine.cpp - see engine.h.
#include "engine.h"

#include "access.h"
#include "client_conn.h"
#include "columns.h"
#include "database.h"
#include "framing.h"
#include "log.h"
#include "registry.h"
#include "rows.h"
#include "sequences.h"
#include "settings.h"
#include "sqlite_stmt.h"
#include "sqlparse.h"
#include "transaction.h"
#include "values.h"
#include "wire.h"

#include <ctype.h>
#include <sqlite3.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace {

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

// The column part of a constraint failure's message ("t.a" of "UNIQUE
// constraint failed: t.a").
std::string failedColumns(const std::string &m) {
  size_t at = m.find(": ");
  return at == std::string::npos ? m : m.substr(at + 2);
}

// SQLite's message in the words of this server; rc is the extended result
// code of the failure.
std::string reasonFor(sqlite3 *db, int rc) {
  if (statementTimedOut())
    return "Statement cancelled: it ran longer than query_timeout (" +
           std::to_string(settings.queryTimeout) + " s)";
  std::string m = sqlite3_errmsg(db);
  switch (rc) {
  case SQLITE_CONSTRAINT_UNIQUE:
  case SQLITE_CONSTRAINT_PRIMARYKEY:
    return "Non unique value for unique index on " + failedColumns(m);
  case SQLITE_CONSTRAINT_NOTNULL:
    return "Field " + failedColumns(m) + " cannot be null";
  case SQLITE_CONSTRAINT_DATATYPE: // the server's checks keep this from happening
    return "Value of the wrong type for " + failedColumns(m);
  default:
    break;
  }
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
  if (startsWith(m, "ON CONFLICT clause does not match"))
    return "The fields of 'on conflict' are not those of a unique index";
  if (startsWith(m, "Value of '")) return m; // msql_add's overflow
  return "SQL error: " + m;
}

std::string lower(const std::string &s) {
  std::string out = s;
  for (char &ch : out) ch = (char)tolower((unsigned char)ch);
  return out;
}

// The columns of the tables a statement names, each table read once.
class TableColumns {
 public:
  explicit TableColumns(ClientConn *c) : c_(c) {}
  const std::vector<ColumnInfo> &of(const std::string &table) {
    auto it = tables_.find(lower(table));
    if (it == tables_.end())
      it = tables_.emplace(lower(table), tableColumns(c_, table)).first;
    return it->second;
  }
  // The column of table (names in any letter case), or null.
  const ColumnInfo *find(const std::string &table, const std::string &column) {
    for (const ColumnInfo &col : of(table))
      if (strcasecmp(col.name.c_str(), column.c_str()) == 0) return &col;
    return nullptr;
  }

 private:
  ClientConn *c_;
  std::map<std::string, std::vector<ColumnInfo>> tables_;
};

// The column that ref names among the statement's tables, or null when
// none does (SQLite then names the fault).  An unqualified name that
// more than one table has is ambiguous: *reason says so.
const ColumnInfo *resolve(TableColumns &cols, const sqlx::Translation &tr,
                          const sqlx::ColumnRef &ref, std::string *reason) {
  const ColumnInfo *found = nullptr;
  for (const std::string &t : tr.tables) {
    if (!ref.table.empty() && strcasecmp(ref.table.c_str(), t.c_str()) != 0)
      continue;
    const ColumnInfo *col = cols.find(t, ref.name);
    if (!col) continue;
    if (found && ref.table.empty()) {
      *reason = "Ambiguous field '" + ref.name + "'";
      return nullptr;
    }
    found = col;
  }
  return found;
}

// A statement ready for SQLite: its text and the values to bind, each in
// the form its column keeps (values.h).
struct Typed {
  std::string sql;
  std::vector<sqlx::Value> values;
};

// The aggregates and group by of a select: sum needs a numeric column,
// collate nocase a text one.  Empty when they may run; otherwise the
// reason.
std::string typeAggregates(TableColumns &cols, const sqlx::Translation &tr) {
  std::string reason;
  for (const sqlx::Aggregate &agg : tr.aggregates) {
    if (agg.column.name.empty()) continue; // count(*)
    const ColumnInfo *col = resolve(cols, tr, agg.column, &reason);
    if (!reason.empty()) return reason;
    if (col && agg.function == "sum" && !sqlx::isNumericType(col->type.code))
      return "Field '" + agg.column.name + "' holds no numbers: sum() needs an "
             "int, uint, real or money field";
  }
  for (const sqlx::GroupKey &key : tr.groupBy) {
    const ColumnInfo *col = resolve(cols, tr, key.column, &reason);
    if (!reason.empty()) return reason;
    if (col && key.nocase && !sqlx::isTextType(col->type.code))
      return "Field '" + key.column.name +
             "' is not a text: collate nocase compares texts";
  }
  return "";
}

// The type an aggregate's result column is described with: count an int,
// sum the type of its column's group (int for int and uint, money in
// cents, real), min and max their column's type.  False when the column
// is unknown (SQLite then names it).
bool aggregateType(TableColumns &cols, const sqlx::Translation &tr,
                   const sqlx::Aggregate &agg, FieldDesc *f) {
  f->type = INT_TYPE;
  f->length = 4;
  if (agg.function == "count") return true;
  std::string reason;
  const ColumnInfo *col = resolve(cols, tr, agg.column, &reason);
  if (!col) return false;
  if (agg.function == "sum") {
    if (col->type.code == REAL_TYPE || col->type.code == MONEY_TYPE)
      f->type = col->type.code;
  } else {
    f->type = col->type.code;
  }
  f->length = f->type == col->type.code ? sqlx::fieldLengthOf(col->type)
                                        : 4;
  return true;
}

// Checks every value of tr against the type of its column and every
// comparison of two columns against their groups, and resolves the
// order-by names.  Empty when the statement may run; otherwise the
// reason.
std::string typeStatement(TableColumns &cols, const sqlx::Translation &tr,
                          Typed *out) {
  out->sql = tr.sql;
  out->values = tr.params;
  std::string reason;
  if (tr.kind == sqlx::StmtKind::Insert || tr.kind == sqlx::StmtKind::Update) {
    const std::vector<ColumnInfo> &table = cols.of(tr.table);
    // An insert's rows come first among its values, rowParams to a row;
    // the values of an upsert's assignments follow them.
    size_t rowValues =
        tr.kind == sqlx::StmtKind::Insert ? tr.rowCount * tr.rowParams : 0;
    if (tr.positional && !table.empty() && tr.rowParams != table.size())
      return "Wrong number of values: " + std::to_string(table.size()) +
             " fields, " + std::to_string(tr.rowParams) + " values";
    for (size_t i = 0; i < tr.params.size(); i++) {
      bool byPosition = tr.positional && i < rowValues;
      const ColumnInfo *col =
          byPosition ? &table[i % tr.rowParams]
                     : cols.find(tr.table, tr.assignedColumn[i]);
      if (!col) continue; // not assigned, or SQLite names the unknown field
      const std::string &name = byPosition ? col->name : tr.assignedColumn[i];
      if (!sqlx::valueToStore(tr.params[i], col->type, name, &out->values[i],
                              &reason))
        return reason;
    }
  }
  // "c = c + N": the bounds of c's type, which msql_add checks the sum
  // against.
  for (const sqlx::Arithmetic &a : tr.arithmetic) {
    const ColumnInfo *col = cols.find(tr.table, a.column);
    if (!col) return "Unknown field '" + a.column + "'";
    long long lo, hi;
    if (col->type.code == INT_TYPE) {
      lo = INT32_MIN;
      hi = INT32_MAX;
    } else if (col->type.code == UINT_TYPE) {
      lo = 0;
      hi = UINT32_MAX;
    } else {
      return "Field '" + a.column + "' holds no whole numbers: '" + a.column +
             " + N' needs an int or uint field";
    }
    out->values[a.loParam].i = lo;
    out->values[a.loParam + 1].i = hi;
  }
  // Where money meets another numeric column, the amount in cents is
  // compared as units: (position, length) of each such reference in sql.
  std::vector<std::pair<size_t, size_t>> scaled;
  for (const sqlx::Comparison &cmp : tr.comparisons) {
    const ColumnInfo *col = resolve(cols, tr, cmp.column, &reason);
    if (!reason.empty()) return reason;
    if (cmp.nocase && col && !sqlx::isTextType(col->type.code))
      return "Field '" + cmp.column.name +
             "' is not a text: collate nocase compares texts";
    if (cmp.other.name.empty()) {
      if (!col || cmp.param < 0) continue;
      size_t i = (size_t)cmp.param;
      if (!sqlx::valueToCompare(tr.params[i], col->type, cmp.column.name,
                                cmp.pattern, &out->values[i], &reason))
        return reason;
      continue;
    }
    const ColumnInfo *other = resolve(cols, tr, cmp.other, &reason);
    if (!reason.empty()) return reason;
    if (!col || !other) continue;
    int a = col->type.code, b = other->type.code;
    if (sqlx::isNumericType(a) != sqlx::isNumericType(b))
      return "Field '" + cmp.other.name + "' is wrong type for comparison "
             "with '" + cmp.column.name + "'";
    if ((a == MONEY_TYPE) != (b == MONEY_TYPE)) {
      if (a == MONEY_TYPE) scaled.push_back({cmp.columnAt, cmp.columnLen});
      else scaled.push_back({cmp.otherAt, cmp.otherLen});
    }
  }
  reason = typeAggregates(cols, tr);
  if (!reason.empty()) return reason;
  if (tr.tables.size() > 1) {
    for (const sqlx::ColumnRef &ref : tr.orderBy) {
      if (!ref.table.empty()) continue;
      resolve(cols, tr, ref, &reason);
      if (!reason.empty()) return reason;
    }
  }
  std::sort(scaled.rbegin(), scaled.rend());
  for (const auto &at : scaled)
    out->sql.replace(at.first, at.second,
                     "(" + out->sql.substr(at.first, at.second) + " / 100.0)");
  return "";
}

// The field descriptions of a select's columns.
std::vector<FieldDesc> describe(ClientConn *c, const Statement &stmt,
                                const sqlx::Translation &tr,
                                TableColumns &cols) {
  sqlite3_stmt *st = stmt.handle();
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
    const ColumnInfo *col = table && origin ? cols.find(table, origin) : nullptr;
    const sqlx::Aggregate *agg = nullptr;
    for (const sqlx::Aggregate &a : tr.aggregates)
      if (a.resultColumn == i) agg = &a;
    if (agg && aggregateType(cols, tr, *agg, &f)) {
      // An aggregate's type comes from its column.
    } else if (col) {
      f.type = col->type.code;
      f.length = sqlx::fieldLengthOf(col->type);
    } else {
      columnTypeOf(sqlite3_column_decltype(st, i), &f.type, &f.length);
    }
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

// Encodes the current row of st into buf; -1 when it does not fit.  A
// value is shown as its type says (values.h): money from its cents, a
// real in the fewest digits that read back the same.
long encodeRow(sqlite3_stmt *st, const std::vector<FieldDesc> &fields,
               char *buf, size_t cap) {
  size_t used = 0;
  int n = sqlite3_column_count(st);
  for (int i = 0; i < n; i++) {
    long w;
    int t = sqlite3_column_type(st, i);
    bool money = fields[(size_t)i].type == MONEY_TYPE;
    std::string shown;
    bool own = true;
    if (t == SQLITE_INTEGER && money)
      shown = sqlx::moneyText(sqlite3_column_int64(st, i));
    else if (t == SQLITE_FLOAT && !money)
      shown = sqlx::realText(sqlite3_column_double(st, i));
    else
      own = false;
    if (t == SQLITE_NULL) {
      w = wireEncodeNull(buf + used, cap - used);
    } else if (own) {
      w = wireEncodeValue(buf + used, cap - used, shown.data(), shown.size());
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

// A select's whole reply: header, rows, end marker, field descriptions,
// end marker.
bool streamSelect(ClientConn *c, Statement &st, const sqlx::Translation &tr,
                  TableColumns &cols) {
  std::vector<FieldDesc> fields = describe(c, st, tr, cols);
  // Room for one row: it grows to what the rows need, up to a packet.
  std::vector<char> buf(4096);
  // The first step comes before the header, so that a failure to start
  // the statement is its status reply rather than a failure inside the
  // list.
  int rc = st.step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE)
    return sendError(c->out, reasonFor(c->db, rc));
  c->out.packet("1:" + std::to_string(fields.size()) + "\n");
  long rows = 0;
  while (rc == SQLITE_ROW) {
    long len = encodeRow(st.handle(), fields, buf.data(), buf.size());
    while (len < 0 && buf.size() < (size_t)MSQL_PKT_LEN) {
      buf.resize(buf.size() * 4 < (size_t)MSQL_PKT_LEN ? buf.size() * 4
                                                       : (size_t)MSQL_PKT_LEN);
      len = encodeRow(st.handle(), fields, buf.data(), buf.size());
    }
    if (len < 0) {
      logLine(c, "row %ld too large for a packet; select ended", rows + 1);
      return sendError(c->out, "Row too large to send: a row may take at most " +
                              std::to_string(MSQL_PKT_LEN) + " bytes");
    }
    if (!c->out.packet(buf.data(), (size_t)len)) return false;
    rows++;
    rc = st.step();
  }
  if (rc != SQLITE_DONE) return sendError(c->out, reasonFor(c->db, rc));
  if (!sendEndMarker(c->out)) return false;
  return sendFieldDescriptions(c->out, fields);
}

bool bindValues(Statement &st, const std::vector<sqlx::Value> &values) {
  for (size_t i = 0; i < values.size(); i++) {
    const sqlx::Value &v = values[i];
    int idx = (int)i + 1, rc;
    switch (v.kind) {
    case sqlx::Value::Int: rc = st.bindInt64(idx, v.i); break;
    case sqlx::Value::Real: rc = st.bindDouble(idx, v.r); break;
    case sqlx::Value::Text: rc = st.bindText(idx, v.s); break;
    default: rc = st.bindNull(idx); break;
    }
    if (rc != SQLITE_OK) return false;
  }
  return true;
}

// One of the server's own statements without a result (BEGIN, COMMIT).
bool runInternal(ClientConn *c, const char *sql) {
  return internalStatement(c, sql).step() == SQLITE_DONE;
}

// Create and drop table: the table and its declared column types (and on
// a drop, its sequence) change in one transaction.
bool runTableDefinition(ClientConn *c, Statement &st,
                        const sqlx::Translation &tr) {
  if (!runInternal(c, "BEGIN"))
    return sendError(c->out, reasonFor(c->db, sqlite3_extended_errcode(c->db)));
  int rc = st.step();
  std::string reason, why;
  if (rc != SQLITE_DONE) {
    reason = reasonFor(c->db, rc);
  } else if (tr.kind == sqlx::StmtKind::CreateTable
                 ? !recordColumns(c, tr.table, tr.columns, &why)
                 : !forgetColumns(c, tr.table, &why)) {
    reason = "Can't keep the column types: " + why;
  } else {
    if (tr.kind == sqlx::StmtKind::DropTable) dropSequenceOf(c, tr.table);
    if (!runInternal(c, "COMMIT"))
      reason = reasonFor(c->db, sqlite3_extended_errcode(c->db));
  }
  if (reason.empty()) return c->out.packet("0:\n");
  if (!sqlite3_get_autocommit(c->db)) runInternal(c, "ROLLBACK");
  return sendError(c->out, reason);
}

bool runTypedStatement(ClientConn *c, const sqlx::Translation &tr) {
  TableColumns cols(c);
  Typed typed;
  std::string reason = typeStatement(cols, tr, &typed);
  if (!reason.empty()) return sendError(c->out, reason);
  Statement st(c->db, typed.sql);
  if (!st.ok()) return sendError(c->out, reasonFor(c->db, st.prepareResult()));
  // The translation is one statement; this guards the translator itself.
  for (const char *p = st.tail(); p && *p; p++) {
    if (!isspace((unsigned char)*p)) {
      logLine(c, "translated statement had a second part; refused");
      return sendError(c->out, "Only one statement per request");
    }
  }
  // An insert of several rows binds each row as it runs it.
  bool rows = tr.rowCount > 1;
  if (!rows && !bindValues(st, typed.values))
    return sendError(c->out, "Can't bind values: " + std::string(sqlite3_errmsg(c->db)));
  if (tr.kind == sqlx::StmtKind::Select) return streamSelect(c, st, tr, cols);
  if (tr.kind == sqlx::StmtKind::CreateTable ||
      tr.kind == sqlx::StmtKind::DropTable)
    return runTableDefinition(c, st, tr);
  long long rowsChanged = 0;
  int rc = rows ? runRows(c, st, typed.values, tr.rowCount, tr.rowParams,
                          &rowsChanged)
                : st.step();
  if (rc != SQLITE_DONE) {
    std::string failure = reasonFor(c->db, rc);
    if (rows) undoRows(c);
    // msql_add knows no field names; the statement does.
    size_t generic = failure.find("'field + N'");
    if (generic != std::string::npos && !tr.arithmetic.empty())
      failure.replace(generic, 11, "'" + tr.arithmetic[0].column + " + N'");
    return sendError(c->out, failure);
  }
  bool dml = tr.kind == sqlx::StmtKind::Insert ||
             tr.kind == sqlx::StmtKind::Update ||
             tr.kind == sqlx::StmtKind::Delete;
  long long n = !dml ? 0 : rows ? rowsChanged : sqlite3_changes64(c->db);
  return c->out.packet(std::to_string(n) + ":\n");
}

} // namespace

bool selectDatabase(ClientConn *conn, const std::string &name) {
  std::string error;
  if (!validDatabaseName(name)) {
    logLine(conn, "refused database name '%.64s'", name.c_str());
    return sendError(conn->out, kBadDatabaseName);
  }
  if (!mayUse(conn, name, false, &error)) return sendError(conn->out, error);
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

bool runStatement(ClientConn *c, const std::string &text) {
  sqlx::Translation tr;
  std::string error;
  if (!sqlx::translateStatement(text, &tr, &error)) return sendError(c->out, error);
  if (!mayUse(c, c->database, tr.writes(), &error)) return sendError(c->out, error);
  if (tr.writes() && settings.readOnly)
    return sendError(c->out, "Server is read-only: writing statements are refused");
  if (tr.transactionControl()) return runTransactionControl(c, tr.kind);
  if (tr.kind == sqlx::StmtKind::CreateSequence ||
      tr.kind == sqlx::StmtKind::DropSequence)
    return runSequenceStatement(c, tr.kind == sqlx::StmtKind::CreateSequence,
                                tr.table, tr.seqStep, tr.seqValue);

  if (tr.kind == sqlx::StmtKind::DropIndex && !tr.table.empty()) {
    // "drop index I from T" removes I only when it belongs to T.
    std::string owner = tableOfIndex(c, tr.index);
    if (!owner.empty() && strcasecmp(owner.c_str(), tr.table.c_str()) != 0)
      return sendError(c->out, "Unknown index '" + tr.index + "' on table '" +
                              tr.table + "'");
  }

  startStatementClock(settings.queryTimeout);
  bool ok = runTypedStatement(c, tr);
  if (statementTimedOut())
    logLine(c, "statement cancelled after query_timeout (%d s)",
            settings.queryTimeout);
  stopStatementClock();
  return ok || !c->out.broken;
}
