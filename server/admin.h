// admin.h - the administration requests: create, drop, copy and move a
// database, reload the access rules, shut the server down.
//
// Administration is for the admin user on the UNIX socket alone: the
// request loop checks that (mayAdminister, access.h) before it calls a
// handler, as the request table asks (requests.h).  Changes
// to the files under db_dir happen with the database registry's lock
// held, so that no client selects a database while it is being removed or
// renamed, and none is removed while a client has it; a copy holds the
// lock only to mark its source and target and to put the finished copy in
// place.  The caller holds no lock.
//
// Errors: each handler sends its whole reply, a -1 reply with its reason
// when the request fails, and logs what it changed; the result is false
// only when the client went away.
#ifndef SERVER_ADMIN_H
#define SERVER_ADMIN_H

#include <string>

struct ClientConn;

// Request 7: an empty database name.
bool createDatabase(ClientConn *conn, const std::string &name);
// Request 8: removes database name and its journal files.
bool dropDatabase(ClientConn *conn, const std::string &name);
// Request 14: renames database from to to.
bool moveDatabase(ClientConn *conn, const std::string &from,
                  const std::string &to);
// Request 15: a consistent snapshot of from, as the new database to.
bool copyDatabase(ClientConn *conn, const std::string &from,
                  const std::string &to);
// Request 9: reads the access file again (access.h).
bool reloadAccessRules(ClientConn *conn);
// Request 10: answers, then stops the server as SIGTERM does.
bool shutdownServer(ClientConn *conn);

#endif // SERVER_ADMIN_H
