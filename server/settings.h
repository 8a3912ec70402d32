// settings.h - the server's settings.
//
// Threading: main fills settings once, before any client thread starts;
// after that every thread only reads them.  (Tests set fields directly
// before they exercise a module.)
#ifndef SERVER_SETTINGS_H
#define SERVER_SETTINGS_H

#include <string>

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

#endif // SERVER_SETTINGS_H
