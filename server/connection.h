// connection.h - one client from greeting to close, and the list of
// connections being served, for the shutdown.
//
// Threading: serveClient runs on a thread of its own per client (main
// starts it) and owns everything of that client.  The list of connections
// is shared and guarded by a lock of this module's own, which the other
// functions take for a moment; no caller holds a lock of another module
// when calling them.
//
// Errors: a broken or unknown request, or a client that went away, ends
// that connection alone, with a log line; nothing is reported to the
// caller.
#ifndef SERVER_CONNECTION_H
#define SERVER_CONNECTION_H

#include <atomic>
#include <string>

#include "client_conn.h"

// Set once SIGTERM or SIGINT arrived (main sets it); connections end after
// their request in progress.
extern std::atomic<bool> stopping;

// Serves one accepted client from greeting to close; owns and closes fd.
void serveClient(int fd, Transport transport, const std::string &peer);
// Stops reading on every open client connection, so each ends once its
// request in progress has been answered (shutdown).
void stopAllClients();
// Waits until every client thread has ended or ms have passed; true when
// none is left.
bool waitForClients(int ms);
// Cuts every client connection off at once (after waitForClients failed).
void abortAllClients();

#endif // SERVER_CONNECTION_H
