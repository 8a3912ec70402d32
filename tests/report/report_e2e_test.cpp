// urlstat-report against a private urlstatd: the counts of a hand-written
// log in each format, read back; the edges of date ranges; the same
// answers from the monthly roll-ups and from the per-day counts alone; the
// top N of generated logs against the generator's truth for many ranges;
// exit statuses and error lines.
#include "dbclient.h"
#include "loggen.h"
#include "readers.h"
#include "report_helpers.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using reporttest::report;

// These URLs carry what the formats have to escape or quote: markup and quotes for the HTML page,
// an ampersand, quotes and a comma for HTML and CSV.
const std::string kSite = "http://report.test/";
const std::string kScript = kSite + "<script>alert('x')</script>";
const std::string kQuery = kSite + "q?a=1&b='2',3";

// The rows of a JSON report as "url|visits|share|last_visit".
std::vector<std::string> jsonRows(const std::string &text, std::string *total) {
  readers::Json doc;
  std::string err;
  EXPECT_TRUE(readers::parseJson(text, &doc, &err)) << err << "\n" << text;
  // Numbers are compared as written, so 30.00 must come with both its decimals and total_visits
  // without any.
  if (total) *total = doc["total_visits"].text;
  std::vector<std::string> rows;
  size_t rank = 1;
  for (const readers::Json &r : doc["rows"].items) {
    // Ranks must run 1, 2, 3 without gaps or shared places, also where visits are equal.
    EXPECT_EQ(r["rank"].text, std::to_string(rank++));
    // The long URL becomes the word LONG, so that the expected rows and the failure messages stay
    // readable.
    std::string url = r["url"].text == reporttest::longUrl() ? "LONG" : r["url"].text;
    rows.push_back(url + "|" + r["visits"].text + "|" + r["share"].text + "|" +
                   (r["last_visit"].kind == readers::Json::Null ? "-" : r["last_visit"].text));
  }
  return rows;
}

// GoogleTest makes a new fixture for each test, so each one has its own server and log. That is
// why a test may delete rows, drop a table or stop the server without harm to the others.
class Report : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    // A fatal failure in SetUp keeps the test's body from running against a server that isn't
    // ready.
    ASSERT_TRUE(reporttest::prepareHandWritten(srv, &err)) << err;
  }
  testsrv::TestServer srv;
};

// total counts every visit of the range, so with -n or --match it is more than the rows add up to.
// rows are in the form that jsonRows() returns and in the order of the report.
struct RangeCase {
  std::vector<std::string> args;
  const char *total;
  std::vector<std::string> rows;
};

// The first row lacks kSite, which each user of the list puts in front. The rows add up to the 20
// visits of December, so 6 of them are 30.00 percent. Equal counts are ordered by URL, with the
// capital C of Case before the small letters.
const std::vector<std::string> kDecember = {
    "a|6|30.00|2026-12-31",     kScript + "|4|20.00|2026-12-31",
    kSite + "Case|2|10.00|2026-12-05", kQuery + "|2|10.00|2026-12-01",
    kSite + "t1|2|10.00|2026-12-20",   kSite + "t2|2|10.00|2026-12-20",
    "LONG|2|10.00|2026-12-10"};

std::vector<RangeCase> rangeCases() {
  std::vector<std::string> december = kDecember;
  december[0] = kSite + december[0];
  // The log has 2 visits in November, 20 in December and 6 in January, 28 in all, and the ranges
  // cut these up: from December on there are 26, of which /a has 6 + 5 = 11, or 42.31 percent. The
  // last visit is the last within the range, so /a shows 2026-12-15 when the range ends that day.
  // Ranges give a day, reports of all time a time as well. In --match, "_" stands for one
  // character and "\_" for the underscore itself, which none of the URLs has.
  return {
      {{"--during", "2026-12"}, "20", december},
      {{"--since", "2026-12-01", "--until", "2026-12-31", "--all"}, "20", december},
      {{"--last", "31d", "--today", "2026-12-31"}, "20", december},
      {{"--during", "dec", "--today", "2027-01-15", "-n", "2"}, "20",
       {december[0], december[1]}},
      // The first day of the range alone, and the last.
      {{"--since", "2026-12-01", "--until", "2026-12-01"}, "5",
       {kSite + "a|3|60.00|2026-12-01", kQuery + "|2|40.00|2026-12-01"}},
      {{"--during", "2026-12-31"}, "5",
       {kScript + "|4|80.00|2026-12-31", kSite + "a|1|20.00|2026-12-31"}},
      // The day before: /early was at 00:30 in +0100, which is this day in
      // UTC.
      {{"--during", "2026-11-30"}, "2",
       {kSite + "a|1|50.00|2026-11-30", kSite + "early|1|50.00|2026-11-30"}},
      {{"--since", "2027-01-01"}, "6",
       {kSite + "a|5|83.33|2027-01-01", kSite + "late|1|16.67|2027-01-01"}},
      {{"--since", "december", "--today", "2027-01-15"}, "26",
       {kSite + "a|11|42.31|2027-01-01", kScript + "|4|15.38|2026-12-31",
        kSite + "Case|2|7.69|2026-12-05", kQuery + "|2|7.69|2026-12-01",
        kSite + "t1|2|7.69|2026-12-20", kSite + "t2|2|7.69|2026-12-20",
        "LONG|2|7.69|2026-12-10", kSite + "late|1|3.85|2027-01-01"}},
      // Parts of two months, and a whole month between two parts.
      {{"--since", "2026-11-15", "--until", "2026-12-15"}, "13",
       {kSite + "a|6|46.15|2026-12-15", kSite + "Case|2|15.38|2026-12-05",
        kQuery + "|2|15.38|2026-12-01", "LONG|2|15.38|2026-12-10",
        kSite + "early|1|7.69|2026-11-30"}},
      {{"--since", "2026-11-30", "--until", "2027-01-01", "-n", "3"}, "28",
       {kSite + "a|12|42.86|2027-01-01", kScript + "|4|14.29|2026-12-31",
        kSite + "Case|2|7.14|2026-12-05"}},
      // Only some URLs; the share is still of every visit.
      {{"--during", "2026-12", "--match", "%/T_"}, "20",
       {kSite + "t1|2|10.00|2026-12-20", kSite + "t2|2|10.00|2026-12-20"}},
      {{"--during", "2026-12", "-m", "%\\_%"}, "20", {}},
      {{"--during", "2025"}, "0", {}},
      // Of all time: the url table's counts and last visits.
      {{}, "28",
       {kSite + "a|12|42.86|2027-01-01 00:00:00", kScript + "|4|14.29|2026-12-31 10:00:00",
        kSite + "Case|2|7.14|2026-12-05 11:00:00", kQuery + "|2|7.14|2026-12-01 09:00:00",
        kSite + "t1|2|7.14|2026-12-20 11:00:00", kSite + "t2|2|7.14|2026-12-20 10:00:00",
        "LONG|2|7.14|2026-12-10 10:00:00", kSite + "early|1|3.57|2026-11-30 23:30:00",
        kSite + "late|1|3.57|2027-01-01 08:00:00"}},
      {{"--match", "%early"}, "28", {kSite + "early|1|3.57|2026-11-30 23:30:00"}},
  };
}

TEST_F(Report, RangesFromTheRollupsAndFromThePerDayCountsAlike) {
  // The roll-ups have to come first: the delete below is not undone, so the second round can only
  // be the one without them.
  for (bool rollups : {true, false}) {
    if (!rollups) {
      // As a database whose roll-ups are not known to be whole.
      std::string err;
      ASSERT_TRUE(reporttest::statement(srv, "delete from import_state", &err)) << err;
    }
    for (const RangeCase &c : rangeCases()) {
      std::vector<std::string> args = c.args;
      args.insert(args.end(), {"--format", "json"});
      std::string joined;
      for (const std::string &a : args) joined += a + " ";
      // Names the command line and the round in each failure below, since all cases share the same
      // lines of code.
      SCOPED_TRACE(joined + (rollups ? "(roll-ups)" : "(url_day alone)"));
      reporttest::Result r = report(args, srv.configPath());
      ASSERT_EQ(r.exit(), 0) << r.err;
      std::string total;
      EXPECT_EQ(jsonRows(r.out, &total), c.rows);
      EXPECT_EQ(total, c.total);
      // Without a range the counts come from the url table, whether roll-ups are there or not, so
      // no note about url_day is due. The test looks at the first argument only: a new case that
      // puts --match before a range would be taken for one without a range.
      bool ranged = !c.args.empty() && c.args[0] != "--match";
      if (!rollups && ranged)
        EXPECT_NE(r.err.find("summing url_day, which takes longer"), std::string::npos)
            << r.err;
      else
        EXPECT_EQ(r.err, "");
    }
  }
}

TEST_F(Report, EachFormatReadsBackAsTheSameRows) {
  std::vector<std::string> december = kDecember;
  december[0] = kSite + december[0];
  std::vector<std::string> range = {"--during", "2026-12"};

  // Runs the report for December with some more options and returns its standard output. It
  // returns a value and so can only use EXPECT; after a failed run the checks below go on with
  // whatever was printed.
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = range;
    args.insert(args.end(), more.begin(), more.end());
    reporttest::Result r = report(args, srv.configPath());
    EXPECT_EQ(r.exit(), 0) << r.err;
    return r.out;
  };

  // CSV: a header, then the rows, every field as it is.
  std::vector<std::vector<std::string>> records;
  std::string err;
  ASSERT_TRUE(readers::parseCsv(with({"-f", "csv"}), &records, &err)) << err;
  // Fatal, because the loop below reads records[i + 1] for every expected row; the extra one is
  // the header.
  ASSERT_EQ(records.size(), december.size() + 1);
  EXPECT_EQ(records[0], (std::vector<std::string>{"rank", "visits", "share", "url", "last_visit"}));
  for (size_t i = 0; i < december.size(); i++) {
    std::string url = records[i + 1][3] == reporttest::longUrl() ? "LONG" : records[i + 1][3];
    EXPECT_EQ(records[i + 1][0], std::to_string(i + 1));
    // The columns are rank, visits, share, url, last_visit; they are put together again in the
    // order of the expected rows.
    EXPECT_EQ(url + "|" + records[i + 1][1] + "|" + records[i + 1][2] + "|" + records[i + 1][4],
              december[i]);
  }

  // JSON: the query and the rows.
  std::string json = with({"-f", "json", "-d", "urlDB"});
  readers::Json doc;
  ASSERT_TRUE(readers::parseJson(json, &doc, &err)) << err;
  EXPECT_EQ(doc["query"]["database"].text, "urlDB");
  EXPECT_EQ(doc["query"]["since"].text, "2026-12-01");
  EXPECT_EQ(doc["query"]["until"].text, "2026-12-31");
  // No -n was given, so this is the default.
  EXPECT_EQ(doc["query"]["top"].text, "10");
  EXPECT_EQ(doc["query"]["match"].kind, readers::Json::Null);
  // Just the length of the time stamp is checked, not its value.
  EXPECT_EQ(doc["generated"].text.size(), 20u) << doc["generated"].text;
  EXPECT_EQ(jsonRows(json, nullptr), december);

  // The page: every URL escaped, the whole long one in the table.
  std::string page = with({"-f", "html"});
  // Holds for the whole page and not just the table: a plain <script> tag of the page's own would
  // fail here too.
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("q?a=1&amp;b=&#39;2&#39;,3"), std::string::npos);
  EXPECT_NE(page.find(reporttest::longUrl()), std::string::npos);
  EXPECT_NE(page.find("2026-12-01 to 2026-12-31"), std::string::npos);

  // The table, not on a terminal: whole URLs, one row a line.
  std::string text = with({});
  EXPECT_NE(text.find(reporttest::longUrl()), std::string::npos);
  // The blank after the URL ends it, so that a longer URL beginning with /a can't pass for it.
  EXPECT_NE(text.find("   1       6   30.00%  http://report.test/a "), std::string::npos) << text;
  EXPECT_NE(text.find("Visits in all: 20\n"), std::string::npos) << text;

  // On a terminal of 80 columns: no line wider, the long URL shortened in
  // its middle.
  reporttest::Result tty = report(range, srv.configPath(), 80);
  // Fatal, since the screen is taken apart line by line below and an error message would only give
  // misleading failures.
  ASSERT_EQ(tty.exit(), 0) << tty.err;
  size_t lines = 0;
  std::string screen = tty.out;
  // nl is set in the condition, and the loop ends at the last line end; anything behind it would
  // not be counted.
  for (size_t start = 0, nl; (nl = screen.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string l = screen.substr(start, nl - start);
    // A terminal turns the line end into CRLF; the CR takes no column and must not count towards
    // the width.
    if (!l.empty() && l.back() == '\r') l.pop_back();
    size_t width = 0;
    // Counts characters and not bytes by leaving out the UTF-8 continuation bytes (10xxxxxx): the
    // ellipsis is three bytes but one column.
    for (unsigned char c : l) width += (c & 0xC0) != 0x80;
    EXPECT_LE(width, 80u) << l;
    lines++;
  }
  // One line for each row and three others, so 10 for the seven rows. A row that wrapped or was
  // broken in two would show up here.
  EXPECT_EQ(lines, 3 + december.size()) << screen;
  EXPECT_EQ(screen.find(reporttest::longUrl()), std::string::npos);
  EXPECT_NE(screen.find("http://report.test/xxx"), std::string::npos) << screen;
  // The bytes are the UTF-8 ellipsis. With the check above it shows that both ends of the long URL
  // are kept and the cut lies between them.
  EXPECT_NE(screen.find("\xE2\x80\xA6xxx"), std::string::npos) << screen;
}

TEST_F(Report, ExitStatusesAndErrorLines) {
  // Status 2 is for a command line that can't be used, status 1 for a run that failed. The
  // database case needs the server up, as the message about the unknown database is the server's
  // answer.
  const struct {
    std::vector<std::string> args;
    int status;
    const char *err;  // the first line of standard error
  } cases[] = {
      {{"--bogus"}, 2, "urlstat-report: unknown option '--bogus'"},
      {{"--top"}, 2, "urlstat-report: option '--top' needs a value"},
      {{"--top", "0"}, 2, "urlstat-report: --top takes a number from 1 to 1000000, not '0'"},
      {{"-n", "ten"}, 2, "urlstat-report: --top takes a number from 1 to 1000000, not 'ten'"},
      {{"--all", "--top", "5"}, 2, "urlstat-report: --all does not go with --top"},
      {{"-f", "xml"}, 2, "urlstat-report: unknown format 'xml': text, csv, json or html"},
      {{"--since", "2026-02-30"}, 2,
       "urlstat-report: --since: '2026-02-30' is no day of the calendar (YYYY-MM-DD)"},
      {{"--since", "2026-12-31", "--until", "2026-12-01"}, 2,
       "urlstat-report: the range ends before it begins: 2026-12-31 to 2026-12-01"},
      {{"--last", "0d"}, 2,
       "urlstat-report: --last: '0d' is no number of days: N, Nd or Nw (at most 36600 days)"},
      {{"--during", "2026", "--since", "2026-01"}, 2,
       "urlstat-report: --during does not go with --since or --until"},
      {{"--last", "7", "--during", "2026"}, 2,
       "urlstat-report: --last does not go with --since, --until or --during"},
      {{"--today", "soon"}, 2, "urlstat-report: --today takes a day, YYYY-MM-DD, not 'soon'"},
      {{"extra"}, 2, "urlstat-report: unexpected 'extra'"},
      {{"-d", "nosuch"}, 1, "urlstat-report: database nosuch: Unknown database 'nosuch'"},
      {{"-c", "/nonexistent/client.conf"}, 1,
       "urlstat-report: can't read configuration file /nonexistent/client.conf: No such file "
       "or directory"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
    reporttest::Result r = report(c.args, srv.configPath());
    EXPECT_EQ(r.exit(), c.status) << r.err;
    // Only the first line is compared. Should there be no line end at all, find() returns npos and
    // substr() takes the whole text.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.err);
    // Nothing on standard output after a failure, so a program that reads the report can't take
    // half of one for the whole.
    EXPECT_EQ(r.out, "");
    // A wrong command line is followed by the hint about --help; a failed run must print exactly
    // one line.
    if (c.status == 2) {
      EXPECT_NE(r.err.find("\nTry 'urlstat-report --help'.\n"), std::string::npos);
    } else {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
  }

  reporttest::Result help = report({"--help"}, srv.configPath());
  EXPECT_EQ(help.exit(), 0);
  // rfind() with position 0 looks at the very start only, so this asks whether the text begins
  // with these words.
  EXPECT_EQ(help.out.rfind("Usage: urlstat-report [OPTION]...\n", 0), 0u);
  reporttest::Result version = report({"-V"}, srv.configPath());
  EXPECT_EQ(version.exit(), 0);
  EXPECT_EQ(version.out.rfind("urlstat-report (urlstat) " DBCLIENT_VERSION, 0), 0u) << version.out;

  // A range of a database without per-day counts.
  std::string err;
  // From here on the steps destroy what the cases above need, and their order counts: the table
  // can be dropped only while the server still runs, and the server is stopped last.
  ASSERT_TRUE(reporttest::statement(srv, "drop table url_day", &err)) << err;
  reporttest::Result noDays = report({"--during", "2026-12"}, srv.configPath());
  EXPECT_EQ(noDays.exit(), 1);
  EXPECT_EQ(noDays.err,
            "urlstat-report: the database has no per-day counts (table url_day) for a range of "
            "days; urlstat-import keeps them\n");

  // The server gone: one line.
  srv.stop();
  reporttest::Result gone = report({}, srv.configPath());
  EXPECT_EQ(gone.exit(), 1);
  EXPECT_EQ(gone.err.rfind("urlstat-report: can't reach the server: ", 0), 0u) << gone.err;
  EXPECT_EQ(std::count(gone.err.begin(), gone.err.end(), '\n'), 1) << gone.err;
}

// The top N of generated logs for ranges of every kind against the
// generator's own counts: every URL shown with its exact sum, the visits
// falling, and no URL left out that has more than the last one shown.
class ReportTruth : public ::testing::Test {
 protected:
  // Imports a generated log with the real urlstat-import. The generator is kept in gen, since
  // check() asks it afterwards for the counts of what it wrote.
  void SetUp() override {
    ASSERT_TRUE(srv.start()) << srv.log();
    loggen::Options o;
    o.lines = 60000;
    o.urls = 3000;
    // The span holds one whole month, December, between parts of two others, so a range can take
    // in a whole month, parts of months or both.
    o.days = 75;  // 2026-11-02 to 2027-01-15
    // A fixed seed, so that a failure can be repeated with the same settings.
    o.seed = 5;
    gen = std::make_unique<loggen::LogGenerator>(o);
    std::string log;
    std::string l;
    // Exactly o.lines lines are drawn, and each one goes into the file, so the log and the
    // generator's counts cover the same visits.
    for (uint64_t i = 0; i < o.lines; i++) {
      gen->next(&l);
      log += l;
    }
    std::string path = srv.dir() + "/gen.log";
    reporttest::writeFile(path, log);
    reporttest::Result r = reporttest::run(URLSTAT_IMPORT_PATH,
                                           {"-q", "--site", loggen::LogGenerator::kSite, path},
                                           srv.configPath());
    ASSERT_EQ(r.exit(), 0) << r.err;
  }

  // The truth is looked up by the URL in lower case, while the report shows a URL in some spelling
  // of its own.
  static std::string lower(std::string s) {
    for (char &c : s) c = (char)tolower((unsigned char)c);
    return s;
  }

  // Checks the report of args against the truth summed over since..until
  // of the URLs that contain part (lower case; "" for all).
  void check(const std::vector<std::string> &range, const std::string &since,
             const std::string &until, size_t top, const std::string &part = "") {
    std::map<std::string, int64_t> truth;
    int64_t total = 0;
    for (const auto &[key, visits] : gen->dayTruth()) {
      // Days in the form YYYY-MM-DD sort as text in the order of the calendar, so comparing
      // strings is enough.
      if (key.second < since || key.second > until) continue;
      // Added before the URL is looked at, since total_visits and the shares are of every visit in
      // the range, also with --match.
      total += visits;
      if (key.first.find(part) != std::string::npos) truth[key.first] += visits;
    }
    std::vector<std::string> args = range;
    args.insert(args.end(), {"-f", "json", "-n", std::to_string(top)});
    if (!part.empty()) args.insert(args.end(), {"--match", "%" + part + "%"});
    reporttest::Result r = report(args, srv.configPath());
    // A fatal failure in this helper leaves only the helper; the calling test goes on with its
    // next range.
    ASSERT_EQ(r.exit(), 0) << r.err;
    readers::Json doc;
    std::string err;
    ASSERT_TRUE(readers::parseJson(r.out, &doc, &err)) << err;
    EXPECT_EQ(doc["total_visits"].text, std::to_string(total));
    const auto &rows = doc["rows"].items;
    // Fewer rows than top are right only when the range has fewer URLs than that.
    ASSERT_EQ(rows.size(), std::min(top, truth.size()));
    // The highest value there is, so the first row passes the order check whatever its count.
    int64_t previous = INT64_MAX;
    std::string previousUrl;
    for (const readers::Json &row : rows) {
      std::string url = row["url"].text;
      int64_t visits = std::stoll(row["visits"].text);
      ASSERT_TRUE(truth.count(lower(url))) << url;
      EXPECT_EQ(visits, truth[lower(url)]) << url;
      // Visits must fall, and equal visits must go by URL, strictly rising. So the order is fixed
      // even among ties, and the same URL can't appear twice in a row.
      EXPECT_TRUE(visits < previous || (visits == previous && url > previousUrl)) << url;
      previous = visits;
      previousUrl = url;
      // Taken out once seen: a second row for the same URL fails the lookup above, and what
      // remains at the end are the URLs the report left out.
      truth.erase(lower(url));
    }
    // A URL left out may tie with the last one shown but not exceed it. With no rows there is
    // nothing left to check, as top is at least 1 and truth must then be empty.
    for (const auto &[url, visits] : truth) EXPECT_LE(visits, previous) << url << " left out";
  }

  testsrv::TestServer srv;
  std::unique_ptr<loggen::LogGenerator> gen;
};

TEST_F(ReportTruth, TopOfEveryKindOfRange) {
  // since and until are the days that args should come to, written out by hand: one week up to
  // 2027-01-03 begins on 2026-12-28. A --since without --until is open, so its last day is set
  // past every day of the log.
  const struct {
    std::vector<std::string> args;
    const char *since, *until;
  } ranges[] = {
      {{"--during", "2026-11-02"}, "2026-11-02", "2026-11-02"},
      {{"--during", "2026-12-24"}, "2026-12-24", "2026-12-24"},
      {{"--since", "2026-11-30", "--until", "2026-12-01"}, "2026-11-30", "2026-12-01"},
      {{"--last", "1w", "--today", "2027-01-03"}, "2026-12-28", "2027-01-03"},
      {{"--during", "2026-12"}, "2026-12-01", "2026-12-31"},
      {{"--since", "2026-11-20", "--until", "2027-01-10"}, "2026-11-20", "2027-01-10"},
      {{"--since", "2026-11"}, "2026-11-01", "9999-12-31"},
      {{"--during", "2027-01-15"}, "2027-01-15", "2027-01-15"},
  };
  for (const auto &r : ranges) {
    SCOPED_TRACE(std::string(r.since) + " to " + r.until);
    // From a single row to 40, so that the cut falls at different places among the counts, ties
    // included.
    for (size_t top : {1, 10, 40}) check(r.args, r.since, r.until, top);
    // The part is in lower case like the keys of the truth, and check() turns it into the pattern
    // %/sport/%.
    check(r.args, r.since, r.until, 10, "/sport/");
  }
  // And the same from url_day alone.
  std::string err;
  // Comes last because the deleted rows are not put back: all ranges above must run with the
  // roll-ups still in use.
  ASSERT_TRUE(reporttest::statement(srv, "delete from import_state", &err)) << err;
  // Two ranges are repeated: two days on either side of a month's end, and one with all of
  // December between parts of its neighbours.
  check({"--since", "2026-11-30", "--until", "2026-12-01"}, "2026-11-30", "2026-12-01", 10);
  check({"--since", "2026-11-20", "--until", "2027-01-10"}, "2026-11-20", "2027-01-10", 10);
}

} // namespace
