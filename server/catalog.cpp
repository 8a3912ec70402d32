// catalog.cpp - the catalog requests (list databases, tables, fields and
// an index; sequence information; server statistics) and the sequences
// that create/drop sequence define.
//
// A sequence belongs to one table and lives in a table of its own in the
// same database (kSequenceTable), whose name holds a character that the
// dialect's identifiers never do: no client statement can name it, and
// the catalog lists leave it out.
#include "server.h"

#include "dbclient.h"
#include "wire.h"

#include <dirent.h>
#include <sqlite3.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

const char kSequenceTable[] = "urlstatd$sequences";

namespace {

// One data row of one value.
bool sendValueRow(ClientConn *c, const std::string &value) {
  std::vector<char> buf(value.size() + 16);
  long n = wireEncodeValue(buf.data(), buf.size(), value.data(), value.size());
  if (n < 0) return sendError(c, "Value too large to send");
  return c->out.packet(buf.data(), (size_t)n);
}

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

// One data row per value, then the end marker.
bool sendValueRows(ClientConn *c, const std::vector<std::string> &values) {
  for (const std::string &v : values)
    if (!sendValueRow(c, v)) return false;
  return sendEndMarker(c);
}

// The stored name of a client's table (names compare without regard to
// case, as SQLite does), or "" when there is none.
std::string findTable(ClientConn *c, const std::string &table) {
  if (!validDatabaseName(table) ||
      strncasecmp(table.c_str(), "sqlite_", 7) == 0)
    return "";
  sqlite3_stmt *st = prepareInternal(
      c, "SELECT name FROM sqlite_master WHERE type = 'table' AND "
         "name = ?1 COLLATE NOCASE");
  if (!st) return "";
  sqlite3_bind_text(st, 1, table.data(), (int)table.size(), SQLITE_TRANSIENT);
  std::string found;
  if (stepInternal(c, st) == SQLITE_ROW) found = columnText(st, 0);
  sqlite3_finalize(st);
  return found;
}

// The common start of the requests about the current database: one is
// selected and the client may read it.  Sends the refusal otherwise.
bool readableDatabase(ClientConn *c, bool *sent) {
  std::string reason;
  if (!c->db) {
    *sent = sendError(c, "No database selected");
    return false;
  }
  if (!mayUse(c, c->database, false, &reason)) {
    *sent = sendError(c, reason);
    return false;
  }
  return true;
}

long long fileSize(const std::string &path) {
  struct stat sb;
  return stat(path.c_str(), &sb) == 0 ? (long long)sb.st_size : 0;
}

} // namespace

std::vector<std::string> databaseNames() {
  std::vector<std::string> names;
  DIR *d = opendir(settings.dbDir.c_str());
  if (!d) return names;
  while (struct dirent *e = readdir(d)) {
    std::string f = e->d_name;
    if (f.size() < 4 || f.compare(f.size() - 3, 3, ".db") != 0) continue;
    std::string name = f.substr(0, f.size() - 3);
    struct stat sb;
    if (!validDatabaseName(name) ||
        lstat(databasePath(name).c_str(), &sb) != 0 || !S_ISREG(sb.st_mode))
      continue;
    names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

bool listDatabases(ClientConn *c) {
  for (const std::string &name : databaseNames())
    if (mayRead(c, name) && !sendValueRow(c, name)) return false;
  return sendEndMarker(c);
}

bool listTables(ClientConn *c) {
  bool sent = true;
  if (!readableDatabase(c, &sent)) return sent;
  sqlite3_stmt *st = prepareInternal(
      c, "SELECT name FROM sqlite_master WHERE type = 'table' AND "
         "name NOT LIKE 'sqlite!_%' ESCAPE '!' AND name <> ?1 ORDER BY name");
  if (!st) return sendError(c, "Can't read the table list");
  sqlite3_bind_text(st, 1, kSequenceTable, -1, SQLITE_STATIC);
  std::vector<std::string> names;
  if (!firstColumnOf(c, st, &names))
    return sendError(c, "Can't read the table list");
  return sendValueRows(c, names);
}

bool listFields(ClientConn *c, const std::string &table) {
  bool sent = true;
  if (!readableDatabase(c, &sent)) return sent;
  std::string name = findTable(c, table);
  if (name.empty() || name == kSequenceTable)
    return sendError(c, "Unknown table '" + printable(table, 64) + "'");
  sqlite3_stmt *st = prepareInternal(
      c, "SELECT name, type, \"notnull\" FROM pragma_table_info(?1) "
         "ORDER BY cid");
  if (!st) return sendError(c, "Can't read the fields of '" + name + "'");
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
  return sendFieldDescriptions(c, fields);
}

bool listIndex(ClientConn *c, const std::string &table,
               const std::string &index) {
  bool sent = true;
  if (!readableDatabase(c, &sent)) return sent;
  std::string tname = findTable(c, table);
  if (tname.empty() || tname == kSequenceTable)
    return sendError(c, "Unknown table '" + printable(table, 64) + "'");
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
    return sendError(c, "Unknown index '" + printable(index, 64) +
                            "' on table '" + tname + "'");
  sqlite3_stmt *st = prepareInternal(
      c, "SELECT name FROM pragma_index_info(?1) ORDER BY seqno");
  if (!st) return sendError(c, "Can't read index '" + iname + "'");
  sqlite3_bind_text(st, 1, iname.data(), (int)iname.size(), SQLITE_TRANSIENT);
  std::vector<std::string> cols;
  firstColumnOf(c, st, &cols); // what could be read is listed
  return sendValueRows(c, cols);
}

bool sequenceInfo(ClientConn *c, const std::string &table) {
  bool sent = true;
  if (!readableDatabase(c, &sent)) return sent;
  std::string tname = findTable(c, table);
  if (tname.empty() || tname == kSequenceTable)
    return sendError(c, "Unknown table '" + printable(table, 64) + "'");
  std::string sql = std::string("SELECT step, value FROM \"") + kSequenceTable +
                    "\" WHERE tab = ?1";
  sqlite3_stmt *st = prepareInternal(c, sql.c_str());
  bool found = false;
  long long step = 0, value = 0;
  if (st) {
    sqlite3_bind_text(st, 1, tname.data(), (int)tname.size(), SQLITE_TRANSIENT);
    if (stepInternal(c, st) == SQLITE_ROW) {
      found = true;
      step = sqlite3_column_int64(st, 0);
      value = sqlite3_column_int64(st, 1);
    }
    sqlite3_finalize(st);
  }
  if (!found) return sendError(c, "No sequence defined on table '" + tname + "'");
  return c->out.packet("1:" + std::to_string(step) + ":" +
                       std::to_string(value) + "\n");
}

int dropSequenceOf(ClientConn *c, const std::string &table) {
  std::string sql = std::string("DELETE FROM \"") + kSequenceTable +
                    "\" WHERE tab = ?1 COLLATE NOCASE";
  sqlite3_stmt *st = prepareInternal(c, sql.c_str());
  if (!st) return 0; // no sequence table: nothing to remove
  sqlite3_bind_text(st, 1, table.data(), (int)table.size(), SQLITE_TRANSIENT);
  int removed = stepInternal(c, st) == SQLITE_DONE ? sqlite3_changes(c->db) : 0;
  sqlite3_finalize(st);
  return removed;
}

bool runSequenceStatement(ClientConn *c, bool create, const std::string &table,
                          long long step, long long value) {
  std::string tname = findTable(c, table);
  if (!create) {
    if (tname.empty())
      return sendError(c, "Unknown table '" + printable(table, 64) + "'");
    if (dropSequenceOf(c, tname) == 0)
      return sendError(c, "No sequence defined on table '" + tname + "'");
    return c->out.packet("0:\n");
  }
  if (tname.empty())
    return sendError(c, "Unknown table '" + printable(table, 64) + "'");
  std::string make = std::string("CREATE TABLE IF NOT EXISTS \"") +
                     kSequenceTable +
                     "\" (tab TEXT PRIMARY KEY, step INTEGER NOT NULL, "
                     "value INTEGER NOT NULL)";
  sqlite3_stmt *st = prepareInternal(c, make.c_str());
  int rc = st ? stepInternal(c, st) : SQLITE_ERROR;
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE)
    return sendError(c, "Can't keep sequences: " +
                            std::string(sqlite3_errmsg(c->db)));
  std::string add = std::string("INSERT INTO \"") + kSequenceTable +
                    "\" (tab, step, value) VALUES (?1, ?2, ?3)";
  st = prepareInternal(c, add.c_str());
  if (!st) return sendError(c, "Can't keep sequences");
  sqlite3_bind_text(st, 1, tname.data(), (int)tname.size(), SQLITE_TRANSIENT);
  sqlite3_bind_int64(st, 2, step);
  sqlite3_bind_int64(st, 3, value);
  rc = stepInternal(c, st);
  sqlite3_finalize(st);
  if ((rc & 0xff) == SQLITE_CONSTRAINT)
    return sendError(c, "Table '" + tname + "' already has a sequence");
  if (rc != SQLITE_DONE)
    return sendError(c, "Can't create the sequence: " +
                            std::string(sqlite3_errmsg(c->db)));
  return c->out.packet("0:\n");
}

bool serverStats(ClientConn *c) {
  long long up = (long long)(time(nullptr) - serverStartTime);
  if (up < 0) up = 0;
  char line[256];
  snprintf(line, sizeof line, "Server version: urlstatd %s (protocol %d)\n",
           URLSTATD_VERSION, PROTOCOL_VERSION);
  if (!c->out.packet(line)) return false;
  snprintf(line, sizeof line, "Uptime: %lld days %02lld:%02lld:%02lld\n",
           up / 86400, up / 3600 % 24, up / 60 % 60, up % 60);
  if (!c->out.packet(line)) return false;
  snprintf(line, sizeof line, "Connections: %d current, %lld total\n",
           currentConnections(), totalConnections());
  if (!c->out.packet(line)) return false;
  snprintf(line, sizeof line, "Statements served: %lld\n",
           statementsServed.load());
  if (!c->out.packet(line)) return false;
  for (const std::string &name : databaseNames()) {
    if (!mayRead(c, name)) continue;
    std::string path = databasePath(name);
    long long size = fileSize(path) + fileSize(path + "-wal");
    snprintf(line, sizeof line, "Database %s: %lld bytes on disk\n",
             name.c_str(), size);
    if (!c->out.packet(line)) return false;
  }
  return sendEndMarker(c);
}
