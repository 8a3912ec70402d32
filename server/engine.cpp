// engine.cpp - see engine.h.
#include "engine.h"

#include "access.h"
#include "client_conn.h"
#include "database.h"
#include "framing.h"
#include "log.h"
#include "registry.h"
#include "rows.h"
#include "sequences.h"
#include "settings.h"
#include "sqlite_stmt.h"
#include "sqlparse.h"
#include "wire.h"

#include <ctype.h>
#include <sqlite3.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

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
  std::string m = sqlite3_errmsg(db);
  switch (rc) {
  case SQLITE_CONSTRAINT_UNIQUE:
  case SQLITE_CONSTRAINT_PRIMARYKEY:
    return "Non unique value for unique index on " + failedColumns(m);
  case SQLITE_CONSTRAINT_NOTNULL:
    return "Field " + failedColumns(m) + " cannot be null";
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
  return "SQL error: " + m;
}

bool isNumericType(int type) {
  return type == INT_TYPE || type == UINT_TYPE || type == REAL_TYPE ||
         type == MONEY_TYPE;
}

// The field descriptions of a select's columns.
std::vector<FieldDesc> describe(ClientConn *c, const Statement &stmt,
                                const sqlx::Translation &tr) {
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

// A select's whole reply: header, rows, end marker, field descriptions,
// end marker.
bool streamSelect(ClientConn *c, Statement &st, const sqlx::Translation &tr) {
  std::vector<FieldDesc> fields = describe(c, st, tr);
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

bool bindParams(Statement &st, const sqlx::Translation &tr) {
  for (size_t i = 0; i < tr.params.size(); i++) {
    const sqlx::Param &p = tr.params[i];
    int idx = (int)i + 1, rc;
    switch (p.kind) {
    case sqlx::Param::Int: rc = st.bindInt64(idx, p.i); break;
    case sqlx::Param::Real: rc = st.bindDouble(idx, p.r); break;
    case sqlx::Param::Text: rc = st.bindText(idx, p.s); break;
    default: rc = st.bindNull(idx); break;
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

  Statement st(c->db, tr.sql);
  if (!st.ok()) return sendError(c->out, reasonFor(c->db, st.prepareResult()));
  // The translation is one statement; this guards the translator itself.
  for (const char *p = st.tail(); p && *p; p++) {
    if (!isspace((unsigned char)*p)) {
      logLine(c, "translated statement had a second part; refused");
      return sendError(c->out, "Only one statement per request");
    }
  }
  if (!bindParams(st, tr))
    return sendError(c->out, "Can't bind values: " + std::string(sqlite3_errmsg(c->db)));
  bool ok;
  if (tr.kind == sqlx::StmtKind::Select) {
    ok = streamSelect(c, st, tr);
  } else {
    std::string typeError =
        (tr.kind == sqlx::StmtKind::Insert || tr.kind == sqlx::StmtKind::Update)
            ? checkValueTypes(c, tr)
            : "";
    if (!typeError.empty()) {
      ok = sendError(c->out, typeError);
    } else {
      int rc = st.step();
      if (rc == SQLITE_DONE && tr.kind == sqlx::StmtKind::DropTable)
        dropSequenceOf(c, tr.table);
      if (rc == SQLITE_DONE) {
        bool dml = tr.kind == sqlx::StmtKind::Insert ||
                   tr.kind == sqlx::StmtKind::Update ||
                   tr.kind == sqlx::StmtKind::Delete;
        long long n = dml ? sqlite3_changes64(c->db) : 0;
        ok = c->out.packet(std::to_string(n) + ":\n");
      } else {
        ok = sendError(c->out, reasonFor(c->db, rc));
      }
    }
  }
  return ok || !c->out.broken;
}
