// requests.cpp - see requests.h.
#include "requests.h"

#include "admin.h"
#include "catalog.h"
#include "conn.h"
#include "engine.h"
#include "framing.h"
#include "log.h"

#include "msql_protocol.h"

namespace {

// Splits "A:B" at its first colon.
bool twoNames(const std::string &args, std::string *a, std::string *b) {
  size_t colon = args.find(':');
  if (colon == std::string::npos) return false;
  *a = args.substr(0, colon);
  *b = args.substr(colon + 1);
  return true;
}

} // namespace

bool handleRequest(ClientConn *conn, int code, const std::string &args) {
  std::string a, b;
  switch (code) {
  case reqSelectDb:
    return selectDatabase(conn, args);
  case reqQuery:
    return runStatement(conn, args);
  case reqListDbs:
    return listDatabases(conn);
  case reqListTables:
    return listTables(conn);
  case reqListFields:
    return listFields(conn, args);
  case reqCreateDb:
    return createDatabase(conn, args);
  case reqDropDb:
    return dropDatabase(conn, args);
  case reqReloadAcls:
    return reloadAccessRules(conn);
  case reqShutdown:
    return shutdownServer(conn);
  case reqListIndex:
    if (!twoNames(args, &a, &b))
      return sendError(conn->out, "Bad request: a table and an index name, "
                                  "separated by a colon, expected");
    return listIndex(conn, a, b);
  case reqServerStats:
    return serverStats(conn);
  case reqSequenceInfo:
    return sequenceInfo(conn, args);
  case reqMoveDb:
  case reqCopyDb:
    if (!twoNames(args, &a, &b))
      return sendError(conn->out, "Bad request: two database names, separated "
                                  "by a colon, expected");
    return code == reqMoveDb ? moveDatabase(conn, a, b)
                             : copyDatabase(conn, a, b);
  default:
    logLine(conn, "request %d not supported", code);
    sendError(conn->out, "Request not supported");
    return true;
  }
}
