// server.h - shared state of urlstatd: its settings, the record of one
// client connection, and the entry points of its parts.
//
// One thread serves one client.  A ClientConn belongs to that thread; the
// request handlers (connection.cpp for codes 1 to 3, admin.cpp for the
// catalog and administration codes) read and update it.
#ifndef SERVER_SERVER_H
#define SERVER_SERVER_H

#include <sys/types.h>

#include <time.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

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
  std::string accessFile;   // --access: rules of who may use which database
};

extern ServerSettings settings;
// Set once SIGTERM or SIGINT arrived; connections end after their request.
extern std::atomic<bool> stopping;
// For the statistics request: when the server started, and the statements
// (request 3) it has answered since.
extern time_t serverStartTime;
extern std::atomic<long long> statementsServed;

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
// A client's text as a log line or a reason shows it: at most max bytes,
// each byte outside printable ASCII as '?'.
std::string printable(const std::string &s, size_t max);
// One line to the query log when system/query_log is 1.
void logQuery(const ClientConn *conn, const std::string &statement);

// ---- framing (framing.cpp) --------------------------------------------
// Reads one packet from fd into *payload.  Returns 1 on success, 0 when
// the peer ended the stream before a prefix, -1 on an error, a broken or
// oversized frame (*why says which).
int readPacket(int fd, std::string *payload, std::string *why);
// Appends "-1:<reason>\n" (bounded) to conn's output.
bool sendError(ClientConn *conn, const std::string &reason);
// Appends the end marker "-100:\n" that closes a list of rows.
bool sendEndMarker(ClientConn *conn);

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
// Connections being served now, and accepted since the start.
int currentConnections();
long long totalConnections();

// ---- catalog and administration (admin.cpp, catalog.cpp) --------------
// Answers request codes 4 to 15.  args is the text after the code's colon
// without the final newline.  Returns false when the connection must end.
bool handleAdminRequest(ClientConn *conn, int code, const std::string &args);
// The catalog requests; each sends its whole reply.  False only when the
// client went away.
bool listDatabases(ClientConn *conn);
bool listTables(ClientConn *conn);
bool listFields(ClientConn *conn, const std::string &table);
bool listIndex(ClientConn *conn, const std::string &table,
               const std::string &index);
bool sequenceInfo(ClientConn *conn, const std::string &table);
bool serverStats(ClientConn *conn);
// The databases under db_dir (files NAME.db with a valid name), sorted.
std::vector<std::string> databaseNames();

// ---- access control (access.cpp) ---------------------------------------
// Reads settings.accessFile and puts its rules in force.  Without a file
// the built-in rules hold.  On failure the rules in force stay and *error
// names the line at fault.
bool loadAccessRules(std::string *error);
// True when conn may read (write false) or write database db.  Otherwise
// logs the refusal and puts the reason, naming the rule, in *reason.
bool mayUse(const ClientConn *conn, const std::string &db, bool write,
            std::string *reason);
// The same question without a log line, for filtering lists.
bool mayRead(const ClientConn *conn, const std::string &db);
// True when conn is the administrator (admin_user on the UNIX socket).
// Otherwise logs the refusal and puts the reason in *reason.
bool mayAdminister(const ClientConn *conn, const char *what,
                   std::string *reason);

// ---- databases (engine.cpp) -------------------------------------------
// True for 1 to 64 letters, digits or underscores: a database name, and
// the table and index names that the catalog requests look up.
bool validDatabaseName(const std::string &name);
// The reason given for a name that fails validDatabaseName.
extern const char kBadDatabaseName[];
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

// Which databases are in use, so that administration never removes one
// under a client.  lockDatabases() guards all of it.
std::unique_lock<std::mutex> lockDatabases();
// closeDatabase for a caller that holds the lock.
void closeDatabaseLocked(ClientConn *conn);
// Clients that have name selected now (lock held).
int databaseUsers(const std::string &name);
// Names that administration is working on (lock held): a copy's target,
// which nothing may select or create, and a copy's source, which nothing
// may drop or move.
extern std::vector<std::string> copyTargets, copySources;

// A column as a field-description row tells it.
struct FieldDesc {
  std::string table, name;
  int type = 2; // CHAR
  int length = 0;
  bool notNull = false, unique = false;
};
// Type code and length of a declared column type of the dialect.
void columnTypeOf(const char *decl, int *type, int *length);
// Columns of table that a unique index covers on its own.
std::set<std::string> uniqueColumnsOf(ClientConn *c,
                                      const std::string &table);
// Sends one field-description row per field, then the end marker.
bool sendFieldDescriptions(ClientConn *c, const std::vector<FieldDesc> &fields);
// The server's own statement on conn's database: prepared with the
// client's restrictions lifted.  Null on failure.
sqlite3_stmt *prepareInternal(ClientConn *c, const char *sql);
// Steps an internal statement (restrictions lifted for the step as well).
int stepInternal(ClientConn *c, sqlite3_stmt *st);
// Table name of the sequences kept in every database; clients can't
// write its name in a statement.
extern const char kSequenceTable[];
// Removes the sequence of table, if it has one; returns 1 when it had.
int dropSequenceOf(ClientConn *conn, const std::string &table);
// Create and drop sequence (the engine hands them over).
bool runSequenceStatement(ClientConn *conn, bool create,
                          const std::string &table, long long step,
                          long long value);

// ---- sample database (sample.cpp) ---------------------------------------
// Creates urlDB with its url table and sample rows unless it exists.
// Returns false (with a log line) when that fails.
bool initSampleDatabase();

#endif // SERVER_SERVER_H
