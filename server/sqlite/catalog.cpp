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

// The stored name of a client's table, or "" when it has none by that
// name (the server's own tables are none of a client's).
std::string clientTable(ClientConn *c, const std::string &table) {
  std::string name = findTable(c, table);
  // A server table is reported as "", the same as a missing one, so callers need one test and the
  // client gets the same unknown-table reply for both.
  return isServerTable(name) ? "" : name;
}

// The name comes straight from the client, so it passes through printable with a limit of 64
// before it goes into the reply.
std::string unknownTable(const std::string &table) {
  return "Unknown table '" + printable(table, 64) + "'";
}

} // namespace

bool listDatabases(ClientConn *c) {
  // mayRead is tested first, so an unreadable name is skipped without a row; only a failed send
  // ends the loop early.
  for (const std::string &name : databaseNames())
    if (mayRead(c, name) && !sendValueRow(c->out, name)) return false;
  return sendEndMarker(c->out);
}

bool sequenceInfo(ClientConn *c, const std::string &table) {
  std::string tname = clientTable(c, table);
  if (tname.empty()) return sendError(c->out, unknownTable(table));
  long long step = 0, value = 0;
  // tname, the stored spelling, is used from here on rather than the client's. With step 5 and
  // value 20 the reply is "1:5:20".
  if (!sequenceOf(c, tname, &step, &value))
    return sendError(c->out, "No sequence defined on table '" + tname + "'");
  return c->out.packet("1:" + std::to_string(step) + ":" +
                       std::to_string(value) + "\n");
}

bool serverStats(ClientConn *c) {
  std::vector<std::pair<std::string, long long>> sizes;
  for (const std::string &name : databaseNames()) {
    if (!mayRead(c, name)) continue;
    std::string path = databasePath(name);
    // Committed pages may still sit in the write-ahead log, so its size is added to that of the
    // main file.
    sizes.push_back({name, fileSize(path) + fileSize(path + "-wal")});
  }
  return sendServerStats(c, sizes, "on disk");
}

bool sendServerStats(ClientConn *c,
                     const std::vector<std::pair<std::string, long long>> &sizes,
                     const char *where,
                     const std::vector<std::string> &engineLines) {
  long long up = (long long)(time(nullptr) - statsStartTime());
  // time() is the wall clock and can be set back below the start time; the uptime then shows as
  // zero, not as negative fields.
  if (up < 0) up = 0;
  char line[256];
  snprintf(line, sizeof line, "Server version: urlstatd %s (protocol %d)\n",
           URLSTATD_VERSION, PROTOCOL_VERSION);
  if (!c->out.packet(line)) return false;
  // Each unit drops what the larger ones took: 93784 seconds give 1 day, 26 % 24 = 2 hours, 1563 %
  // 60 = 3 minutes and 4 seconds, shown as "1 days 02:03:04".
  snprintf(line, sizeof line, "Uptime: %lld days %02lld:%02lld:%02lld\n",
           up / 86400, up / 3600 % 24, up / 60 % 60, up % 60);
  if (!c->out.packet(line)) return false;
  snprintf(line, sizeof line, "Connections: %d current, %lld total\n",
           statsCurrentConnections(), statsTotalConnections());
  if (!c->out.packet(line)) return false;
  snprintf(line, sizeof line, "Statements served: %lld\n",
           statsStatementsServed());
  if (!c->out.packet(line)) return false;
  // Engine lines arrive without a line end, so it is added here; they go between the server's own
  // figures and the database sizes.
  for (const std::string &l : engineLines)
    if (!c->out.packet(l + "\n")) return false;
  for (const auto &db : sizes) {
    snprintf(line, sizeof line, "Database %s: %lld bytes %s\n", db.first.c_str(),
             db.second, where);
    if (!c->out.packet(line)) return false;
  }
  return sendEndMarker(c->out);
}
