// main.cpp - urlsql, the SQL monitor of urlstatd: its command line.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dbclient.h"
#include "lineinput.h"
#include "monitor.h"

namespace {

const char kUsage[] =
    "Usage: urlsql [OPTION]... [FILE]\n"
    "       urlsql [OPTION]... admin SUBCOMMAND [ARG]...\n"
    "\n"
    "Runs SQL statements and monitor commands on urlstatd: typed at the\n"
    "terminal, given with -e, or read from FILE or standard input.\n"
    "\n"
    "  -d, --database DB     use database DB\n"
    "  -e, --execute TEXT    run the statements and commands in TEXT (may\n"
    "                        be given more than once; no prompt, no FILE)\n"
    "  -H, --host HOST       the server on HOST over TCP (default: the local\n"
    "                        server through its UNIX socket)\n"
    "  -c, --config FILE     read the client configuration from FILE\n"
    "      --csv             results as comma-separated values\n"
    "      --tsv             results as tab-separated values\n"
    "      --continue        go on after a failed statement (scripts stop\n"
    "                        at the first one otherwise)\n"
    "  -h, --help            print this text\n"
    "  -V, --version         print the version\n"
    "\n"
    "Administration (for the server's admin_user, on the UNIX socket):\n"
    "  admin create DB | drop DB | copy FROM TO | move FROM TO\n"
    "  admin stats | shutdown | reload\n"
    "\n"
    "Statements end at ';' or \\g.  Commands: \\l databases, \\d tables,\n"
    "\\d TABLE columns, \\u DB use, \\i FILE include, \\q quit, \\? help.\n"
    "\n"
    "Exit status: 0 success, 1 a statement, command or connection failed,\n"
    "2 wrong usage.\n";

// The result is the exit status for wrong usage, so main can return the call directly.
int usageError(const std::string &text) {
  fprintf(stderr, "urlsql: %s\nTry 'urlsql --help'.\n", text.c_str());
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  // The long-only options are numbered from 256, above any character value, so none of them can be
  // mistaken for a short option letter in the switch below.
  enum { kCsv = 256, kTsv, kContinue };
  static const struct option options[] = {
      {"database", required_argument, nullptr, 'd'},
      {"execute", required_argument, nullptr, 'e'},
      {"host", required_argument, nullptr, 'H'},
      {"config", required_argument, nullptr, 'c'},
      {"csv", no_argument, nullptr, kCsv},
      {"tsv", no_argument, nullptr, kTsv},
      {"continue", no_argument, nullptr, kContinue},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  urlsql::Settings settings;
  std::vector<std::string> texts;
  std::string config;
  // getopt_long prints nothing itself; with the leading ':' in the option string it returns ':'
  // for a missing value and '?' for an unknown option, and both are worded here.
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, ":d:e:H:c:hV", options, nullptr)) != -1;) {
    switch (c) {
      case 'd': settings.database = optarg; break;
      // Each -e adds a text to be run in the order given, whereas for -d, -H, -c and the formats
      // the last one wins.
      case 'e': texts.push_back(optarg); break;
      case 'H': settings.host = optarg; break;
      case 'c': config = optarg; break;
      case kCsv: settings.format = urlsql::Format::Csv; break;
      case kTsv: settings.format = urlsql::Format::Tsv; break;
      case kContinue: settings.keepGoing = true; break;
      // Takes effect while the options are still being read: later ones are not looked at, and
      // neither a configuration file nor a server is needed.
      case 'h': fputs(kUsage, stdout); return 0;
      case 'V':
        printf("urlsql (urlstat) %s, client protocol %d\n", DBCLIENT_VERSION,
               PROTOCOL_VERSION);
        return 0;
      case ':':
        return usageError(std::string("option '") + argv[optind - 1] +
                          "' needs a value");
      default:
        return usageError(std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  std::vector<std::string> rest(argv + optind, argv + argc);

  if (!config.empty()) {
    // The file named is tried first, so that one it can't open is told
    // here with the reason, rather than by the library on standard output.
    FILE *f = fopen(config.c_str(), "r");
    if (f == nullptr) {
      fprintf(stderr, "urlsql: can't read configuration file %s: %s\n", config.c_str(),
              strerror(errno));
      return 1;
    }
    fclose(f);
    // Done before the monitor connects, since the library's configuration has to be in place by
    // then.
    if (msqlLoadConfigFile(config.c_str()) != 0) {
      fprintf(stderr, "urlsql: can't read configuration file %s\n", config.c_str());
      return 1;
    }
  }

  // The monitor copies the settings, so they must be complete here. Constructing it opens no
  // connection.
  urlsql::Monitor monitor(settings);
  // The first operand "admin" is always the subcommand word; a script of that name has to be given
  // as ./admin. This path returns without the connect() further down.
  if (!rest.empty() && rest[0] == "admin") {
    if (!texts.empty()) return usageError("admin does not go with -e");
    return monitor.admin(std::vector<std::string>(rest.begin() + 1, rest.end()));
  }
  if (rest.size() > 1) return usageError("more than one FILE");
  if (!texts.empty() && !rest.empty()) return usageError("-e does not go with FILE");

  FILE *file = nullptr;
  // For "-" file stays null, so the input is standard input, just as when no FILE is given.
  if (!rest.empty() && rest[0] != "-") {
    // Opened before connecting, so a wrong name is reported without a server being needed.
    file = fopen(rest[0].c_str(), "r");
    if (file == nullptr) {
      fprintf(stderr, "urlsql: can't read %s: %s\n", rest[0].c_str(), strerror(errno));
      return 1;
    }
  }
  if (!monitor.connect()) return 1;

  urlsql::Monitor::Outcome outcome = urlsql::Monitor::Done;
  if (!texts.empty()) {
    // Each text gets a run, and so a splitter, of its own: -e "select 1" -e "select 2" runs two
    // statements although neither has a terminator.
    for (const std::string &text : texts) {
      urlsql::TextSource source(text);
      urlsql::Monitor::Outcome o = monitor.run(source, "", false);
      // A failure sticks: with --continue, a text that fails followed by one that quits still
      // gives exit status 1.
      if (o != urlsql::Monitor::Done && outcome != urlsql::Monitor::Failed)
        outcome = o;
      // \q in one text also drops the texts after it.
      if (o == urlsql::Monitor::Quit ||
          (o == urlsql::Monitor::Failed && !settings.keepGoing))
        break;
    }
  } else if (file != nullptr) {
    urlsql::StreamSource source(file);
    outcome = monitor.run(source, rest[0], false);
    fclose(file);
  } else if (isatty(STDIN_FILENO)) {
    // Only standard input decides whether the session is interactive; standard output may still be
    // redirected.
    monitor.banner();
    urlsql::TerminalSource source(urlsql::historyFilePath());
    outcome = monitor.run(source, "", true);
  } else {
    urlsql::StreamSource source(stdin);
    outcome = monitor.run(source, "<stdin>", false);
  }
  // Quit counts as success, like Done. An interactive run never returns Failed, so a mistyped
  // statement at the terminal leaves the status 0.
  return outcome == urlsql::Monitor::Failed ? 1 : 0;
}
