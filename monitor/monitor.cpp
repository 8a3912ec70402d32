// monitor.cpp - see monitor.h.  The backslash commands and the
// administration subcommands are in commands.cpp.
#include "monitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace urlsql {

namespace {

bool numeric(int type) {
  return type == INT_TYPE || type == UINT_TYPE || type == REAL_TYPE ||
         type == MONEY_TYPE;
}

// True when the statement changes rows, so that its count means something.
bool changesRows(const std::string &sql) {
  // The leading letters decide, in either case: "INSERT INTO t ..." gives "insert". The splitter
  // has already removed blanks and comments in front; a text that starts with no letter gives an
  // empty word and false.
  size_t n = 0;
  while (n < sql.size() && std::isalpha(static_cast<unsigned char>(sql[n]))) ++n;
  std::string word;
  for (size_t i = 0; i < n; ++i)
    word += static_cast<char>(std::tolower(static_cast<unsigned char>(sql[i])));
  return word == "insert" || word == "update" || word == "delete";
}

}  // namespace

Monitor::~Monitor() {
  // Not when the library has closed it (a lost server, a broken pipe).
  if (sock_ >= 0 && fcntl(sock_, F_GETFD) != -1) msqlClose(sock_);
}

bool Monitor::connect() {
  // A null host asks the library for the local server.
  const char *host = settings_.host.empty() ? nullptr : settings_.host.c_str();
  sock_ = msqlConnect(host);
  if (sock_ < 0) {
    fflush(stdout);
    fprintf(stderr, "urlsql: can't connect to %s: %s\n", msqlGetHostInfo(),
            msqlErrMsg);
    return false;
  }
  // Cleared only once a connection stands, so failed attempts to reconnect leave the loss noted.
  lost_ = false;
  // On a reconnect the database in use comes before the one from the settings, so a session that
  // had changed its database gets the same one back.
  const std::string database =
      database_.empty() ? settings_.database : database_;
  if (!database.empty()) {
    if (msqlSelectDB(sock_, database.c_str()) < 0) {
      fflush(stdout);
      fprintf(stderr, "urlsql: can't use database %s: %s\n", database.c_str(),
              msqlErrMsg);
      checkConnection();
      return false;
    }
    // Recorded only after the server accepted it, because the prompt and later reconnects rely on
    // it.
    database_ = database;
  }
  return true;
}

void Monitor::banner() const {
  printf("urlsql %s, connected to %s (%s)\n", DBCLIENT_VERSION,
         msqlGetHostInfo(), msqlGetServerInfo());
  if (!database_.empty()) printf("Using database %s.\n", database_.c_str());
  printf("Statements end at ';' or \\g.  \\? lists the commands, \\q quits.\n");
}

void Monitor::error(const std::string &reason) const {
  std::string text = reason;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  std::string where;
  if (!source_.empty()) where = source_ + ":" + std::to_string(line_) + ": ";
  fflush(stdout);
  // A reason may quote what a client sent or a table holds.
  fprintf(stderr, "%s%s%s\n", interactive_ ? "ERROR: " : "urlsql: ",
          terminalSafe(where).c_str(), terminalSafe(text).c_str());
}

void Monitor::checkConnection() {
  // The library closes the socket when the server has gone away.
  if (sock_ >= 0 && fcntl(sock_, F_GETFD) == -1) {
    // With -1 here the next ensureConnected() connects again. The request that failed is not
    // repeated.
    sock_ = -1;
    lost_ = true;
  }
}

bool Monitor::ensureConnected() {
  if (sock_ >= 0) return true;
  if (lost_) {
    fflush(stdout);
    fprintf(stderr, "urlsql: the connection to the server was lost; connecting again\n");
  }
  return connect();
}

std::string Monitor::prompt(const Splitter &splitter) const {
  std::string name = database_.empty() ? "urlsql" : database_;
  // Tested before pending(), which is also true inside a text. With database shop the prompts are
  // "shop> ", "shop-> " and, inside a quoted text, "shop'> ".
  if (splitter.inText()) return name + "'> ";
  if (splitter.pending()) return name + "-> ";
  return name + "> ";
}

Monitor::Outcome Monitor::run(LineSource &source, const std::string &name,
                              bool interactive) {
  const bool savedInteractive = interactive_;
  const std::string savedSource = source_;
  const int savedLine = line_;
  interactive_ = interactive;
  source_ = name;
  const bool stopOnError = !interactive && !settings_.keepGoing;

  Splitter splitter;
  std::vector<Piece> pieces;
  std::string line, entry;
  Outcome outcome = Done;
  int lines = 0;  // read so far
  for (bool more = true; more && outcome != Quit;) {
    LineSource::Result got = source.read(interactive ? prompt(splitter) : "", &line);
    if (got == LineSource::Line) ++lines;
    switch (got) {
      case LineSource::Interrupted:
        splitter.reset();
        entry.clear();
        print("\n");
        continue;
      case LineSource::Failed:
        // Nothing more of this input is run, whatever the settings say.
        line_ = lines + 1;
        error("can't read on: " + line);
        outcome = Failed;
        more = false;
        pieces.clear();
        break;
      case LineSource::End:
        more = false;
        // Typed and not ended: dropped.  From a file: run as it stands.
        pieces.clear();
        if (!interactive) {
          Piece rest;
          if (splitter.finish(&rest)) pieces.push_back(rest);
        } else {
          print("\n");
        }
        break;
      case LineSource::Line:
        pieces.clear();
        if (interactive) {
          // One history entry per statement; a line break inside a text
          // is kept, so that the entry recalled is the same statement.
          if (!entry.empty()) entry += splitter.inText() ? "\n" : " ";
          entry += line;
        }
        splitter.feed(line, &pieces);
        if (interactive) {
          if (!splitter.pending()) {
            source.remember(entry);
            entry.clear();
          }
        }
        break;
    }
    for (const Piece &p : pieces) {
      Outcome o = piece(p);
      // Each result as soon as it is there, also into a pipe; once the
      // reader of that pipe has gone, nothing more is run.
      if (fflush(stdout) != 0 || ferror(stdout)) {
        outcome = Failed;
        more = false;
        break;
      }
      if (o == Quit) {
        outcome = Quit;
        break;
      }
      if (o == Failed) {
        outcome = Failed;
        if (stopOnError) {
          more = false;
          break;
        }
      }
    }
  }
  fflush(stdout);
  interactive_ = savedInteractive;
  source_ = savedSource;
  line_ = savedLine;
  return interactive && outcome == Failed ? Done : outcome;
}

Monitor::Outcome Monitor::piece(const Piece &p) {
  // Set before anything runs, since error() reports this line.
  line_ = p.line;
  if (p.kind == Piece::Command) return command(p.text);
  if (p.text.empty()) return Done;
  return statement(p.text) ? Done : Failed;
}

bool Monitor::statement(const std::string &sql) {
  if (!ensureConnected()) return false;
  lastStatement_ = sql;
  // The time covers the query and, for a result with rows, fetching and copying them, but not
  // printing.
  const auto start = std::chrono::steady_clock::now();
  const int n = msqlQuery(sock_, sql.c_str());
  if (n < 0) {
    error(msqlErrMsg);
    checkConnection();
    return false;
  }
  // Taken at once, so that no result of an earlier statement is left over
  // for a later one.
  ResultHandle *result = msqlStoreResult();
  if (result == nullptr) {
    // CSV and TSV output carries data only, so a statement without a result prints nothing there.
    if (settings_.format == Format::Aligned) {
      if (changesRows(sql))
        print(std::to_string(n) + (n == 1 ? " row" : " rows") + " affected " +
              elapsedText(msSince(start)) + "\n");
      else
        print("OK " + elapsedText(msSince(start)) + "\n");
    }
    return true;
  }
  Table table = tableOf(result);
  // The table is shown after this, so it must not point into the result.
  msqlFreeResult(result);
  show(table, msSince(start));
  return true;
}

Table Monitor::tableOf(ResultHandle *result) {
  Table table;
  // Both seeks go back to the start, so the table is complete wherever the result's cursors stood.
  msqlFieldSeek(result, 0);
  while (FieldInfo *field = msqlFetchField(result))
    table.columns.push_back(Column{field->name ? field->name : "",
                                   numeric(field->type)});
  msqlDataSeek(result, 0);
  while (Row row = msqlFetchRow(result)) {
    // A null pointer is SQL NULL and becomes an empty Value, distinct from a text of length zero.
    std::vector<Value> values;
    for (size_t i = 0; i < table.columns.size(); ++i)
      values.push_back(row[i] ? Value(row[i]) : Value());
    table.rows.push_back(std::move(values));
  }
  return table;
}

void Monitor::show(const Table &table, double ms) const {
  // CSV and TSV stay byte-exact for a program; a terminal is shown what a
  // stored text holds, not commanded by it.
  if (settings_.format != Format::Aligned && isatty(STDOUT_FILENO))
    print(terminalSafe(format(settings_.format, table), "\n\t"));
  else
    print(format(settings_.format, table));
  if (settings_.format == Format::Aligned)
    print(rowCountLine(static_cast<long>(table.rows.size()), ms) + "\n");
}

double Monitor::msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now() - start)
      .count();
}

void Monitor::print(const std::string &text) {
  // Written by length, so '%' and NUL bytes in the data pass through unchanged.
  fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace urlsql
