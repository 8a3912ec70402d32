// monitor.h - urlsql's session with the server: the connection, running the
// statements and commands of an input, and showing their results.
//
// A client of urlstatd through the public client API (dbclient.h) alone.
// The client library is process-wide and single-threaded, so there is one
// Monitor per process.
#ifndef MONITOR_MONITOR_H
#define MONITOR_MONITOR_H

#include <chrono>
#include <string>
#include <vector>

#include "dbclient.h"
#include "format.h"
#include "lineinput.h"
#include "splitter.h"

namespace urlsql {

struct Settings {
  std::string host;      // empty: the local server through its UNIX socket
  std::string database;  // selected after connecting; empty: none
  Format format = Format::Aligned;
  bool keepGoing = false;  // an error in a script does not stop it
};

class Monitor {
 public:
  enum Outcome { Done, Failed, Quit };

  explicit Monitor(const Settings &settings) : settings_(settings) {}
  ~Monitor();
  Monitor(const Monitor &) = delete;
  Monitor &operator=(const Monitor &) = delete;

  // Connects and selects the database of the settings.  False, with the
  // reason printed on standard error, when either fails.
  bool connect();
  // The greeting line of an interactive session.
  void banner() const;

  // Runs the statements and commands of source, whose name error messages
  // give with the line number (empty: none).  Interactive: prompts, and an
  // error never stops the input; otherwise the first error stops it unless
  // the settings say to go on.  Done when everything in it succeeded,
  // Failed when something failed, Quit after \q.
  Outcome run(LineSource &source, const std::string &name, bool interactive);

  // One of the administration subcommands, args[0] naming it.  Returns the
  // exit status: 0, 1 when the server refused or failed, 2 when args are
  // not a subcommand.
  int admin(const std::vector<std::string> &args);

 private:
  Outcome piece(const Piece &piece);
  bool statement(const std::string &sql);
  Outcome command(const std::string &line);
  bool listDatabases();
  bool listTables();
  bool describe(const std::string &table);
  bool use(const std::string &database);
  Outcome include(const std::string &file);
  // The columns and rows of a result or a list, from the first on.
  static Table tableOf(ResultHandle *result);
  // Prints a table in the chosen format, with its row count and time when
  // it is aligned.
  void show(const Table &table, double ms) const;
  static double msSince(std::chrono::steady_clock::time_point start);
  static void print(const std::string &text);

  // Prints reason as the failure of the piece being run, where it is.
  void error(const std::string &reason) const;
  bool ensureConnected();
  // After a failed request: notes whether the library closed the socket.
  void checkConnection();
  std::string prompt(const Splitter &splitter) const;

  Settings settings_;
  int sock_ = -1;
  bool lost_ = false;     // the server went away; connect again when needed
  std::string database_;  // the database in use
  std::string lastStatement_;
  bool interactive_ = false;  // the input being run is the terminal
  std::string source_;        // name of the input being run
  int line_ = 0;              // line of the piece being run
  int depth_ = 0;             // \i nesting
};

}  // namespace urlsql

#endif  // MONITOR_MONITOR_H
