// admin.cpp - the catalog and administration requests (codes 4 to 15).
//
// Not served yet: each is answered with a failure reply and the connection
// goes on.  A handler for a code goes into the switch below; it finds the
// client's user, transport and current database in *conn.
#include "server.h"

#include "dbclient.h"

bool handleAdminRequest(ClientConn *conn, int code, const std::string &args) {
  (void)args;
  switch (code) {
  default:
    logLine(conn, "request %d not supported", code);
    sendError(conn, "Request not supported");
    return true;
  }
}
