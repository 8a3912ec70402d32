// client_conn.h - the record of one client connection: who it is, which
// database it has selected, and its output.
//
// A plain record with no functions of its own.  It belongs to the thread
// that serves the connection (connection.cpp creates it on that thread's
// stack); the modules that handle a request read and update it on that
// thread only, so nothing in it is locked.  The connection owns fd and db:
// the connection module closes fd, the database module closes db and,
// before it, drops what the engine keeps for it (session); the
// PostgreSQL engine ends its session when the client goes.
#ifndef SERVER_CLIENT_CONN_H
#define SERVER_CLIENT_CONN_H

#include <sys/types.h>

#include <memory>
#include <string>

#include "framing.h"

struct sqlite3;

// What the engine in force keeps for one client between its requests,
// behind one interface for every engine: on SQLite, the prepared
// statements and what was read of the schema of its database (dropped when
// that database is closed, before the database itself); on PostgreSQL, its
// session with the database selected on it and a transaction left open
// (ended when the client goes).
struct EngineSession {
  virtual ~EngineSession() = default;
};

// A client's explicit transaction as its engine has it: none, open, or
// lost with the engine's connection (PostgreSQL gone), which the client
// still has to end.
enum class TransactionState { None, Open, Lost };

enum class Transport { Unix, Tcp };

struct ClientConn {
  int id = 0;                 // running number, for the log
  int fd = -1;
  Transport transport = Transport::Unix;
  std::string peer;           // "uid 1000" or "127.0.0.1:40412"
  std::string user;           // the name of the user-name line
  bool userVerified = false;  // true when it matched the peer's account
  uid_t peerUid = (uid_t)-1;  // UNIX socket only
  pid_t peerPid = 0;          // UNIX socket only
  std::string database;       // current database, "" before request 2
  sqlite3 *db = nullptr;      // its connection, null before request 2
  std::unique_ptr<EngineSession> session; // the engine's; null until used
  bool internal = false;      // the server's own statements run now
  PacketReader in;            // requests after the handshake
  PacketWriter out;
};

#endif // SERVER_CLIENT_CONN_H
