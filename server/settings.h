// settings.h - the server's settings: one table that gives, for each, its
// place in the configuration file, where it goes, its kind, default,
// bounds and one line of help; the loader that reads the file into them;
// and the help text made from the table.  A new setting is one row of the
// table (settings.cpp) and one field here.
//
// Threading: main loads the settings once, before any client thread
// starts; after that every thread only reads them.  (Tests set fields
// directly before they exercise a module.)
//
// Errors: the loader answers by result with a one-line reason.
#ifndef SERVER_SETTINGS_H
#define SERVER_SETTINGS_H

#include <stddef.h>
#include <stdio.h>

#include <string>

struct ServerSettings {
  // From the configuration file, as the table in settings.cpp reads them.
  std::string instDir;      // general/inst_dir: what %I stands for
  std::string unixPort;     // general/unix_port: UNIX socket path
  int tcpPort = 0;          // general/tcp_port
  std::string dbDir;        // general/db_dir: one SQLite file per database
  std::string pidFile;      // general/pid_file ("" for none)
  std::string adminUser;    // general/admin_user
  std::string backend;      // general/backend: "sqlite" or "postgresql"
  std::string pgConninfo;   // general/pg_conninfo: libpq's connection string
  std::string pgTargetSession; // general/pg_target_session: read-write, prefer-standby or standby
  int pgReconnectWait = 0;  // general/pg_reconnect_wait: s a request waits for a host again
  bool localAccess = false; // system/local_access: serve the UNIX socket
  bool remoteAccess = false;// system/remote_access: serve TCP as well
  bool readOnly = false;    // system/read_only: refuse every write
  bool queryLog = false;    // system/query_log
  std::string queryLogFile; // system/query_log_file
  int queryTimeout = 0;     // system/query_timeout: seconds a statement may run (0: no limit)
  // Limits that keep a hostile or broken client from taking the server's
  // memory, threads or descriptors (connection.cpp, database.cpp).
  int maxConnections = 0;   // system/max_connections: clients at once
  int handshakeTimeout = 0; // system/handshake_timeout: s for the user line
  int writeTimeout = 0;     // system/write_timeout: s a reply may stall
  int readTimeout = 0;      // system/read_timeout: s for a request begun
  int adminConnections = 0; // system/admin_connections: admin_user's places
  int sqliteCacheSize = 0;  // system/sqlite_cache_size: KiB per connection
  int sqliteHeapLimit = 0;  // system/sqlite_heap_limit: MiB, whole server
  int threadStackSize = 0;  // system/thread_stack_size: KiB per client
  // From the command line.
  std::string bindAddress = "127.0.0.1"; // --bind
  std::string accessFile;   // --access: rules of who may use which database
};

extern ServerSettings settings;

enum class SettingKind {
  Integer, // a whole number within the row's bounds
  Boolean, // 0, 1, true or false (case-blind)
  Text,    // a word; NULL leaves it empty; %I stands for inst_dir
  Path     // a file or directory name, read as Text
};

struct SettingRow {
  const char *section;
  const char *name;
  SettingKind kind;
  // Where the value goes: the member for the row's kind, the others null.
  int ServerSettings::*integer;
  bool ServerSettings::*boolean;
  std::string ServerSettings::*text; // Text and Path
  const char *defaultValue;          // as the file would write it
  long long min, max;                // Integer only
  const char *help;
};

// Every row, in the order of the help text: count rows from first.
const SettingRow *settingsTable(size_t *count);

// Sets every setting of the table to its default.  False (with the
// reason) only when a default does not fit its own row.
bool setDefaultSettings(ServerSettings *into, std::string *error);

enum class SettingsLoad {
  Loaded, // the file was read, or there was none to read (defaults)
  NoFile, // the named file could not be opened
  Invalid // a value does not fit its setting: *error names file and line
};

// Sets the defaults, then reads the configuration file over them: the one
// named, looked for as the client looks for it (config_reader.h), or
// without a name the client's default file, when there is one.  Settings
// that only the client reads are accepted and ignored.  The first fault
// stops the reading with "<file> line <n>: <reason>" in *error: a value of
// the wrong kind or out of bounds, an unknown setting, a known one in
// another section than its own, a NUL byte or a line longer than the
// reader takes (none of which the client's reader refuses).  The fields
// of the command line are left as they are.
SettingsLoad loadSettings(const char *configFile, ServerSettings *into,
                          std::string *error);

// The settings part of --help: one line per row, by section.
void printSettingsHelp(FILE *to);

#endif // SERVER_SETTINGS_H
