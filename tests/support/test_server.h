// test_server.h - runs a private urlstatd for end-to-end tests.
//
// Usage:
//
//   testsrv::TestServer srv;                 // fresh mkdtemp folder
//   ASSERT_TRUE(srv.start()) << srv.log();   // --init-sample by default
//   testsrv::useServer(srv);                 // point this process's client
//   int sock = msqlConnect(nullptr);         // ... at srv.socketPath()
//   ...
//   srv.stop();                              // SIGTERM, wait, exit status
//
// Options go in before start():
//
//   testsrv::ServerOptions o;
//   o.initSample = false;                    // empty db_dir
//   o.tcp = true;                            // remote_access 1 on a free port
//   o.extraConfig = {"[system]", "read_only = 1"};   // appended lines
//   o.extraArgs = {"--bind", "127.0.0.1"};
//   o.openFilesLimit = 64;                   // RLIMIT_NOFILE of the server
//   testsrv::TestServer srv(o);
//
// The generated configuration file names inst_dir, unix_port, db_dir,
// pid_file and tcp_port (section general) and local_access, remote_access,
// query_log and query_log_file (section system), all inside the folder.
// Lines of extraConfig are appended as they stand, so they begin with a
// section header; a later line for the same setting wins.
//
// With URLSTAT_BACKEND=postgresql in the environment (the "pg." variants
// of the suites, tests/CMakeLists.txt) the configuration also says
// backend = postgresql, with pg_conninfo naming a fresh database of the
// private cluster (pg_test_db.h) that lives as long as the TestServer:
// the same suites then run on the PostgreSQL engine.  onPostgresql()
// tells a test which engine it has.
//
// The server's standard output and error go to server.log in the folder;
// log() returns everything logged so far (restarts append).  The folder is
// removed when the TestServer is destroyed; a running server is killed
// first.  Every wait is bounded (10 s) so a server that never comes up
// fails the test instead of hanging it.
#ifndef TESTS_SUPPORT_TEST_SERVER_H
#define TESTS_SUPPORT_TEST_SERVER_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace testpg {
class Database;
}

namespace testsrv {

// True when the suites run on the PostgreSQL engine (URLSTAT_BACKEND).
bool onPostgresql();

struct ServerOptions {
  bool initSample = true;               // pass --init-sample
  bool tcp = false;                     // serve TCP on a free port as well
  std::vector<std::string> extraConfig; // appended to the configuration file
  std::vector<std::string> extraArgs;   // further command-line arguments
  int openFilesLimit = 0;               // >0: the server's descriptor limit
                                        // (soft and hard), set before exec
  // The engine: "" as URLSTAT_BACKEND says, else "sqlite" or "postgresql"
  // whatever it says (a test that runs a server on each).
  std::string backend;
};

class TestServer {
 public:
  explicit TestServer(ServerOptions options = ServerOptions());
  ~TestServer();
  TestServer(const TestServer &) = delete;
  TestServer &operator=(const TestServer &) = delete;

  // Starts urlstatd and waits until its UNIX socket accepts a connection.
  // False when it exits or does not come up in time (see log()).
  bool start();
  // SIGTERM, then waits for the exit.  Returns the wait status (as from
  // waitpid), or -1 when no server was running.
  int stop();
  // SIGKILL, then waits for the exit.
  void kill9();
  // Waits up to ms for the server to end by itself (after a shutdown
  // request).  Returns the wait status, or -1 when it is still running
  // (it is left running) or none was.
  int waitExit(int ms = 10000);
  // stop() (when running), then start() on the same folder and files.
  bool restart();
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  const std::string &dir() const { return dir_; }
  const std::string &socketPath() const { return socketPath_; }
  const std::string &configPath() const { return configPath_; }
  const std::string &dbDir() const { return dbDir_; }
  const std::string &pidFile() const { return pidFile_; }
  const std::string &queryLogPath() const { return queryLog_; }
  int tcpPort() const { return tcpPort_; } // 0 unless options.tcp
  // The PostgreSQL database of the server's pg_conninfo, null on SQLite.
  const testpg::Database *pgDatabase() const { return pg_.get(); }

  // Everything the server wrote to standard output and error so far.
  std::string log() const;
  // Rewrites the configuration file with other extra lines (takes effect
  // at the next start or restart).
  void setExtraConfig(const std::vector<std::string> &lines);
  // Replaces the further command-line arguments (next start or restart).
  void setExtraArgs(const std::vector<std::string> &args) {
    options_.extraArgs = args;
  }

 private:
  void writeConfig();
  bool waitReady();

  ServerOptions options_;
  std::string dir_, socketPath_, configPath_, dbDir_, pidFile_, queryLog_,
      logPath_;
  int tcpPort_ = 0;
  pid_t pid_ = -1;
  std::shared_ptr<testpg::Database> pg_;
};

// Points this process's client library at srv: loads srv's configuration
// file (msqlLoadConfigFile with its absolute path).  May be called again
// for another server; the later file lays its values over the earlier.
void useServer(const TestServer &srv);

// A free TCP port on 127.0.0.1 (bound to port 0, then released).
int freeTcpPort();

} // namespace testsrv

#endif // TESTS_SUPPORT_TEST_SERVER_H
