// main.cpp - urlstat-report, the most visited URLs as a table, CSV, JSON or
// a page with a chart: its command line.
#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dbclient.h"
#include "output.h"
#include "panelout.h"
#include "panels.h"
#include "period.h"
#include "query.h"

namespace {

// The defaults, limits and names told here are plain text that nothing checks against the code, so
// a new option, format, panel or default has to be entered here as well.
const char kUsage[] =
    "Usage: urlstat-report [OPTION]...\n"
    "\n"
    "Shows the most visited URLs of a urlstatd database: of all time (the\n"
    "url table's counts) or of a range of days (the per-day counts that\n"
    "urlstat-import keeps).\n"
    "\n"
    "  -n, --top N           the N most visited URLs (default 10)\n"
    "  -a, --all             every URL with a visit\n"
    "      --since PERIOD    from the first day of PERIOD\n"
    "      --until PERIOD    to the last day of PERIOD\n"
    "      --during PERIOD   the days of PERIOD\n"
    "      --last N[d|w]     the N days (or weeks) that end today\n"
    "      --today DATE      the day taken as today (default: the current UTC\n"
    "                        day)\n"
    "  -m, --match PATTERN   only URLs that match PATTERN, compared without\n"
    "                        regard to letter case: % any run of characters,\n"
    "                        _ any one, \\ makes the next one literal\n"
    "      --site URL        only URLs of the site URL (scheme and host, as\n"
    "                        urlstat-import writes them)\n"
    "  -p, --panel NAME      the panel NAME (repeatable; default visits): visits,\n"
    "                        urls, daily, not-found, errors, statuses, methods,\n"
    "                        referrers, referring-urls, browsers, systems,\n"
    "                        devices, crawlers, hours\n"
    "      --panels all      every panel (or a list: --panels daily,hours)\n"
    "      --hours ZONE      the hours panel in the log's own offset (log, the\n"
    "                        default) or in utc\n"
    "  -f, --format FORMAT   text (default), csv, json or html\n"
    "  -d, --database DB     the database (default urlDB)\n"
    "  -H, --host HOST       the server on HOST over TCP (default: the local\n"
    "                        server through its UNIX socket)\n"
    "  -c, --config FILE     read the client configuration from FILE\n"
    "  -h, --help            print this text\n"
    "  -V, --version         print the version\n"
    "\n"
    "PERIOD: YYYY-MM-DD, YYYY-MM, YYYY, a month's name (the latest one that\n"
    "has begun), today or yesterday.  Days are UTC.  Rows are ordered by\n"
    "visits, ties by URL; the share is of all visits in the range.\n"
    "\n"
    "Exit status: 0 success, 1 the server, the database or the output failed,\n"
    "2 wrong usage.\n";

// Returns the status for wrong usage, so that main can tell the mistake and end in one statement:
// return usageError(...).
int usageError(const std::string &text) {
  fprintf(stderr, "urlstat-report: %s\nTry 'urlstat-report --help'.\n", text.c_str());
  return 2;
}

// Gives 19 characters, such as "2026-12-01 08:30:00". isoTime goes by that length when it makes
// the JSON time, so a change of this pattern has to be made there too.
std::string utcNow() {
  time_t now = time(nullptr);
  struct tm tm;
  gmtime_r(&now, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// 0 stands for no terminal, and writeText then leaves the URLs whole. On a terminal the window's
// own size goes first, then COLUMNS, then 80; atoi gives 0 for text that is no number, which also
// ends at 80.
int terminalWidth() {
  if (!isatty(STDOUT_FILENO)) return 0;
  struct winsize ws;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  const char *columns = getenv("COLUMNS");
  int n = columns ? atoi(columns) : 0;
  return n > 0 ? n : 80;
}

// Writes the panels of q to standard output; the exit status.
int panelReport(const std::vector<const report::PanelKind *> &panels, const report::PanelQuery &q,
                const report::Heading &heading, report::Format format, const std::string &host) {
  report::Database db;
  std::string why;
  if (!db.connect(host, heading.database, &why)) {
    fprintf(stderr, "urlstat-report: %s\n", why.c_str());
    return 1;
  }
  // Sized once and not grown afterwards, because chart may point at one of its elements and a
  // reallocation would leave that pointer dangling.
  std::vector<report::PanelData> data(panels.size());
  report::PanelData daily;
  const report::PanelData *chart = nullptr;
  for (size_t i = 0; i < panels.size(); i++) {
    // All panels are computed before writePanels is called, so a query that fails ends the run
    // with nothing of the report on standard output.
    if (!report::computePanel(db, q, *panels[i], &data[i], &why)) {
      fprintf(stderr, "urlstat-report: panel %s: %s\n", panels[i]->name, why.c_str());
      return 1;
    }
    // A daily panel that was asked for also serves as the chart, which saves computing it a second
    // time.
    if (!strcmp(panels[i]->name, "daily")) chart = &data[i];
  }
  // The page's chart is the daily panel, asked for or not.
  if (format == report::Format::Html && chart == nullptr) {
    // The name has to stay one that findPanel knows, since its result is dereferenced at once. The
    // result goes to daily and not into data, so the page gets its chart without gaining a panel
    // nobody asked for.
    if (!report::computePanel(db, q, *report::findPanel("daily"), &daily, &why)) {
      fprintf(stderr, "urlstat-report: panel daily: %s\n", why.c_str());
      return 1;
    }
    chart = &daily;
  }
  if (!report::writePanels(stdout, format, heading, data, chart, terminalWidth())) {
    // A reader that closed the pipe early gets no message, though the status is still 1.
    if (errno != EPIPE)
      fprintf(stderr, "urlstat-report: can't write the report: %s\n", strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  // Numbers from 256 up lie beyond every character value, so an option without a short form can't
  // be mistaken for a letter in the switch below.
  enum { kSince = 256, kUntil, kDuring, kLast, kToday, kSite, kPanels, kHours };
  // With a null flag field getopt_long returns the last field, so --top and -n arrive at the same
  // case. The entry of nulls ends the table.
  static const struct option options[] = {
      {"top", required_argument, nullptr, 'n'},
      {"all", no_argument, nullptr, 'a'},
      {"since", required_argument, nullptr, kSince},
      {"until", required_argument, nullptr, kUntil},
      {"during", required_argument, nullptr, kDuring},
      {"last", required_argument, nullptr, kLast},
      {"today", required_argument, nullptr, kToday},
      {"match", required_argument, nullptr, 'm'},
      {"site", required_argument, nullptr, kSite},
      {"format", required_argument, nullptr, 'f'},
      {"panel", required_argument, nullptr, 'p'},
      {"panels", required_argument, nullptr, kPanels},
      {"hours", required_argument, nullptr, kHours},
      {"database", required_argument, nullptr, 'd'},
      {"host", required_argument, nullptr, 'H'},
      {"config", required_argument, nullptr, 'c'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  report::Query query;
  report::Heading heading;
  heading.database = "urlDB";
  report::Format format = report::Format::Text;
  std::string host, config, since, until, during, last, today;
  bool topGiven = false, all = false, utcHours = false;
  std::vector<const report::PanelKind *> panels;
  // Keeps getopt from printing messages of its own. Together with the leading colon of the option
  // string, which makes a missing value come back as ':' instead of '?', it lets usageError word
  // every mistake.
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, ":n:am:f:p:d:H:c:hV", options, nullptr)) != -1;) {
    switch (c) {
      case 'n': {
        char *end = nullptr;
        // strtol sets errno on overflow but doesn't clear it on success, so an older value would
        // make a good number look wrong. Below, end == optarg catches an empty value and *end a
        // tail as in "10x". 0 is refused because query.top uses it for every URL.
        errno = 0;
        long n = strtol(optarg, &end, 10);
        if (errno || end == optarg || *end || n < 1 || n > 1000000)
          return usageError(std::string("--top takes a number from 1 to 1000000, not '") +
                            optarg + "'");
        query.top = n;
        topGiven = true;
        break;
      }
      case 'a': all = true; break;
      case kSince: since = optarg; break;
      case kUntil: until = optarg; break;
      case kDuring: during = optarg; break;
      case kLast: last = optarg; break;
      case kToday: today = optarg; break;
      case 'm':
        // Kept apart from the pattern, so that an empty PATTERN still counts as one that was
        // given.
        query.matched = true;
        query.pattern = optarg;
        break;
      case kSite: query.site = optarg; break;
      case 'f':
        if (strcmp(optarg, "text") == 0) format = report::Format::Text;
        else if (strcmp(optarg, "csv") == 0) format = report::Format::Csv;
        else if (strcmp(optarg, "json") == 0) format = report::Format::Json;
        else if (strcmp(optarg, "html") == 0) format = report::Format::Html;
        else
          return usageError(std::string("unknown format '") + optarg +
                            "': text, csv, json or html");
        break;
      case 'p':
      // Both spellings take a list with commas, but "all" is special to --panels; after -p it is
      // looked up like any other name.
      case kPanels: {
        std::string list = optarg;
        if (c == kPanels && list == "all") {
          for (const report::PanelKind &s : report::panelTable()) panels.push_back(&s);
          break;
        }
        // For "daily,hours" the comma is at 5, so the first name is "daily" and at becomes 6; no
        // comma follows, the rest is "hours" and the loop ends. The <= lets an empty list, or the
        // end after a trailing comma, be looked up as an empty name instead of being passed over.
        for (size_t at = 0; at <= list.size();) {
          size_t comma = list.find(',', at);
          std::string name = list.substr(at, comma == std::string::npos ? std::string::npos
                                                                       : comma - at);
          const report::PanelKind *s = report::findPanel(name);
          if (s == nullptr)
            return usageError("unknown panel '" + name + "' (see --help for the panels)");
          // A name that is listed again is dropped, which leaves the panels in the order of their
          // first mention. The comparison is of pointers, so it relies on findPanel giving the
          // same object for the same name.
          if (std::find(panels.begin(), panels.end(), s) == panels.end()) panels.push_back(s);
          if (comma == std::string::npos) break;
          at = comma + 1;
        }
        break;
      }
      case kHours:
        // This sets how the hours are counted but doesn't add the hours panel to the list.
        if (strcmp(optarg, "utc") == 0) utcHours = true;
        else if (strcmp(optarg, "log") == 0) utcHours = false;
        else return usageError(std::string("--hours takes log or utc, not '") + optarg + "'");
        break;
      case 'd': heading.database = optarg; break;
      case 'H': host = optarg; break;
      case 'c': config = optarg; break;
      // Help and version end the run at once: options after them are not looked at, while a
      // mistake before them has already returned 2.
      case 'h': fputs(kUsage, stdout); return 0;
      case 'V':
        printf("urlstat-report (urlstat) %s, client protocol %d\n", DBCLIENT_VERSION,
               PROTOCOL_VERSION);
        return 0;
      case ':':
        // A value can be missing only from the last argument, which getopt has by then stepped
        // past, so optind - 1 is the element that holds the option.
        return usageError(std::string("option '") + argv[optind - 1] + "' needs a value");
      default:
        return usageError(std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  if (optind < argc) return usageError(std::string("unexpected '") + argv[optind] + "'");
  // Checked after the loop so that the order of the two options makes no difference.
  if (all && topGiven) return usageError("--all does not go with --top");
  if (all) query.top = 0;
  // The days of the report.
  int64_t todayDay = time(nullptr) / 86400;
  if (!today.empty() && !urlstat::parseDay(today, &todayDay))
    return usageError("--today takes a day, YYYY-MM-DD, not '" + today + "'");
  std::string why;
  report::Range range;
  // Read after all options, because --last and names of months depend on todayDay, and --today may
  // stand behind them on the command line.
  if (!report::readRange({since, until, during, last}, todayDay, "--", &range, &why))
    return usageError(why);
  query.ranged = range.ranged;
  query.period = range.period;

  if (!config.empty()) {
    // The file named is tried first, so that one it can't open is told
    // here with the reason, rather than by the library on standard output.
    FILE *f = fopen(config.c_str(), "r");
    if (f == nullptr) {
      fprintf(stderr, "urlstat-report: can't read configuration file %s: %s\n", config.c_str(),
              strerror(errno));
      return 1;
    }
    fclose(f);
    // The library opens the file by its name; the handle above was just a probe. This comes before
    // any Database is made, so the settings are in place when connect runs.
    if (msqlLoadConfigFile(config.c_str()) != 0) {
      fprintf(stderr, "urlstat-report: can't read configuration file %s\n", config.c_str());
      return 1;
    }
  }

  // No panel, or visits alone, takes the path through Query and writeReport at the end of main;
  // any other choice goes to panelReport. The test for an empty list comes first, which keeps
  // panels[0] valid.
  bool classic = panels.empty() || (panels.size() == 1 && !strcmp(panels[0]->name, "visits"));
  // The pattern and the site are handed on in Query alone; the PanelQuery filled below gets
  // neither. Refusing them here keeps a panel report from dropping a filter without a word.
  if (!classic && query.matched) return usageError("--match goes with the visits panel alone");
  if (!classic && !query.site.empty())
    return usageError("--site goes with the visits panel alone");

  // The heading repeats the query for the reader: titleOf, rangeText and the JSON query object are
  // made from it. Its total is still 0 here and is filled by db.run on the classic path.
  heading.ranged = query.ranged;
  heading.since = range.since;
  heading.until = range.until;
  heading.matched = query.matched;
  heading.pattern = query.pattern;
  heading.site = query.site;
  heading.top = query.top;
  heading.generated = utcNow();
  if (!classic) {
    report::PanelQuery pq;
    pq.ranged = query.ranged;
    pq.period = range.period;
    pq.top = query.top;
    pq.utcHours = utcHours;
    // True just for a range with both ends; all time, or a range open at one end, leaves it false.
    pq.compare = !range.since.empty() && !range.until.empty();
    return panelReport(panels, pq, heading, format, host);
  }

  // The rows hold bare pointers to text that the library keeps, so db has to live until
  // writeReport has returned.
  report::Database db;
  std::vector<report::Entry> rows;
  // A failed connect skips the run, and either call leaves its reason in why, so one message
  // serves both.
  if (!db.connect(host, heading.database, &why) ||
      !db.run(query, &rows, &heading.total, &why)) {
    fprintf(stderr, "urlstat-report: %s\n", why.c_str());
    return 1;
  }
  // Goes to standard error, so that CSV or JSON on standard output stays readable for a program.
  // The report goes on after it.
  if (!db.note().empty()) fprintf(stderr, "urlstat-report: %s\n", db.note().c_str());

  // The report is written while the library holds the rows; a reader that
  // has gone (a pipe into head) ends it.
  if (!report::writeReport(stdout, format, heading, rows, terminalWidth())) {
    if (errno != EPIPE)
      fprintf(stderr, "urlstat-report: can't write the report: %s\n", strerror(errno));
    return 1;
  }
  return 0;
}
