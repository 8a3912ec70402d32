// server.h - shared state of urlstatd: its settings, the record of one
// client connection, and the entry points of its parts.
//
// One thread serves one client.  A ClientConn belongs to that thread; the
// request handlers (connection.cpp for codes 1 to 3, admin.cpp for the
// catalog and administration codes) read and update it.
#ifndef SERVER_SERVER_H
#define SERVER_SERVER_H

#include <sys/types.h>

#include <atomic>
#include <string>

struct sqlite3;

#define URLSTATD_VERSION "1.0"

// Settings, read once at start-up (main.cpp).
struct ServerSettings {
  std::string unixPort;     // general/unix_port: UNIX socket path
  int tcpPort = 1114;       // general/tcp_port
  std::string bindAddress;  // --bind; 127.0.0.1 by default
  std::string dbDir;        // general/db_dir: one SQLite file per database
  std::string pidFile;      // general/pid_file ("" when unset)
  std::string adminUser;    // general/admin_user
  bool localAccess = true;  // system/local_access: serve the UNIX socket
  bool remoteAccess = false;// system/remote_access: serve TCP as well
  bool readOnly = false;    // system/read_only: refuse every write
  bool queryLog = false;    // system/query_log
  std::string queryLogFile; // system/query_log_file
};

extern ServerSettings settings;
// Set once SIGTERM or SIGINT arrived; connections end after their request.
extern std::atomic<bool> stopping;

enum class Transport { Unix, Tcp };

// Outgoing packets of one connection, gathered so that many go out per
// system call.  At most about twice the packet limit is held at a time.
struct PacketWriter {
  int fd = -1;
  std::string buf;
  bool broken = false; // the peer went away; nothing more is sent

  // Appends one packet (1 .. MSQL_PKT_LEN bytes; a longer or empty payload
  // is a caller's fault and is replaced by a -1 reply).  Flushes when the
  // buffer has grown large.  Returns false once the peer is gone.
  bool packet(const char *payload, size_t len);
  bool packet(const std::string &payload) {
    return packet(payload.data(), payload.size());
  }
  // Writes everything gathered.  Returns false when the peer is gone.
  bool flush();
};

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
  bool internal = false;      // the server's own statements run now
  PacketWriter out;
};

// ---- log (main.cpp) -----------------------------------------------------
// One line to standard error: time, "[conn N]" when conn is not null, text.
void logLine(const ClientConn *conn, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// One line to the query log when system/query_log is 1.
void logQuery(const ClientConn *conn, const std::string &statement);

// ---- framing (framing.cpp) --------------------------------------------
// Reads one packet from fd into *payload.  Returns 1 on success, 0 when
// the peer ended the stream before a prefix, -1 on an error, a broken or
// oversized frame (*why says which).
int readPacket(int fd, std::string *payload, std::string *why);
// Appends "-1:<reason>\n" (bounded) to conn's output.
bool sendError(ClientConn *conn, const std::string &reason);

// ---- connections (connection.cpp) -------------------------------------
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

// ---- catalog and administration (admin.cpp) ---------------------------
// Answers request codes 4 to 15.  args is the text after the code's colon
// without the final newline.  Returns false when the connection must end.
bool handleAdminRequest(ClientConn *conn, int code, const std::string &args);

// ---- databases (engine.cpp) -------------------------------------------
// True for 1 to 64 letters, digits or underscores.
bool validDatabaseName(const std::string &name);
// The SQLite file of a database (name must be valid).
std::string databasePath(const std::string &name);
// Opens an existing database with the server's safety settings.  Returns
// null with a reason in *error.
sqlite3 *openDatabase(const std::string &name, bool create,
                      ClientConn *owner, std::string *error);
void closeDatabase(ClientConn *conn);
// Request 2: makes name conn's current database, or answers -1.
bool selectDatabase(ClientConn *conn, const std::string &name);
// Request 3: runs one statement and sends its whole reply.
bool runStatement(ClientConn *conn, const std::string &text);

// ---- sample database (sample.cpp) ---------------------------------------
// Creates urlDB with its url table and sample rows unless it exists.
// Returns false (with a log line) when that fails.
bool initSampleDatabase();

#endif // SERVER_SERVER_H
