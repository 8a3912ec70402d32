// commands.cpp - the monitor's backslash commands (\l, \d, \u, \i, ...) and
// the administration subcommands of `urlsql admin`.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "monitor.h"

namespace urlsql {

namespace {

// Carries out the monitor's backslash commands and the one-shot admin subcommands. command splits
// a line into words, checks the argument count and hands over to a method that connects if need
// be, calls the server and shows the result as a table. include feeds a file back through run,
// with depth_ bounding the nesting. A failed server call takes the same path throughout:
// msqlErrMsg is reported first, then checkConnection runs. admin makes its own connection and
// returns an exit status instead of an Outcome.
const char kHelp[] =
    "Statements end at ';' or \\g and may run over several lines.\n"
    "  \\l           list the databases\n"
    "  \\d           list the tables of the database in use\n"
    "  \\d TABLE     describe the columns of TABLE\n"
    "  \\u DB        use database DB\n"
    "  \\i FILE      run the statements and commands in FILE\n"
    "  \\g           end a statement; alone, run the last statement again\n"
    "  \\q           quit\n"
    "  \\?           this list\n";

// Include files may include others, but not without end.
const int kMaxIncludeDepth = 16;

// Splits at any white space, with no quoting, so a file name with a blank in it counts as two
// arguments. One final semicolon is dropped, whether it ends the last word or stands alone.
std::vector<std::string> words(const std::string &line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  // "\d url;" as well as "\d url".
  if (!out.empty() && out.back().size() > 1 && out.back().back() == ';')
    out.back().pop_back();
  else if (!out.empty() && out.back() == ";")
    out.pop_back();
  return out;
}

}  // namespace

Monitor::Outcome Monitor::command(const std::string &line) {
  const std::vector<std::string> w = words(line);
  // A line without words, such as ";" alone, gets a bare backslash as its name and so ends at the
  // unknown command message.
  const std::string name = w.empty() ? "\\" : w[0];
  // Without words this wraps round to the largest size_t, but the bare backslash name matches no
  // command below, so the value is not used.
  const size_t args = w.size() - 1;
  auto ok = [](bool done) { return done ? Done : Failed; };
  auto wrong = [&](const char *form) {
    error(std::string("usage: ") + form);
    return Failed;
  };

  if (name == "\\q") return Quit;
  if (name == "\\?" || name == "\\h") {
    print(kHelp);
    return Done;
  }
  if (name == "\\l") return args == 0 ? ok(listDatabases()) : wrong("\\l");
  if (name == "\\d") {
    if (args == 0) return ok(listTables());
    if (args == 1) return ok(describe(w[1]));
    return wrong("\\d [TABLE]");
  }
  if (name == "\\u") return args == 1 ? ok(use(w[1])) : wrong("\\u DB");
  if (name == "\\i") return args == 1 ? include(w[1]) : wrong("\\i FILE");
  if (name == "\\g") {
    if (args != 0) return wrong("\\g");
    // Nothing to repeat until a statement has been stored; without this test an empty text would
    // go to statement.
    if (lastStatement_.empty()) {
      error("no statement to run again");
      return Failed;
    }
    return ok(statement(lastStatement_));
  }
  error("unknown command " + name + "; \\? lists the commands");
  return Failed;
}

bool Monitor::listDatabases() {
  if (!ensureConnected()) return false;
  // The clock starts after ensureConnected, so the time shown leaves out any connecting.
  const auto start = std::chrono::steady_clock::now();
  ResultHandle *list = msqlListDBs(sock_);
  if (list == nullptr) {
    error(msqlErrMsg);
    checkConnection();
    return false;
  }
  Table table = tableOf(list);
  // The handle is released once tableOf has built the table from it; show works on the table
  // alone.
  msqlFreeResult(list);
  show(table, msSince(start));
  return true;
}

bool Monitor::listTables() {
  if (!ensureConnected()) return false;
  // Tables belong to a database, so one must have been chosen; database_ is set by use when the
  // server accepts the name.
  if (database_.empty()) {
    error("no database in use; \\u DB selects one");
    return false;
  }
  const auto start = std::chrono::steady_clock::now();
  ResultHandle *list = msqlListTables(sock_);
  if (list == nullptr) {
    error(msqlErrMsg);
    checkConnection();
    return false;
  }
  Table table = tableOf(list);
  msqlFreeResult(list);
  show(table, msSince(start));
  return true;
}

bool Monitor::describe(const std::string &tableName) {
  if (!ensureConnected()) return false;
  if (database_.empty()) {
    error("no database in use; \\u DB selects one");
    return false;
  }
  const auto start = std::chrono::steady_clock::now();
  ResultHandle *list = msqlListFields(sock_, tableName.c_str());
  if (list == nullptr) {
    error(msqlErrMsg);
    checkConnection();
    return false;
  }
  Table table;
  // This table is built by hand, one row per field, instead of through tableOf. Only Length is
  // flush right, being the one number.
  table.columns = {{"Column", false}, {"Type", false}, {"Length", true},
                   {"Not null", false}, {"Unique", false}};
  // Fetching ends at the first null pointer. A field without a name becomes an empty text, as a
  // std::string can't be made from a null pointer.
  while (FieldInfo *field = msqlFetchField(list)) {
    table.rows.push_back({Value(field->name ? field->name : ""),
                          Value(msqlTypeName(field->type)),
                          Value(std::to_string(field->length)),
                          Value((field->flags & fieldFlagFirst) ? "yes" : "no"),
                          Value((field->flags & fieldFlagSecond) ? "yes" : "no")});
  }
  msqlFreeResult(list);
  show(table, msSince(start));
  return true;
}

bool Monitor::use(const std::string &database) {
  if (!ensureConnected()) return false;
  if (msqlSelectDB(sock_, database.c_str()) < 0) {
    error(msqlErrMsg);
    checkConnection();
    return false;
  }
  database_ = database;
  if (interactive_) print("Using database " + database + ".\n");
  return true;
}

Monitor::Outcome Monitor::include(const std::string &file) {
  // Tested before the file is opened: at depth 16 a further \i is refused, which is what stops a
  // file that includes itself.
  if (depth_ >= kMaxIncludeDepth) {
    error("\\i " + file + ": files include each other more than " +
          std::to_string(kMaxIncludeDepth) + " deep");
    return Failed;
  }
  // Opened without waiting for a FIFO's writer; a folder reads as
  // nothing, a device or a pipe may never end: a regular file only.
  int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error("can't read " + file + ": " + strerror(errno));
    return Failed;
  }
  struct stat st;
  // The check is made on the open descriptor, not on the path, so the file examined is the very
  // one that is read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error("\\i " + file + ": not a regular file");
    close(fd);
    return Failed;
  }
  // O_NONBLOCK served only the opening; it is cleared so that the reads are ordinary ones.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE *in = fdopen(fd, "r");
  // Until fdopen succeeds the descriptor must be closed by hand; afterwards fclose closes it along
  // with the stream.
  if (in == nullptr) {
    error("can't read " + file + ": " + strerror(errno));
    close(fd);
    return Failed;
  }
  StreamSource source(in);
  // Raised just for the run of this file, so that files included one after another don't add up,
  // only nested ones.
  ++depth_;
  Outcome outcome = run(source, file, false);
  --depth_;
  fclose(in);
  return outcome;
}

// Returns 2 for wrong usage, before any connection is made, 1 when connecting or the server call
// fails, and 0 when the work is done.
int Monitor::admin(const std::vector<std::string> &args) {
  struct Subcommand {
    const char *name;
    size_t args;
    const char *form;
  };
  static const Subcommand subcommands[] = {
      {"create", 1, "create DB"}, {"drop", 1, "drop DB"},
      {"copy", 2, "copy FROM TO"}, {"move", 2, "move FROM TO"},
      {"stats", 0, "stats"},      {"shutdown", 0, "shutdown"},
      {"reload", 0, "reload"},
  };
  const Subcommand *sub = nullptr;
  for (const Subcommand &s : subcommands)
    if (!args.empty() && args[0] == s.name) sub = &s;
  // args holds the subcommand's own name too, hence the + 1: "copy FROM TO" needs three entries.
  if (sub == nullptr || args.size() != sub->args + 1) {
    if (sub != nullptr)
      fprintf(stderr, "urlsql: usage: urlsql admin %s\n", sub->form);
    else if (args.empty())
      fprintf(stderr, "urlsql: admin needs a subcommand\n");
    else
      fprintf(stderr, "urlsql: unknown admin subcommand '%s'\n", args[0].c_str());
    if (sub == nullptr) {
      fprintf(stderr, "subcommands:");
      for (const Subcommand &s : subcommands)
        fprintf(stderr, "%s %s", &s == subcommands ? "" : " |", s.form);
      fprintf(stderr, "\n");
    }
    return 2;
  }

  // The subcommands work on databases by name: none is selected, so that
  // drop and move are not refused for being in use by this connection.
  settings_.database.clear();
  if (!connect()) return 1;
  const std::string what = args[0];
  // a and b are null only for subcommands that don't use them, as the count was checked against
  // the table above.
  const char *a = args.size() > 1 ? args[1].c_str() : nullptr;
  const char *b = args.size() > 2 ? args[2].c_str() : nullptr;
  int rc;
  std::string done;
  if (what == "create") {
    rc = msqlCreateDB(sock_, a);
    done = std::string("created database ") + a;
  } else if (what == "drop") {
    rc = msqlDropDB(sock_, a);
    done = std::string("dropped database ") + a;
  } else if (what == "copy") {
    rc = msqlCopyDB(sock_, a, b);
    done = std::string("copied database ") + a + " to " + b;
  } else if (what == "move") {
    rc = msqlMoveDB(sock_, a, b);
    done = std::string("moved database ") + a + " to " + b;
  } else if (what == "stats") {
    // done stays empty here, so no closing message is printed after the statistics.
    rc = msqlGetServerStats(sock_);
  } else if (what == "shutdown") {
    rc = msqlShutdown(sock_);
    done = "the server is shutting down";
  } else {
    // Only reload is left by now. A new row in subcommands needs its own branch above, or it would
    // end up here.
    rc = msqlReloadAcls(sock_);
    done = "the server has read its access rules again";
  }
  if (rc < 0) {
    error(msqlErrMsg);
    checkConnection();
    return 1;
  }
  if (!done.empty()) print(done + "\n");
  fflush(stdout);
  return 0;
}

}  // namespace urlsql
