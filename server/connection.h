// connection.h - one client from greeting to close, the limits that keep
// a client from holding the server's resources, and the list of
// connections being served, for the shutdown.
//
// Limits (system settings): at most max_connections clients are served at
// once, each on a thread of its own with a stack of thread_stack_size;
// one more gets a refusal greeting ("-1:" and the reason) and is closed,
// unless it is admin_user on the UNIX socket, for whom admin_connections
// places more are kept.  A new client has handshake_timeout seconds to
// send its user-name line, which is read only when it is no longer than a
// user name can be; a request is read as its bytes arrive, whatever
// length it announces, and once its first byte has come the whole of it
// must within read_timeout (a client may idle between requests).  A
// client that takes no bytes of a reply for write_timeout seconds is cut
// off, and its statement ends with it.  An announced length beyond the
// packet limit is answered "-1:" with the limit before the close.
//
// Threading: admitClient runs on main's thread and starts a thread per
// client that owns everything of that client.  The list of connections is
// shared and guarded by a lock of this module's own, which the functions
// take for a moment; no caller holds a lock of another module when
// calling them.
//
// Errors: a broken or unknown request, or a client that went away, ends
// that connection alone, with a log line; nothing is reported to the
// caller.  Refusals of a flood of clients are logged at most once a second
// with a count.
#ifndef SERVER_CONNECTION_H
#define SERVER_CONNECTION_H

#include <atomic>
#include <string>

#include "client_conn.h"

// Set once SIGTERM or SIGINT arrived (main sets it); connections end after
// their request in progress.
extern std::atomic<bool> stopping;

// Takes an accepted client: sets its socket's send timeout and serves it
// from greeting to close on a thread of its own, or, when max_connections
// are being served or no thread can be started, refuses it.  Owns and
// closes fd.
void admitClient(int fd, Transport transport, const std::string &peer);
// Sends the refusal greeting "-1:<reason>" without waiting and closes fd
// (a client the server can't take: main's descriptor shortage).
void refuseClient(int fd, const std::string &reason);
// Gives memory that ended connections freed back to the system (the
// allocator keeps it otherwise), at most once a second; cheap when
// nothing ended.  main calls it from its wait for connections, which
// wakes at least once a second.
void returnFreedMemory();
// Stops reading on every open client connection, so each ends once its
// request in progress has been answered (shutdown).
void stopAllClients();
// Waits until every client thread has ended or ms have passed; true when
// none is left.
bool waitForClients(int ms);
// Cuts every client connection off at once (after waitForClients failed).
void abortAllClients();

#endif // SERVER_CONNECTION_H
