// catalog.cpp - see catalog.h.
#include "catalog.h"

#include "access.h"
#include "client_conn.h"
#include "columns.h"
#include "database.h"
#include "files.h"
#include "framing.h"
#include "log.h"
#include "registry.h"
#include "rows.h"
#include "sequences.h"
#include "sqlite_stmt.h"
#include "stats.h"
#include "values.h"
#include "version.h"

#include "msql_protocol.h"

#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <set>
#include <vector>

namespace {

// Steps st to its end, collecting its first column.  False when a step
// failed.
bool firstColumnOf(Statement &st, std::vector<std::string> *out) {
  // A step that is neither a row nor the end, such as a busy or damaged database, also ends the
  // loop. The rows read before it stay in *out, so a caller can refuse the whole list, as
  // listTables does, or send what it got, as listIndex does.
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) out->push_back(st.text(0));
  return rc == SQLITE_DONE;
}

// The stored name of a client's table, or "" when it has none by that
// name (the server's own tables are none of a client's).
std::string clientTable(ClientConn *c, const std::string &table) {
  // An empty name is no server table, so it passes through unchanged. A server table turns into ""
  // here, and the callers then answer it exactly like a table that does not exist.
  std::string name = findTable(c, table);
  return isServerTable(name) ? "" : name;
}

std::string unknownTable(const std::string &table) {
  return "Unknown table '" + printable(table, 64) + "'";
}

} // namespace

// There is no refusal here: a database the client may not read is left out, and a client that may
// read none gets just the end marker.
bool listDatabases(ClientConn *c) {
  for (const std::string &name : databaseNames())
    if (mayRead(c, name) && !sendValueRow(c->out, name)) return false;
  return sendEndMarker(c->out);
}

bool listTables(ClientConn *c) {
  std::string why;
  // Read access is enough for a listing. The request loop closes the connection on false, so a
  // refusal returns the result of sending the error, not a plain false.
  if (!mayUse(c, c->database, false, &why)) return sendError(c->out, why);
  // In LIKE a bare underscore matches any one character, so it is escaped with '!'. Without that,
  // a client's table named "sqlites1" would be hidden along with SQLite's own tables.
  Statement st = internalStatement(
      c, "SELECT name FROM sqlite_master WHERE type = 'table' AND "
         "name NOT LIKE 'sqlite!_%' ESCAPE '!' ORDER BY name");
  if (!st.ok()) return sendError(c->out, "Can't read the table list");
  std::vector<std::string> names;
  // The names are collected in full before anything is sent, so that a failed step can still be
  // answered with an error and not in the middle of a list.
  if (!firstColumnOf(st, &names))
    return sendError(c->out, "Can't read the table list");
  // The server's own tables pass the query and are taken out here. remove_if keeps the rest in
  // order, so the list stays sorted.
  names.erase(std::remove_if(names.begin(), names.end(), isServerTable),
              names.end());
  return sendValueRows(c->out, names);
}

bool listFields(ClientConn *c, const std::string &table) {
  std::string why;
  if (!mayUse(c, c->database, false, &why)) return sendError(c->out, why);
  std::string name = clientTable(c, table);
  if (name.empty()) return sendError(c->out, unknownTable(table));
  std::vector<FieldDesc> fields;
  for (const ColumnInfo &col : tableColumns(c, name)) {
    FieldDesc f;
    // The stored spelling goes out, not the one the client typed.
    f.table = name;
    f.name = col.name;
    f.type = col.type.code;
    f.length = sqlx::fieldLengthOf(col.type);
    f.notNull = col.notNull;
    fields.push_back(f);
  }
  // Uniqueness comes from a lookup of its own and is filled in afterwards. The set compares names
  // byte for byte, so both lookups must spell a column the same way.
  std::set<std::string> uniques = uniqueColumnsOf(c, name);
  for (FieldDesc &f : fields) f.unique = uniques.count(f.name) > 0;
  return sendFieldDescriptions(c->out, fields);
}

bool listIndex(ClientConn *c, const std::string &table,
               const std::string &index) {
  std::string why;
  if (!mayUse(c, c->database, false, &why)) return sendError(c->out, why);
  std::string tname = clientTable(c, table);
  if (tname.empty()) return sendError(c->out, unknownTable(table));
  std::string iname;
  // An index name that fails this check is not looked up: iname stays empty and the reply is the
  // one for an unknown index.
  if (validDatabaseName(index)) {
    // The index must belong to the named table, in any letter case. The indexes SQLite makes
    // itself for UNIQUE and PRIMARY KEY have names beginning "sqlite_" and count as unknown.
    Statement st = internalStatement(
        c, "SELECT name FROM sqlite_master WHERE type = 'index' AND "
           "name = ?1 COLLATE NOCASE AND tbl_name = ?2 COLLATE NOCASE AND "
           "name NOT LIKE 'sqlite!_%' ESCAPE '!'");
    st.bindText(1, index);
    st.bindText(2, tname);
    if (st.step() == SQLITE_ROW) iname = st.text(0);
  }
  if (iname.empty())
    return sendError(c->out, "Unknown index '" + printable(index, 64) +
                                 "' on table '" + tname + "'");
  Statement st = internalStatement(
      c, "SELECT name FROM pragma_index_info(?1) ORDER BY seqno");
  if (!st.ok()) return sendError(c->out, "Can't read index '" + iname + "'");
  st.bindText(1, iname);
  std::vector<std::string> cols;
  firstColumnOf(st, &cols); // what could be read is listed
  return sendValueRows(c->out, cols);
}

bool sequenceInfo(ClientConn *c, const std::string &table) {
  std::string why;
  if (!mayUse(c, c->database, false, &why)) return sendError(c->out, why);
  std::string tname = clientTable(c, table);
  if (tname.empty()) return sendError(c->out, unknownTable(table));
  long long step = 0, value = 0;
  if (!sequenceOf(c, tname, &step, &value))
    return sendError(c->out, "No sequence defined on table '" + tname + "'");
  // A step of 5 and a value of 40 go out as "1:5:40".
  return c->out.packet("1:" + std::to_string(step) + ":" +
                       std::to_string(value) + "\n");
}

bool serverStats(ClientConn *c) {
  std::vector<std::pair<std::string, long long>> sizes;
  for (const std::string &name : databaseNames()) {
    if (!mayRead(c, name)) continue;
    std::string path = databasePath(name);
    // The write-ahead log counts too, since committed pages can sit there before they reach the
    // main file: 40960 bytes with a log of 4152 are shown as 45112.
    sizes.push_back({name, fileSize(path) + fileSize(path + "-wal")});
  }
  return sendServerStats(c, sizes, "on disk");
}

bool sendServerStats(ClientConn *c,
                     const std::vector<std::pair<std::string, long long>> &sizes,
                     const char *where,
                     const std::vector<std::string> &engineLines) {
  long long up = (long long)(time(nullptr) - statsStartTime());
  // This is wall-clock time, so a clock set back since the start could make the difference
  // negative.
  if (up < 0) up = 0;
  char line[256];
  snprintf(line, sizeof line, "Server version: urlstatd %s (protocol %d)\n",
           URLSTATD_VERSION, PROTOCOL_VERSION);
  if (!c->out.packet(line)) return false;
  // For 93784 seconds this gives 1 day, 26 % 24 = 2 hours, 1563 % 60 = 3 minutes and 4 seconds: "1
  // days 02:03:04".
  snprintf(line, sizeof line, "Uptime: %lld days %02lld:%02lld:%02lld\n",
           up / 86400, up / 3600 % 24, up / 60 % 60, up % 60);
  if (!c->out.packet(line)) return false;
  snprintf(line, sizeof line, "Connections: %d current, %lld total\n",
           statsCurrentConnections(), statsTotalConnections());
  if (!c->out.packet(line)) return false;
  snprintf(line, sizeof line, "Statements served: %lld\n",
           statsStatementsServed());
  if (!c->out.packet(line)) return false;
  // These lines go out from their own strings, so the size of the line buffer does not limit them.
  for (const std::string &l : engineLines)
    if (!c->out.packet(l + "\n")) return false;
  for (const auto &db : sizes) {
    snprintf(line, sizeof line, "Database %s: %lld bytes %s\n", db.first.c_str(),
             db.second, where);
    if (!c->out.packet(line)) return false;
  }
  return sendEndMarker(c->out);
}
