// catalog.cpp - see catalog.h.
#include "catalog.h"

#include "access.h"
#include "conn.h"
#include "database.h"
#include "framing.h"
#include "log.h"
#include "registry.h"
#include "rows.h"
#include "sequences.h"
#include "stats.h"
#include "version.h"

#include "msql_protocol.h"

#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>

#include <set>
#include <vector>

namespace {

std::string columnText(sqlite3_stmt *st, int i) {
  const unsigned char *t = sqlite3_column_text(st, i);
  return t ? std::string((const char *)t, (size_t)sqlite3_column_bytes(st, i))
           : std::string();
}

// Steps st to its end, collecting its first column, and finalizes it.
// False when a step failed.
bool firstColumnOf(ClientConn *c, sqlite3_stmt *st,
                   std::vector<std::string> *out) {
  int rc;
  while ((rc = stepInternal(c, st)) == SQLITE_ROW)
    out->push_back(columnText(st, 0));
  sqlite3_finalize(st);
  return rc == SQLITE_DONE;
}

// The common start of the requests about the current database (the
// request loop has checked that there is one): the client may read it.
// Sends the refusal otherwise.
bool readableDatabase(ClientConn *c, bool *sent) {
  std::string reason;
  if (!mayUse(c, c->database, false, &reason)) {
    *sent = sendError(c->out, reason);
    return false;
  }
  return true;
}

long long fileSize(const std::string &path) {
  struct stat sb;
  return stat(path.c_str(), &sb) == 0 ? (long long)sb.st_size : 0;
}

} // namespace

bool listDatabases(ClientConn *c) {
  for (const std::string &name : databaseNames())
    if (mayRead(c, name) && !sendValueRow(c->out, name)) return false;
  return sendEndMarker(c->out);
}

bool listTables(ClientConn *c) {
  bool sent = true;
  if (!readableDatabase(c, &sent)) return sent;
  sqlite3_stmt *st = prepareInternal(
      c, "SELECT name FROM sqlite_master WHERE type = 'table' AND "
         "name NOT LIKE 'sqlite!_%' ESCAPE '!' AND name <> ?1 ORDER BY name");
  if (!st) return sendError(c->out, "Can't read the table list");
  sqlite3_bind_text(st, 1, kSequenceTable, -1, SQLITE_STATIC);
  std::vector<std::string> names;
  if (!firstColumnOf(c, st, &names))
    return sendError(c->out, "Can't read the table list");
  return sendValueRows(c->out, names);
}

bool listFields(ClientConn *c, const std::string &table) {
  bool sent = true;
  if (!readableDatabase(c, &sent)) return sent;
  std::string name = findTable(c, table);
  if (name.empty() || name == kSequenceTable)
    return sendError(c->out, "Unknown table '" + printable(table, 64) + "'");
  sqlite3_stmt *st = prepareInternal(
      c, "SELECT name, type, \"notnull\" FROM pragma_table_info(?1) "
         "ORDER BY cid");
  if (!st) return sendError(c->out, "Can't read the fields of '" + name + "'");
  sqlite3_bind_text(st, 1, name.data(), (int)name.size(), SQLITE_TRANSIENT);
  std::vector<FieldDesc> fields;
  while (stepInternal(c, st) == SQLITE_ROW) {
    FieldDesc f;
    f.table = name;
    f.name = columnText(st, 0);
    std::string decl = columnText(st, 1);
    columnTypeOf(decl.c_str(), &f.type, &f.length);
    f.notNull = sqlite3_column_int(st, 2) != 0;
    fields.push_back(f);
  }
  sqlite3_finalize(st);
  std::set<std::string> uniques = uniqueColumnsOf(c, name);
  for (FieldDesc &f : fields) f.unique = uniques.count(f.name) > 0;
  return sendFieldDescriptions(c->out, fields);
}

bool listIndex(ClientConn *c, const std::string &table,
               const std::string &index) {
  bool sent = true;
  if (!readableDatabase(c, &sent)) return sent;
  std::string tname = findTable(c, table);
  if (tname.empty() || tname == kSequenceTable)
    return sendError(c->out, "Unknown table '" + printable(table, 64) + "'");
  std::string iname;
  if (validDatabaseName(index)) {
    sqlite3_stmt *st = prepareInternal(
        c, "SELECT name FROM sqlite_master WHERE type = 'index' AND "
           "name = ?1 COLLATE NOCASE AND tbl_name = ?2 COLLATE NOCASE AND "
           "name NOT LIKE 'sqlite!_%' ESCAPE '!'");
    if (st) {
      sqlite3_bind_text(st, 1, index.data(), (int)index.size(),
                        SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 2, tname.data(), (int)tname.size(),
                        SQLITE_TRANSIENT);
      if (stepInternal(c, st) == SQLITE_ROW) iname = columnText(st, 0);
      sqlite3_finalize(st);
    }
  }
  if (iname.empty())
    return sendError(c->out, "Unknown index '" + printable(index, 64) +
                            "' on table '" + tname + "'");
  sqlite3_stmt *st = prepareInternal(
      c, "SELECT name FROM pragma_index_info(?1) ORDER BY seqno");
  if (!st) return sendError(c->out, "Can't read index '" + iname + "'");
  sqlite3_bind_text(st, 1, iname.data(), (int)iname.size(), SQLITE_TRANSIENT);
  std::vector<std::string> cols;
  firstColumnOf(c, st, &cols); // what could be read is listed
  return sendValueRows(c->out, cols);
}

bool sequenceInfo(ClientConn *c, const std::string &table) {
  bool sent = true;
  if (!readableDatabase(c, &sent)) return sent;
  std::string tname = findTable(c, table);
  if (tname.empty() || tname == kSequenceTable)
    return sendError(c->out, "Unknown table '" + printable(table, 64) + "'");
  long long step = 0, value = 0;
  bool found = sequenceOf(c, tname, &step, &value);
  if (!found) return sendError(c->out, "No sequence defined on table '" + tname + "'");
  return c->out.packet("1:" + std::to_string(step) + ":" +
                       std::to_string(value) + "\n");
}

bool serverStats(ClientConn *c) {
  long long up = (long long)(time(nullptr) - statsStartTime());
  if (up < 0) up = 0;
  char line[256];
  snprintf(line, sizeof line, "Server version: urlstatd %s (protocol %d)\n",
           URLSTATD_VERSION, PROTOCOL_VERSION);
  if (!c->out.packet(line)) return false;
  snprintf(line, sizeof line, "Uptime: %lld days %02lld:%02lld:%02lld\n",
           up / 86400, up / 3600 % 24, up / 60 % 60, up % 60);
  if (!c->out.packet(line)) return false;
  snprintf(line, sizeof line, "Connections: %d current, %lld total\n",
           statsCurrentConnections(), statsTotalConnections());
  if (!c->out.packet(line)) return false;
  snprintf(line, sizeof line, "Statements served: %lld\n",
           statsStatementsServed());
  if (!c->out.packet(line)) return false;
  for (const std::string &name : databaseNames()) {
    if (!mayRead(c, name)) continue;
    std::string path = databasePath(name);
    long long size = fileSize(path) + fileSize(path + "-wal");
    snprintf(line, sizeof line, "Database %s: %lld bytes on disk\n",
             name.c_str(), size);
    if (!c->out.packet(line)) return false;
  }
  return sendEndMarker(c->out);
}
